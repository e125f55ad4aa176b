// The context bar over the selected topics or connection.
// Threading: UI thread only.
#include "app/editor/bar.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::bar {

// Will draw the topic bar's buttons or its open tool next to the selected topic.
void topic_bar(Editor&, Frame&) {}

// Will draw the connection bar next to the selected connection.
void connection_bar(Editor&, Frame&) {}

}  // namespace vornalith::editor::bar
