// Build settings of Dear ImGui for Vornalith (named by IMGUI_USER_CONFIG).
//
// ImGui's current context is a per-thread pointer. Every allocation of ImGui's containers
// (ImVector, ImDrawList buffers) counts itself in the current context's metrics, so with
// one shared pointer a worker thread that tessellates into a private ImDrawList (the home
// thumbnails) would write into the UI thread's context, racing with it and outliving it
// when the UI context is destroyed first. With a per-thread pointer a worker sees no
// context at all: it counts nothing and touches nothing of the UI's. ImGui documents
// this form for contexts used from more than one thread.
// Threading: the UI thread makes its context current (toolkit::Context::make_current);
// other threads may use only the context-free parts (ImDrawList over their own shared
// data, ImVector).
#pragma once

struct ImGuiContext;
extern __thread ImGuiContext* vornalith_imgui_context;
#define GImGui vornalith_imgui_context
