// Shared by the editor's command, clipboard and editing tests: an editor on a small map
// whose frames a headless harness runs, and calls of the editor's methods outside a frame
// through its own edit pattern.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "app/editor/editor.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::editor::testing {

// Plan with Alpha (One, Two) and Beta.
inline MindMap plan_map() {
  MindMap map = MindMap::create(7, "Plan", 0);
  const NodeId a = *map.insert_child(map.root, std::nullopt, "Alpha");
  map.insert_child(map.root, std::nullopt, "Beta");
  map.insert_child(a, std::nullopt, "One");
  map.insert_child(a, std::nullopt, "Two");
  return map;
}

// The topic with this text; the test fails when there is none.
inline NodeId topic(const MindMap& map, std::string_view text) {
  for (const auto& [id, node] : map.nodes)
    if (node.text == text) return id;
  ADD_FAILURE() << "no topic " << text;
  return NodeId{~0ull};
}

inline std::string text_of(const MindMap& map, NodeId id) {
  const Node* node = map.node(id);
  return node ? node->text : "<missing>";
}

// The texts of a topic's children, joined by commas.
inline std::string children_text(const MindMap& map, NodeId id) {
  std::string out;
  for (NodeId c : map.children(id)) {
    if (!out.empty()) out += ",";
    out += text_of(map, c);
  }
  return out;
}

class EditorFrames : public ::testing::Test {
 protected:
  explicit EditorFrames(MindMap m = plan_map())
      : map(std::move(m)),
        editor(Editor::create(map.id, map.root)),
        h([this](toolkit::Context& ctx) { run(ctx); }, toolkit::testing::HarnessOptions{.display_size = {1000, 800}}) {}

  void run(toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    result = editor.ui(ctx, {{0, 0}, {1000, 800}}, map, palette, true, false, nullptr, nullptr);
  }

  // Runs `call` with the editor's edit pattern over the map, as a panel would.
  template <class Call>
  void with_edits(Call&& call) {
    Edits edits = editor.edits(map);
    call(edits);
  }

  void select(std::string_view text) {
    editor.selection.primary = topic(map, text);
    editor.selection.extra.clear();
    editor.selection.connection.reset();
  }

  std::size_t undo_steps() const { return editor.history().undo_stack.size(); }

  MindMap map;
  Editor editor;
  Palette palette = Palette::light();
  std::optional<FrameResult> result;
  toolkit::testing::Harness h;
};

// The vertices of the last frame's draw data inside `rect` whose colour is one of `colors`.
inline std::size_t vertices_in(const toolkit::Rect& rect, std::initializer_list<ImU32> colors) {
  std::size_t n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      n += rect.contains(v.pos) && std::find(colors.begin(), colors.end(), v.col) != colors.end();
  return n;
}

}  // namespace vornalith::editor::testing
