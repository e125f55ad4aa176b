// The per-thread current context of Dear ImGui (see vornalith_imconfig.h).
#include <imgui.h>

__thread ImGuiContext* vornalith_imgui_context = nullptr;
