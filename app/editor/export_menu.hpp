// The tool bar's Export menu.
// Threading: UI thread only.
#pragma once

#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "core/model.hpp"

namespace vornalith::editor {
class Editor;
}

namespace vornalith::editor::toolbar {

// The menu's items for one frame; a clicked one is carried out at once.
void export_menu(Editor& editor, toolkit::Context& ctx, const MindMap& map, const Palette& palette);

}  // namespace vornalith::editor::toolbar
