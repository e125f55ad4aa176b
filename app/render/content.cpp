// Topic content and metrics: the display text, fonts and colours of a topic, its image
// and badge row, the inner margins of each shape and so the box size that the layout
// uses at zoom 1 and the painter at the current zoom; the screen rectangles of images
// and badges for the pointer and accessibility; the fold knob's position.
// Every length is scaled by the zoom passed in. A topic shows at most the first 8 KiB of
// its display text, and of a text cut so at most its first 12 rows (see `kShownTextBytes`).
// Threading: the thread of the `Ui` handed in (text layout, textures; see render.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/render/internal.hpp"
#include "core/unicode.hpp"

namespace vornalith::render {

namespace {

using toolkit::text::Align;
using toolkit::text::LayoutJob;
using toolkit::text::TextFormat;
using toolkit::text::VAlign;

constexpr std::array<float, 4> kTextSizeFactor{0.82f, 1.0f, 1.25f, 1.6f};
constexpr std::array<float, 3> kImageLimit{110, 190, 300};
constexpr float kGap = 6;                // between image and text row, before each badge
constexpr float kFileBadgeSize = 17;
constexpr float kBadgeSize = 13;
constexpr float kBadgeCountSize = 11.5f;
constexpr float kBadgeCountSpace = 1.5f;
// The most of a topic's display text that its box shows; a longer one shows that much
// and " …". A wrapped text this long already runs far past the window's height at zoom
// 1, and measuring and painting more would cost every frame that shows the topic. It is
// less than the inline editor lays out around its caret, so that the field over a
// topic this long is filled with the text being edited, never a blank box.
constexpr std::size_t kShownTextBytes = std::size_t{8} << 10;
constexpr std::string_view kMoreText = " …";
// A text cut that way shows at most this many rows, so that its box stays within a
// window's height at zoom 1 (the root's rows included) instead of a column of hundreds of
// rows; the inline editor over it shows the rows around its caret in that height.
constexpr std::size_t kCutTextRows = 12;

// Icon-font glyphs of the badges, as UTF-8.
constexpr std::string_view kLinkGlyph = "\uE2E6";
constexpr std::string_view kMoreFilesGlyph = "\uE39A";
constexpr std::string_view kCommentsGlyph = "\uE168";
constexpr std::string_view kNoteGlyph = "\uE348";

struct FileStyle {
  std::string_view glyph;
  std::optional<ImU32> color;  // none: the palette's dim colour
};

FileStyle file_style(media::FileKind kind) {
  using palette::rgb;
  using K = media::FileKind;
  switch (kind) {
    case K::Pdf: return {"\uE702", rgb(0xE0, 0x3E, 0x3E)};
    case K::Document: return {"\uEB1E", rgb(0x2F, 0x6B, 0xD8)};
    case K::Presentation: return {"\uEB20", rgb(0xE0, 0x6A, 0x2B)};
    case K::Spreadsheet: return {"\uEB22", rgb(0x1E, 0x9A, 0x55)};
    case K::Table: return {"\uEB1C", rgb(0x1E, 0x9A, 0x55)};
    case K::Text: return {"\uEB35", std::nullopt};
    case K::Markdown: return {"\uED50", std::nullopt};
    case K::Code: return {"\uE914", std::nullopt};
    case K::Web: return {"\uEB38", std::nullopt};
    case K::Vector: return {"\uED08", rgb(0x8E, 0x4E, 0xC6)};
    case K::Image: return {"\uEA24", rgb(0x8E, 0x4E, 0xC6)};
    case K::Audio: return {"\uEA20", rgb(0xD1, 0x3F, 0x8E)};
    case K::Video: return {"\uEA22", rgb(0xD9, 0x48, 0x5F)};
    case K::Archive: return {"\uE958", rgb(0xA8, 0x7B, 0x2A)};
    case K::Other: break;
  }
  return {"\uE230", std::nullopt};
}

bool blank(std::string_view text) {
  // Most texts answer on their first byte: none (most notes), or printable ASCII, which
  // is never white space.
  if (text.empty()) return true;
  if (text[0] > ' ' && text[0] < 0x7F) return false;
  return unicode::trim(text).empty();
}

// The badges of a topic in display order.
std::vector<Badge> badges_of(const Node& node) {
  std::vector<Badge> out;
  if (node.link) out.push_back({Badge::Link, 0});
  const std::size_t files = node.attachments.size();
  const std::size_t shown = files >= 4 ? 2 : files;
  for (std::size_t i = 0; i < shown; ++i) out.push_back({Badge::File, i});
  if (files >= 4) out.push_back({Badge::MoreFiles, files - 2});
  if (!node.comments.empty()) out.push_back({Badge::Comments, node.comments.size()});
  if (!blank(node.note)) out.push_back({Badge::Note, 0});
  return out;
}

// The format of a badge's glyph, and the glyph itself in `glyph`.
TextFormat badge_icon(const Node& node, Badge badge, const Palette& palette, float zoom, std::string_view& glyph) {
  std::optional<ImU32> color;
  float size = kBadgeSize;
  switch (badge.kind) {
    case Badge::Link: glyph = kLinkGlyph; break;
    case Badge::File: {
      const Attachment& a = node.attachments[badge.value];
      const FileStyle style = file_style(media::FileKind::of(a.name, a.mime));
      glyph = style.glyph;
      color = style.color;
      size = kFileBadgeSize;
      break;
    }
    case Badge::MoreFiles: glyph = kMoreFilesGlyph; break;
    case Badge::Comments: glyph = kCommentsGlyph; break;
    case Badge::Note: glyph = kNoteGlyph; break;
  }
  ImU32 glyph_color = palette.dim;
  if (color) glyph_color = palette.dark ? palette::lighten_for_dark(*color) : *color;
  TextFormat icon;
  icon.family = std::string(toolkit::fonts::kProportional);
  icon.size = size * zoom;
  icon.color = glyph_color;
  icon.valign = VAlign::Center;
  return icon;
}

bool counted(Badge badge) { return badge.kind == Badge::MoreFiles || badge.kind == Badge::Comments; }

// A counted badge: its glyph, then the count in the dim colour a little after it.
LayoutJob counted_badge(std::string_view glyph, const TextFormat& icon, Badge badge, const Palette& palette,
                        float zoom) {
  LayoutJob job;
  job.append(glyph, icon);
  TextFormat count = icon;
  count.size = kBadgeCountSize * zoom;
  count.color = palette.dim;
  count.leading_space = kBadgeCountSpace * zoom;
  job.append(std::to_string(badge.value), count);
  return job;
}

GalleyPtr badge_galley(Ui ui, const Node& node, Badge badge, const Palette& palette, float zoom) {
  std::string_view glyph;
  const TextFormat icon = badge_icon(node, badge, palette, zoom, glyph);
  if (!counted(badge)) return ui.text->layout(glyph, icon);
  return ui.text->layout(counted_badge(glyph, icon, badge, palette, zoom));
}

ImVec2 badge_size(Ui ui, const Node& node, Badge badge, const Palette& palette, float zoom) {
  std::string_view glyph;
  const TextFormat icon = badge_icon(node, badge, palette, zoom, glyph);
  if (!counted(badge)) return ui.text->size_of(glyph, icon);
  return ui.text->size_of(counted_badge(glyph, icon, badge, palette, zoom));
}

std::optional<ImTextureID> image_texture(Ui ui, const MindMap& map, const TopicImage& image) {
  if (ui.images == nullptr && ui.known == nullptr) return std::nullopt;
  const auto it = map.assets.find(image.asset);
  if (it == map.assets.end() || !it->second) return std::nullopt;
  const AssetHandle& asset = it->second;
  // The shared asset object names the image: every copy of the map shares it.
  if (ui.known != nullptr) return ui.known->texture(asset);
  return ui.images->texture(asset);
}

struct Margins {
  float x = 0;
  float y = 0;
};

Margins margins(TopicShape shape, bool prominent, float cw, float ch, float z) {
  switch (shape) {
    case TopicShape::Underline: return {6 * z, 5 * z};
    case TopicShape::NoShape: return {5 * z, 4 * z};
    case TopicShape::Pill:
      return prominent ? Margins{26 * z + 0.32f * ch, 16 * z} : Margins{10 * z + 0.32f * ch, 8 * z};
    case TopicShape::Ellipse:
      return prominent ? Margins{26 * z + 0.21f * cw, 16 * z + 0.21f * ch}
                       : Margins{10 * z + 0.21f * cw, 6 * z + 0.21f * ch};
    case TopicShape::Hexagon:
      return prominent ? Margins{26 * z + 0.45f * ch, 16 * z} : Margins{10 * z + 0.45f * ch, 9 * z};
    case TopicShape::Cloud:
      return prominent ? Margins{26 * z + 0.12f * ch, 16 * z + 0.06f * ch}
                       : Margins{24 * z + 0.12f * ch, 16 * z + 0.06f * ch};
    default: return prominent ? Margins{26 * z, 16 * z} : Margins{12 * z, 8 * z};
  }
}

// The display text, built only when a prefix or emoji is added or the text is blank;
// otherwise a view of the topic's own text.
std::string_view display_view(const Node& node, std::size_t number, std::string& storage) {
  const bool is_blank = blank(node.text);
  if (number == 0 && !node.style.icon && !is_blank) return node.text;
  storage.clear();
  if (number != 0) {
    storage += std::to_string(number);
    storage += ". ";
  }
  if (node.style.icon) {
    storage += *node.style.icon;
    storage += ' ';
  }
  storage += is_blank ? std::string_view(" ") : std::string_view(node.text);
  return storage;
}

}  // namespace

// [SECTION] Roles and display text

namespace detail {

std::size_t number_of(const Node* parent, NodeId id) {
  if (parent == nullptr || !parent->numbered) return 0;
  const auto it = std::find(parent->children.begin(), parent->children.end(), id);
  return it == parent->children.end() ? 0 : static_cast<std::size_t>(it - parent->children.begin()) + 1;
}

Roles roles_of(const MindMap& map, const Node& node, NodeId root) {
  Roles roles;
  roles.root = node.id == root;
  roles.floating = node.float_pos.has_value();
  roles.in_map = map.node(node.id) != nullptr;
  // Ancestors in the map; a damaged map whose parents loop stops after every topic.
  std::optional<NodeId> up = map.parent(node.id);
  for (std::size_t budget = map.nodes.size(); up && budget > 0; --budget) {
    ++roles.depth;
    up = map.parent(*up);
  }
  if (node.parent) roles.number = number_of(map.node(*node.parent), node.id);
  return roles;
}

namespace {

// The size of a topic's text at zoom 1, in points.
float text_points(const NodeStyle& style, const Roles& roles) {
  float base = kDeepFontSize;
  float factor = kTextSizeFactor[std::min<std::size_t>(static_cast<std::size_t>(style.text_size), 3)];
  if (!roles.in_map) {
    base = kRootFontSize;
    factor = 1;
  } else if (roles.root) {
    base = kRootFontSize;
  } else if (roles.floating) {
    base = kFloatingFontSize;
  } else if (roles.depth == 0) {
    base = kRootFontSize;
  } else if (roles.depth == 1) {
    base = kDepth1FontSize;
  }
  return factor * base;
}

// Measures a topic's content at `zoom`: its box size, and when `placed` is given the
// whole content there (galleys, image, and where each part stands). Without it no
// galley is handed out, which spares the display layout the shared counts of one per
// topic per frame.
ImVec2 measure_into(Ui ui, const MindMap& map, const Node& node, const Roles& roles, const Palette& palette,
                    float zoom, Content* placed) {
  const float z = zoom;
  const NodeStyle& style = node.style;
  const bool prominent = roles.root || roles.floating;
  const TopicShape shape = resolved_shape(node, roles);

  // Text.
  TextFormat format;
  format.family.assign(theme::content_family(style.bold || prominent));
  format.size = z * text_points(style, roles);
  format.color = style.text_color ? palette::rgb(*style.text_color) : palette.text;
  format.italics = style.italic;
  const float line = std::max(1.2f * z, 0.6f);
  if (style.underline) format.underline = line;
  if (style.strikethrough) format.strikethrough = line;
  std::string storage;
  std::string_view text = display_view(node, roles.number, storage);
  std::string shown;
  const float wrap = (prominent ? kProminentWrap : kWrap) * z;
  const Align align = prominent ? Align::Center : Align::Left;
  if (text.size() > kShownTextBytes) {
    const auto cut_at = [&](std::size_t cut) {
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // at a code point
      return cut;
    };
    std::size_t cut = cut_at(kShownTextBytes);
    // The first rows, less a few characters of the last for the mark.
    const GalleyPtr rows = ui.text->layout(text.substr(0, cut), format, wrap, align);
    if (rows->rows().size() > kCutTextRows) {
      cut = rows->rows()[kCutTextRows - 1].byte_end;
      for (int k = 0; k < 3 && cut > 0; ++k) cut = cut_at(cut - 1);
    }
    shown.reserve(cut + kMoreText.size());
    shown.append(text.substr(0, cut)).append(kMoreText);
    text = shown;
  }
  ImVec2 text_size;
  if (placed != nullptr) {
    placed->text = ui.text->layout(text, format, wrap, align);
    text_size = placed->text->size();
  } else {
    text_size = ui.text->size_of(text, format, wrap, align);
  }

  // Image.
  ImVec2 image_size{0, 0};
  bool has_image = false;
  if (node.image) {
    if (auto texture = image_texture(ui, map, *node.image)) {
      const TopicImage& im = *node.image;
      const float limit = kImageLimit[std::min<std::size_t>(static_cast<std::size_t>(im.size), 2)];
      const float w = std::min(limit, static_cast<float>(im.width));
      const float h = w * static_cast<float>(im.height) / static_cast<float>(std::max<std::uint32_t>(im.width, 1));
      has_image = true;
      if (placed != nullptr) placed->image = texture;
      image_size = {w * z, h * z};
    }
  }

  // Badge row.
  const std::vector<Badge> badges = badges_of(node);
  if (placed != nullptr) placed->badges.reserve(badges.size());
  float badges_width = 0;
  float tallest = 0;
  for (const Badge& b : badges) {
    ImVec2 size;
    if (placed != nullptr) {
      GalleyPtr g = badge_galley(ui, node, b, palette, z);
      size = g->size();
      placed->badges.push_back({b, std::move(g), Rect{{0, 0}, size}});
    } else {
      size = badge_size(ui, node, b, palette, z);
    }
    badges_width += kGap * z + size.x;
    tallest = std::max(tallest, size.y);
  }
  const float row_width = text_size.x + badges_width;
  const float row_height = std::max(text_size.y, tallest);
  const float cw = std::max(row_width, image_size.x);
  const float ch = row_height + (has_image ? image_size.y + kGap * z : 0);

  // Box and placement.
  const Margins m = margins(shape, prominent, cw, ch, z);
  const ImVec2 box{cw + 2 * m.x, ch + 2 * m.y + (shape == TopicShape::Underline ? 4 * z : 0)};
  if (placed == nullptr) return box;
  Content& c = *placed;
  c.shape = shape;
  c.size = box;
  if (has_image) {
    const ImVec2 min{m.x + (cw - image_size.x) / 2, m.y};
    c.image_rect = {min, {min.x + image_size.x, min.y + image_size.y}};
  }
  const float row_top = has_image ? m.y + image_size.y + kGap * z : m.y;
  const float row_left = m.x + (cw - row_width) / 2;
  c.text_pos = {row_left, row_top + (row_height - text_size.y) / 2};
  float x = row_left + text_size.x;
  for (PlacedBadge& b : c.badges) {
    const ImVec2 size = b.rect.max;
    x += kGap * z;
    const float y = row_top + (row_height - size.y) / 2;
    b.rect = {{x, y}, {x + size.x, y + size.y}};
    x += size.x;
  }
  return box;
}

}  // namespace

Content measure(Ui ui, const MindMap& map, const Node& node, const Roles& roles, const Palette& palette,
                float zoom) {
  Content c;
  measure_into(ui, map, node, roles, palette, zoom, &c);
  return c;
}

bool text_shows(Ui ui, const Node& node, const Roles& roles, float zoom) {
  // The text system draws no glyph under half a pixel; the lines of an underlined or
  // struck-through text keep a pixel however small it is.
  constexpr float kSmallestDrawnPixels = 0.5f;
  if (node.style.underline || node.style.strikethrough) return true;
  const float largest = std::max(text_points(node.style, roles), kFileBadgeSize);
  const float pixels_per_point = ui.text != nullptr ? ui.text->pixels_per_point() : 1.0f;
  return !(largest * zoom * pixels_per_point < kSmallestDrawnPixels);
}

ImVec2 measure_size(Ui ui, const MindMap& map, const Node& node, const Roles& roles, const Palette& palette,
                    float zoom) {
  return measure_into(ui, map, node, roles, palette, zoom, nullptr);
}

std::size_t measure_cost(const Node& node) {
  // The number prefix, the emoji and its space, and the badges' glyphs and counts.
  constexpr std::size_t kAround = 16;
  const std::size_t text = node.text.size();
  return (text > kShownTextBytes ? 2 * kShownTextBytes : text) + kAround;
}

std::optional<ImTextureID> topic_texture(Ui ui, const MindMap& map, const Node& node) {
  if (!node.image) return std::nullopt;
  return image_texture(ui, map, *node.image);
}

}  // namespace detail

std::optional<ImTextureID> KnownImages::texture(const AssetHandle& asset) {
  for (const auto& [known, answer] : answers) {
    if (known.get() == asset.get()) return answer;
  }
  if (find) {
    std::optional<ImTextureID> found = find(asset);
    answers.emplace_back(asset, found);
    return found;
  }
  if (std::none_of(unknown.begin(), unknown.end(), [&](const AssetHandle& a) { return a.get() == asset.get(); }))
    unknown.push_back(asset);
  return std::nullopt;
}

std::string display_text(const MindMap& map, const Node& node) {
  std::string storage;
  const std::size_t number = node.parent ? detail::number_of(map.node(*node.parent), node.id) : 0;
  return std::string(display_view(node, number, storage));
}

Content content(Ui ui, const MindMap& map, const Node& node, NodeId root, const Palette& palette, float zoom) {
  return detail::measure(ui, map, node, detail::roles_of(map, node, root), palette, zoom);
}

// [SECTION] Screen rectangles and the knob

namespace {

struct Placed {
  Content content;
  ImVec2 origin;
};

std::optional<Placed> placed(Ui ui, const MindMap& map, const MapLayout& layout, View view, NodeId id,
                             const Palette& palette) {
  const Node* node = map.node(id);
  const LayoutBox* box = layout.box(id);
  if (node == nullptr || box == nullptr) return std::nullopt;
  return Placed{content(ui, map, *node, layout.root, palette, view.zoom), view.to_screen(ImVec2{box->x, box->y})};
}

Rect shifted(const Rect& r, ImVec2 by) { return {{r.min.x + by.x, r.min.y + by.y}, {r.max.x + by.x, r.max.y + by.y}}; }

}  // namespace

std::optional<Rect> image_rect(Ui ui, const MindMap& map, const MapLayout& layout, View view, NodeId id,
                               const Palette& palette) {
  const auto p = placed(ui, map, layout, view, id, palette);
  if (!p || !p->content.image) return std::nullopt;
  return shifted(p->content.image_rect, p->origin);
}

std::vector<std::pair<Badge, Rect>> badge_rects(Ui ui, const MindMap& map, const MapLayout& layout, View view,
                                                NodeId id, const Palette& palette) {
  std::vector<std::pair<Badge, Rect>> out;
  const auto p = placed(ui, map, layout, view, id, palette);
  if (!p) return out;
  for (const PlacedBadge& b : p->content.badges) out.emplace_back(b.badge, shifted(b.rect, p->origin));
  return out;
}

std::optional<ImVec2> knob_center(const MindMap& map, const MapLayout& layout, NodeId id) {
  if (id == layout.root) return std::nullopt;
  const Node* node = map.node(id);
  const LayoutBox* box = layout.box(id);
  if (node == nullptr || box == nullptr) return std::nullopt;
  return detail::knob_at(*node, *box);
}

std::optional<ImVec2> detail::knob_at(const Node& node, const LayoutBox& box) {
  if (node.children.empty()) return std::nullopt;
  const float y = detail::underlined(node, false) ? box.y + box.h : box.y + box.h / 2;
  const float x = box.right ? box.x + box.w + kKnobDistance : box.x - kKnobDistance;
  return ImVec2{x, y};
}

}  // namespace vornalith::render
