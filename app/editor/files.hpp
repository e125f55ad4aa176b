// Files on the canvas: the state of the attachment card opened from a topic's file badge
// (with its preview) and of the image lightbox, held by the editor, the two overlays, and
// the rules behind them (the text preview, the PDF page count, the placement of the card,
// the lightbox's zoom and its download name).
//
// The card names its attachment by topic and index, as the badge does; it also remembers
// the attachment's asset, so that when an undo or a remote change removes an earlier
// attachment the index does not quietly name another file (Open, Download and Remove
// would then hit that one): the card closes instead.
//
// Invariants: what the card derives from an attachment's bytes (`Digest`) is worked out
// once per asset object, never per frame; the text preview reads at most
// `kPreviewBytes` of the bytes actually held, whatever the attachment's recorded size.
// Threading: UI thread only.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/toolkit/context.hpp"
#include "app/toolkit/geometry.hpp"
#include "app/toolkit/text.hpp"
#include "app/toolkit/widget.hpp"
#include "core/model.hpp"

namespace vornalith {
namespace media {
class FileKind;
}
namespace toolkit {
class Context;
}
namespace editor {

class Editor;
struct Frame;

namespace files {

// The card of one attachment of a topic.
struct Popover {
  bool open = false;
  NodeId topic;
  std::size_t index = 0;  // the attachment
  double opened_at = 0;   // UI time
  // The attachment's asset, taken when the card is first drawn; a later frame whose
  // attachment at `index` holds another asset closes the card.
  std::optional<AssetId> asset;
};

// What the card shows of one asset's bytes.
struct Digest {
  std::weak_ptr<const Asset> asset;  // whose bytes these came from
  std::string preview;               // `text_preview` of the bytes
  std::size_t pages = 0;             // `pdf_pages` of the bytes
};

// The image lightbox of a topic's image.
struct Lightbox {
  NodeId topic;
  double opened_at = 0;  // UI time
  ImVec2 pan{0, 0};
  float zoom = 1;
};

struct State {
  std::optional<Popover> popover;
  std::optional<ImVec2> popover_size;  // the card's outer size in the previous frame
  std::optional<Digest> digest;        // of the card's asset
  // While the lightbox shows, gestures leave the canvas alone.
  std::optional<Lightbox> lightbox;
};

// [SECTION] The overlays

// The attachment card, placed by its badge, with its preview and buttons.
void popover(Editor& editor, Frame& f);
// The image lightbox over the editor's whole region.
void lightbox(Editor& editor, Frame& f);

// [SECTION] Pieces

// The opening progress of an overlay opened at `opened_at`: a cubic ease-out from 0 to 1
// over `kOpeningSeconds`, 1 at once under reduced motion.
inline constexpr double kOpeningSeconds = 0.2;
[[nodiscard]] float opening(double opened_at, double now, bool reduced_motion);

// A framed button at the layout cursor showing `text`, at least 28 high, corner radius 8,
// with the accessible name `name` (role button) and no tooltip. Disabled inside ImGui's
// disabled scope.
toolkit::widget::Response plain_button(toolkit::Context& ctx, const toolkit::text::LayoutJob& text,
                                       std::string_view name);

// [SECTION] Rules

// Bytes of an attachment the text preview reads, and its lines.
inline constexpr std::size_t kPreviewBytes = 4096;
inline constexpr std::size_t kPreviewLines = 12;

// The text preview of file bytes: the first `kPreviewBytes` of `data` as UTF-8 (an
// ill-formed or cut sequence is one U+FFFD), tabs as four spaces, control characters
// other than line feed (NUL, C0, DEL, C1; a carriage return that does not end a line)
// as U+FFFD, the first `kPreviewLines` lines (a line ends at line feed; a carriage
// return before it is dropped) joined by line feeds.
[[nodiscard]] std::string text_preview(std::span<const std::uint8_t> data);

// The pages of PDF bytes: each "/Type" followed (after any white space) by "/Page" that
// is not "/Pages". 0 when there is none.
[[nodiscard]] std::size_t pdf_pages(std::span<const std::uint8_t> data);

// Where the card of `size` goes for a badge at `anchor` in the editor's `content`: its top
// left corner, and whether it hangs below the anchor (else above it).
struct CardPlace {
  ImVec2 pos{0, 0};
  bool below = true;
};
[[nodiscard]] CardPlace place_card(const toolkit::Rect& anchor, ImVec2 size, const toolkit::Rect& content);

// The lightbox's scale of an image of `image_points` that fits it into `content` with room
// for the bar and the hint, at most 2.
[[nodiscard]] float lightbox_fit(ImVec2 content, ImVec2 image_points);
// The largest zoom (relative to fit): four times real size, and never below 4.
[[nodiscard]] float lightbox_max_zoom(float fit);
// The bar's percentage: the zoom as a share of the image's own pixels, "90%".
[[nodiscard]] std::string lightbox_percent(float zoom, float fit, float pixels_per_point);
// Zooms the lightbox to `zoom`, keeping the image point under `anchor` in place (`centre`:
// the content's centre).
void zoom_lightbox(Lightbox& lightbox, float zoom, ImVec2 anchor, ImVec2 centre);

// The name a downloaded image is offered under: the asset's name without its extension
// ("Image" for a blank name or "image") and the extension of its MIME type.
[[nodiscard]] std::string download_name(const Asset& asset);

// [Names and sizes of attached files]

// How a kind of attached file shows on the card and in the attachments list: its label
// ("PDF document"), its icon-font glyph (UTF-8) and its colour (none: the palette's dim).
struct KindLook {
  std::string_view label;
  std::string_view glyph;
  std::optional<ImU32> color;
};
[[nodiscard]] KindLook kind_look(media::FileKind kind);

// A byte count for people: "1023 B", "1 KB", "1.5 MB".
[[nodiscard]] std::string size_text(std::uint64_t bytes);
// `name` as it fits `width` in `format` on one line: unchanged when it fits, else its
// start, "…" and a short extension (".pdf" up to 8 bytes with the dot), as much of the
// start as fits.
[[nodiscard]] std::string short_name(toolkit::Context& ctx, std::string_view name,
                                     const toolkit::text::TextFormat& format, float width);

}  // namespace files
}  // namespace editor
}  // namespace vornalith
