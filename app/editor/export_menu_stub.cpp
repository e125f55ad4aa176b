#include "app/editor/export_menu.hpp"
namespace vornalith::editor::toolbar { void export_menu(Editor&, toolkit::Context&, const MindMap&, const Palette&) {} }
