// An ImGui context of a benchmark's own, with its default fonts built, and one draw list
// over the context's shared data: what the painting benchmarks draw into without a window.
// Other benchmarks of the binary make and destroy contexts of theirs, so the context is
// made current at construction and whenever the fixture is used (`use`).
// Threading: the benchmark's thread only.
#pragma once

#include <imgui.h>

#include <memory>

namespace vornalith::bench {

struct ImGuiCanvas {
  ImGuiCanvas() {
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = nullptr;  // no settings file
    ImGui::GetIO().Fonts->Build();
    draw_list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
  }
  ~ImGuiCanvas() {
    draw_list.reset();
    ImGui::DestroyContext(context);
  }
  ImGuiCanvas(const ImGuiCanvas&) = delete;
  ImGuiCanvas& operator=(const ImGuiCanvas&) = delete;

  // Makes this fixture's context the current one.
  void use() const { ImGui::SetCurrentContext(context); }

  ImGuiContext* context = ImGui::CreateContext();
  std::unique_ptr<ImDrawList> draw_list;
};

}  // namespace vornalith::bench
