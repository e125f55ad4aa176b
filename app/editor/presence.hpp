// Other participants of a shared map on the canvas: their presence records as the app
// hands them over and whom this user follows, held by the editor; the glows of topics
// they changed and their pointers and selections.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cloud/records.hpp"
#include "core/model.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;

namespace presence {

struct State {
  // The participant whose view this one follows (presence key). The user's own drag of
  // the canvas, zoom or scroll ends following.
  std::optional<std::string> following;
  // The participants of the open shared map by presence key. The app replaces them every
  // frame (`Editor::set_peers`); the editor only reads them.
  std::map<std::string, cloud::Peer> peers;
};

// A participant's colour from its text: "#" (skipped when present), then two hexadecimal
// digits for each of red, green and blue; a channel that is missing or not hexadecimal is
// 0x88. Always opaque.
[[nodiscard]] ImU32 color(std::string_view text);

// Topics recently changed by other participants, each with the writer's colour, at UI
// time `now`.
[[nodiscard]] std::vector<std::pair<NodeId, ImU32>> glows(const State& state, double now, bool reduced_motion);

// Pointers, selection rings and edit labels of the others, over the painted map.
void paint(Editor& editor, Frame& f);

}  // namespace presence
}  // namespace vornalith::editor
