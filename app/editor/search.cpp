// Find-in-map: the result list under the search bar.
// Threading: UI thread only.
#include "app/editor/search.hpp"

#include "app/editor/editor.hpp"

namespace vornalith::editor::search {

// Will list the hits of the query and reveal the one the user picks.
void panel(Editor&, Frame&) {}

}  // namespace vornalith::editor::search
