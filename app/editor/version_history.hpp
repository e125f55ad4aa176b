// The version-history panel: its state, held by the editor, the panel that lists the
// open map's versions (newest first, under day headings) and saves named ones, and the
// preview of an older version, which takes the whole editor frame while it is shown:
// the version's map read-only with its own view, change marks against the open map,
// renaming, restore, copy as a new map and the way back.
//
// What costs a frame its time is kept between frames and made again only when what it
// was worked out from changes: the sorted list until the book's versions of the map
// change (a save, a rename, pruning), and the preview's layout of the snapshot and its
// comparison with the open map (the "added since" count and the change marks) until
// another version is shown or the open map changes in any way, by an edit, undo or a
// remote change of a shared map; so marks and counts still follow every change at once.
//
// Store reads finish inside the call that makes them: a snapshot or an index that is not
// there after it was asked for could not be read, and the panel says so instead of
// waiting for it; the preview does not read it again until the map's index changes (a
// pick of the version in the list still does).
//
// Focus: the name field and the rename field each take the keyboard focus once, when
// they open; a click elsewhere keeps its focus.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/diff.hpp"
#include "core/model.hpp"
#include "core/versions.hpp"

namespace vornalith::editor {

class Editor;
struct Frame;
struct FrameResult;

namespace version_history {

// The version being looked at.
struct Preview {
  Version version;                    // a copy of the chosen record
  std::optional<std::string> rename;  // the preview bar's rename field; none while hidden
  bool framed = false;                // the preview's view has been fitted
  ImVec2 pan{0, 0};
  float zoom = 1;
  bool show_changes = false;          // change marks are painted
  bool focus_rename = false;          // a request: give the rename field the focus once
};

// The panel's and the preview's kept results (version_history.cpp).
struct Kept;

struct State {
  bool open = false;
  std::optional<std::string> name_field;  // "Name this version"; none while hidden
  std::optional<Preview> preview;         // none while the canvas shows the current map
  bool focus_name = false;                // a request: give the name field the focus once
  // Whole Unix seconds of the wall clock, for the versions recorded here and the day
  // headings; none: the system clock. Tests fix it.
  std::function<UnixSeconds()> clock;
  // Made at the first use; each result in it says what it was made from.
  std::shared_ptr<Kept> kept;
};

// Change-mark colours of the preview, and of the counts of a version row.
inline constexpr ImU32 kRemovedColor = IM_COL32(0xF0, 0x4A, 0x5A, 0xFF);
inline constexpr ImU32 kChangedColor = IM_COL32(0xFF, 0xB0, 0x20, 0xFF);
inline constexpr ImU32 kAddedColor = IM_COL32(0x22, 0xB5, 0x5E, 0xFF);

// The version's display title: its label when it has one (even an empty one), else
// "Auto-saved", "Before restoring" or "Before import" by kind.
[[nodiscard]] std::string title(const Version& version);
// The local day of `time` as a heading seen at `now`: "Today", "Yesterday", "Mon, Mar 4"
// within the year of `now`, else "Mar 4, 2023"; empty when either cannot be converted.
[[nodiscard]] std::string day_label(UnixSeconds time, UnixSeconds now);
// The local time of day of `time`, "09:05"; empty when it cannot be converted.
[[nodiscard]] std::string time_label(UnixSeconds time);
// "{day} at {time}" of the version's creation, seen at `now`.
[[nodiscard]] std::string date_text(const Version& version, UnixSeconds now);

// The marks of the preview of `older` against `current`, from their patch, in ascending
// topic id: a removed topic red, a topic with any field but its children changed amber,
// one whose children list only gained a topic `older` lacks green; added topics and
// children only removed or reordered get none.
[[nodiscard]] std::vector<std::pair<NodeId, ImU32>> change_marks(const Patch& patch, const MindMap& older,
                                                                 const MindMap& current);

// The frame of a version preview, in place of the editor's own; none when no preview
// is shown. Draws the panel as well; the caller draws the toasts. A paste on its way
// lands in the current map meanwhile, and a copy opened from here waits for it.
[[nodiscard]] std::optional<FrameResult> preview_frame(Editor& editor, Frame& f);

// The list of versions, while the panel is open.
void panel(Editor& editor, Frame& f);

}  // namespace version_history
}  // namespace vornalith::editor
