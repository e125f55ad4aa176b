// Dragging topics on the canvas: the drag under way, and its drop preview.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <vector>

#include "core/model.hpp"

namespace vornalith::render {
class Shapes;
}

namespace vornalith::editor {

class Editor;
struct Frame;

namespace drag {

// Topics being dragged.
struct TopicDrag {
  std::vector<NodeId> dragged;  // in dfs order
  ImVec2 pointer{0, 0};         // the last known pointer (screen)
  ImVec2 grab{0, 0};            // press point minus the pressed topic's screen top-left
};

// The drop slot and the ghost of the dragged topics, appended after the map.
void paint_preview(Editor& editor, Frame& f, render::Shapes& shapes);

}  // namespace drag
}  // namespace vornalith::editor
