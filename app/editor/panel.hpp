// The floating panels over the canvas: where one is anchored, the common frame they are
// drawn in, and a row that lines small controls up across a panel.
//
// Every toolbar-like panel of the editor (map bar, tool bar, view bar, the find list,
// the version-history panel and its preview bar, the share panel, the context bar) sits
// in the same frame (`frame`): panel fill, a 1-point border, corner radius 12, inner
// margin 4 and a soft shadow (0, 4) blurred over 16 points. The banner takes the frame
// with the accent fill; toasts have a frame of their own.
//
// An `Area` is a borderless ImGui window that sizes itself to its content, placed by an
// anchor point and a pivot: an area anchored at the top right of the editor's region
// grows to the left. Areas lie in the order the frame draws them in, later over earlier,
// however late one was first shown: a context bar that appears after a panel opened
// stays under that panel and cannot cover its controls (a click does not raise one over
// another either). A foreground area is raised over all of them in every frame it is
// drawn. A new area is measured in its first frame and shown from the second (ImGui's
// rule for windows that size themselves), and an area takes the size of its content one
// frame late; either asks for the frame that catches up, so an idle editor never keeps
// showing an area hidden or out of place. Its controls work in every frame.
// An anchored area never runs past the editor's region: where its content is taller than
// the room between its anchor and the far edge (less `kRegionGap`), it keeps that height
// and its content scrolls, by the wheel and a thin scrollbar, so every control stays
// reachable in a small window (a share panel with an invitation's result at 760 x 520).
// Threading: UI thread only, inside the editor's frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/text.hpp"
#include "app/toolkit/text_field.hpp"
#include "app/toolkit/widget.hpp"
#include "core/model.hpp"

struct ImGuiWindow;

namespace vornalith::editor {

// The toolkit's names that the drawing code of every panel uses.
using toolkit::text::GalleyPtr;
using toolkit::text::TextFormat;
using toolkit::widget::Response;
using toolkit::widget::Sense;

}  // namespace vornalith::editor

namespace vornalith::editor::panel {

using toolkit::Rect;

inline constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255);

// How a panel's frame looks. A zero fill, stroke width or shadow draws none.
struct Look {
  ImU32 fill = 0;
  ImU32 stroke = 0;
  float stroke_width = 0;
  float rounding = 0;
  ImVec2 margin{0, 0};  // inner margin on each side
  ImU32 shadow = 0;
};

inline constexpr float kRounding = 12;
inline const ImVec2 kMargin{4, 4};
inline const ImVec2 kShadowOffset{0, 4};
inline constexpr float kShadowBlur = 16;

// The common frame of the editor's floating panels in `palette`.
[[nodiscard]] Look frame(const Palette& palette);

// A corner or edge of the editor's region.
enum class Anchor : std::uint8_t { TopLeft, TopCenter, TopRight, BottomLeft, BottomCenter, BottomRight };

// Where an area goes: its `pivot` (0..1 of its own size) lands on `pos`. A positive
// `max_height` caps the area's height; content taller than that scrolls.
struct Placement {
  ImVec2 pos{0, 0};
  ImVec2 pivot{0, 0};
  float max_height = 0;
};

// The room an anchored area keeps from the region's far edge when it is capped.
inline constexpr float kRegionGap = 12;
// The width of the scrollbar of a capped area whose content scrolls.
inline constexpr float kScrollbarWidth = 8;

// The placement of an area anchored at `anchor` of `region`, moved by `offset` (points;
// a negative x goes left, a negative y up), growing away from the anchor and capped at
// the room left up to `kRegionGap` from the region's far edge (at least one point).
[[nodiscard]] Placement anchored(const Rect& region, Anchor anchor, ImVec2 offset);

// How far a menu keeps from what it opens from and from the bar that holds it.
inline constexpr float kMenuGap = 4;

// Where a menu of `size` (its last frame's; zero before it was ever drawn) opened from
// `opener` goes, as an area placement: right-aligned with the opener and moved inside
// `region` (less `kRegionGap`); below `holder` (the bar the opener sits in, whose own
// frame it must not cover), or above it when the room below is too small for the menu
// and the room above is larger; capped at the room on its side, where it scrolls.
[[nodiscard]] Placement menu_placement(const Rect& opener, const Rect& holder, ImVec2 size, const Rect& region);

enum class Layer : std::uint8_t {
  Middle,      // in the order first shown
  Foreground,  // over every other area while drawn
  // Over every other area and taking no pointer input: what lies under it (the canvas)
  // keeps its hover and clicks. For areas without controls, such as the toasts.
  Overlay,
};

// A floating area in `look`, open for the guard's life: what is drawn meanwhile is its
// content, laid out from its top-left corner inside the margin. `id` names the area; one
// guard per id and frame.
class Area {
 public:
  Area(toolkit::Context& ctx, const char* id, Placement placement, const Look& look, Layer layer = Layer::Middle);
  ~Area();
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

 private:
  toolkit::Context& ctx_;
  ImDrawList* host_;  // the window the area floats over; its shadow is painted there
  ImGuiWindow* window_ = nullptr;
  Look look_;
};

// Paints a soft shadow of `rect` (corner radius `rounding`) moved by `offset` and spread
// over `blur` points, densest under the middle.
void soft_shadow(ImDrawList& painter, const Rect& rect, float rounding, ImU32 color, ImVec2 offset, float blur);

// Small controls lined up left to right from the layout cursor, each centred on a line
// of `height`, `gap` apart. The row takes no layout space until `finish`.
class Row {
 public:
  Row(float height, float gap);
  // The rectangle of the next control of `size`.
  Rect take(ImVec2 size);
  // From the row's start to the right edge of the last control (0 for none).
  [[nodiscard]] float width() const { return used_; }
  // Reserves the row's rectangle in the layout of the current window.
  void finish() const;

 private:
  ImVec2 start_;
  float height_;
  float gap_;
  float used_ = 0;
  int count_ = 0;
};

// Multiplies the opacity (alpha) of everything painted into a draw list during the
// guard's life: the current window's, unless another is given. Fading panels and
// overlays use it to fade what they draw as one.
class Fade {
 public:
  explicit Fade(float opacity);
  Fade(ImDrawList* painter, float opacity);
  ~Fade();
  Fade(const Fade&) = delete;
  Fade& operator=(const Fade&) = delete;

 private:
  ImDrawList* list_;
  int first_;
  float opacity_;
};

// `text` cut after a whole character and ended with "…" so that it is at most `width`
// wide in `format`; the text itself when it fits, nothing when not even "…" fits.
[[nodiscard]] std::string cut_to_width(toolkit::Context& ctx, const std::string& text,
                                       const toolkit::text::TextFormat& format, float width);

// The ImGui id of a control named `name` in the current id scope.
[[nodiscard]] ImGuiID id_of(std::string_view name);

// A one-line field of the panels: 13-point text in `palette`'s text colour with a dim
// hint, `width` wide. The caller sets the padding, the fill and the border.
[[nodiscard]] toolkit::text::FieldStyle field_style(const Palette& palette, float width, std::string hint);
// Draws a one-line field (`text_field`) taking `input`, named `name` for accessibility
// as a text input.
toolkit::text::FieldResult text_input(toolkit::Context& ctx, toolkit::text::FieldInput& input, ImGuiID id,
                                      std::string& text, const toolkit::text::FieldStyle& style,
                                      std::string_view name);

// The map a panel's kept result was worked out from, to tell when the result is stale.
// It keeps a copy of the map, which shares the map's topics: taking it costs the map's
// list of topic chunks, and comparing it with the map costs that list plus the topics
// that differ. Any change of the map, whoever made it (an edit of this frame, undo, a
// remote change of a shared map, a restore), makes the copy differ, since the map's
// topics are copied on write (NodeTable) and so a change never reaches the copy.
class SeenMap {
 public:
  // True when `map` is the map last remembered, field for field.
  [[nodiscard]] bool same(const MindMap& map) const { return kept_ && *kept_ == map; }
  void remember(const MindMap& map) { kept_ = map; }
  void forget() { kept_.reset(); }
  // Whether a copy is kept.
  [[nodiscard]] bool holds() const { return kept_.has_value(); }

 private:
  std::optional<MindMap> kept_;
};

}  // namespace vornalith::editor::panel
