// Every way home makes a new map but importing: the top bar ("+  New map", "Browse
// templates", "⬆  Import"), the hero of the Home section (its central-idea field and the
// template chips) and the grid of starter-template cards.
//
// Each new map is appended to the library under `Library::take_id` and opened at once
// (`HomeAction::Open`); the app's next save writes it.
//
// Clicks:  a chip adds its template's map and leaves the grid as it is; a card adds its
//          map and closes the grid; "Browse templates" flips the grid; "⬆  Import" opens
//          the dialog with its old text and without its old error.
// Threading: UI thread only.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"
#include "core/unicode.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

constexpr std::string_view kBlankTitle = "Central idea";
constexpr float kIdeaBoxWidth = 680;
const ImVec2 kTemplateCard{200, 120};
inline constexpr ImU32 kTeal = IM_COL32(0x14, 0xC8, 0xB4, 255);
inline constexpr std::string_view kHeroHint = "Type a central idea, e.g. “Launch plan for Vornalith”";
inline constexpr float kHeroFieldGap = 8;  // between the idea field and "Create map"

// The look of the top bar's secondary buttons: the toolkit's normal button, pill-shaped.
ButtonLook pill_look(const Palette& palette) {
  return ButtonLook{.format = font(14.5f),
                    .text = palette.text,
                    .fill = ImGui::GetColorU32(ImGuiCol_Button),
                    .hover_fill = ImGui::GetColorU32(ImGuiCol_ButtonHovered),
                    .rounding = 22,
                    .padding = {18, 8},
                    .min_size = {0, 42}};
}

// A line of text centred in the available width at the layout cursor.
void centred_label(toolkit::Context& ctx, std::string_view text, const TextFormat& format, ImU32 color) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const GalleyPtr g = galley(ctx, text, format, std::max(1.0f, width));
  const ImVec2 at{pos.x + std::max(0.0f, (width - g->size().x) / 2), pos.y};
  paint(ctx, *ImGui::GetWindowDrawList(), at, *g, color);
  ctx.a11y().add({.id = ImGui::GetID(text.data(), text.data() + text.size()), .role = Role::Label,
                  .name = std::string(text), .rect = {at, {at.x + g->size().x, at.y + g->size().y}}});
  ImGui::ItemSize({width, g->size().y});
}

// The central-idea box: the field and "Create map  ➡".
void idea_box(toolkit::Context& ctx, std::string& idea, const Palette& palette, Library& library, UnixSeconds now,
              HomeAction& action) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float w = std::min(avail, kIdeaBoxWidth);
  const float left = pos.x + std::max(0.0f, (avail - w) / 2);

  const ButtonLook look{.format = font(14, toolkit::fonts::kBold), .text = kWhite, .fill = kTeal,
                        .hover_fill = palette::at(kTeal, 0.9f), .rounding = 12, .padding = {14, 8},
                        .min_size = {120, 38}};
  // The arrow is the icon font's: U+27A1 is in none of the built-in fonts.
  const GalleyPtr label = galley(ctx, "Create map  \uE06C", look.format);
  const ImVec2 button = button_size(*label, look);

  // The field is w − 152 wide, but never reaches under the button (which is wider than
  // the 116 points that figure leaves it), and a hint longer than the field ends in "…"
  // instead of being cut mid-word in a narrow window.
  toolkit::text::FieldStyle field;
  field.format = font(18);
  field.format.color = palette.text;
  field.width = std::max(40.0f, std::min(w - 152, w - 18 - button.x - kHeroFieldGap - 18));
  field.hint = home::fit(ctx, kHeroHint, field.format, field.width - 2);
  field.hint_color = palette.dim;
  field.caret_color = palette.text;
  const float field_height = ctx.text().row_height(field.format);
  const float row = std::max(field_height, button.y);
  const Rect box{{left, pos.y}, {left + w, pos.y + 14 + row + 14}};

  ImDrawList& painter = *ImGui::GetWindowDrawList();
  soft_shadow(painter, box, 18, palette::premultiplied(16, 14, 44, 46), {0, 8}, 28);
  painter.AddRectFilled(box.min, box.max, palette.panel, 18);
  painter.AddRect({box.min.x + 1, box.min.y + 1}, {box.max.x - 1, box.max.y - 1}, palette::at(palette.accent, 0.7f),
                  17, 0, 2);

  const float mid = box.min.y + 14 + row / 2;
  field.position = ImVec2{left + 18, mid - field_height / 2};
  const toolkit::text::FieldResult f = text_input(ctx, ImGui::GetID("##hero-idea"), idea, field, Role::TextInput,
                                                  "Central idea for a new map");
  const float button_left = box.max.x - 18 - button.x;
  const Response r = button_at(ctx, ImGui::GetID("##hero-create"),
                               {{button_left, mid - button.y / 2}, {button_left + button.x, mid + button.y / 2}},
                               *label, look);
  a11y::name(ctx, r, Role::Button, "Create map");
  ImGui::ItemSize({avail, box.height()});

  if (!r.clicked && !f.submitted) return;
  const std::string title(unicode::trim(idea));
  if (title.empty()) return;  // the field keeps what it holds
  idea.clear();
  action = HomeAction::open(library.create(title, now));
}

// The template chips after the first ("Blank map"), wrapping, led by the centring space.
void chip_row(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now, HomeAction& action) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  const ButtonLook look{.format = font(13.5f), .text = palette.text, .fill = palette.faint,
                        .hover_fill = palette.border, .rounding = 16, .padding = {12, 6}};
  float x = pos.x + home::chip_lead(avail);
  float y = pos.y;
  float line = 0;
  bool first_on_line = true;
  for (std::size_t i = 1; i < library::templates().size(); ++i) {
    const library::Template& t = library::templates()[i];
    const GalleyPtr g = galley(ctx, std::string(t.icon) + "  " + std::string(t.name), look.format);
    const ImVec2 size = button_size(*g, look);
    if (!first_on_line && x + size.x > pos.x + avail) {
      x = pos.x;
      y += line + spacing.y;
      line = 0;
    }
    const Response r = button_at(ctx, ImGui::GetID(t.name.data(), t.name.data() + t.name.size()),
                                 {{x, y}, {x + size.x, y + size.y}}, *g, look);
    a11y::name(ctx, r, Role::Button, t.name);
    tooltip(ctx, r, t.blurb);
    if (r.clicked) action = HomeAction::open(home::add_template(library, t, now));
    x += size.x + spacing.x;
    line = std::max(line, size.y);
    first_on_line = false;
  }
  ImGui::ItemSize({avail, y + line - pos.y});
}

}  // namespace

namespace home {

std::uint64_t add_template(Library& library, const library::Template& tmpl, UnixSeconds now) {
  const std::uint64_t id = library.take_id();
  library.maps.push_back(tmpl.build(id, now));
  return id;
}

float chip_lead(float available) {
  // The chips' width is estimated rather than measured, so the row does not move while
  // the emoji's glyphs arrive: two chips from their titles and two of a fixed width.
  const auto estimate_of = [](std::string_view title) {
    return 8 * static_cast<float>(title.size()) + 50;  // the titles are ASCII
  };
  const float estimate = estimate_of("Brainstorm") + estimate_of("Project plan") + 154 + 154;
  const float lead = std::max((available - estimate) / 2, 0.0f);
  return std::round(lead * 32) / 32;
}

}  // namespace home

void HomeState::top_bar(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
                        HomeAction& action) {
  const ButtonLook primary{.format = font(15, toolkit::fonts::kBold), .text = kWhite, .fill = palette.accent,
                           .hover_fill = palette::at(palette.accent, 0.9f), .rounding = 22, .padding = {18, 8},
                           .min_size = {130, 42}};
  const Response make = button(ctx, "##new-map", "+  New map", primary);
  a11y::name(ctx, make, Role::Button, "New map");
  if (make.clicked) action = HomeAction::open(library.create(std::string(kBlankTitle), now));

  ImGui::SameLine(0, 10);
  const Response browse = button(ctx, "##browse-templates", "Browse templates", pill_look(palette));
  a11y::name(ctx, browse, Role::Button, "Browse templates");
  if (browse.clicked) templates_open = !templates_open;

  ImGui::SameLine(0, 10);
  // The arrow is the icon font's: U+2B06 is in none of the built-in fonts.
  const Response import = button(ctx, "##import", "\uE08E  Import", pill_look(palette));
  // "Import…": the dialog's own button is "Import".
  a11y::name(ctx, import, Role::Button, "Import…");
  if (import.clicked) {
    import_open = true;
    import_error.reset();  // the text stays for another try
  }
}

void HomeState::hero(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
                     HomeAction& action) {
  space(18);
  centred_label(ctx, "What do you want to map today?", font(32, toolkit::fonts::kBold), palette.text);
  space(4);
  centred_label(ctx, "Start with a central idea. Tab adds a branch, Enter adds a sibling.", font(15), palette.dim);
  space(18);
  idea_box(ctx, idea, palette, library, now, action);
  space(14);
  chip_row(ctx, palette, library, now, action);
  space(26);
}

void HomeState::templates(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
                          HomeAction& action) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  float x = pos.x;
  float y = pos.y;
  for (const library::Template& t : library::templates()) {
    if (x > pos.x && x + kTemplateCard.x > pos.x + avail) {
      x = pos.x;
      y += kTemplateCard.y + spacing.y;
    }
    const Rect rect{{x, y}, {x + kTemplateCard.x, y + kTemplateCard.y}};
    std::string id = "##template-" + std::string(t.name);
    const Response r = toolkit::widget::sense(ctx, ImGui::GetID(id.c_str()), rect, toolkit::widget::Sense::Click);
    a11y::name(ctx, r, Role::Button, "Template: " + std::string(t.name));
    if (r.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
    painter.AddRectFilled(rect.min, rect.max, palette.panel, 14);
    const float stroke = r.hovered ? 2 : 1;
    painter.AddRect({rect.min.x + stroke / 2, rect.min.y + stroke / 2},
                    {rect.max.x - stroke / 2, rect.max.y - stroke / 2}, r.hovered ? palette.accent : palette.border,
                    14 - stroke / 2, 0, stroke);
    paint(ctx, painter, {x + 16, y + 16}, *galley(ctx, t.icon, font(24)), palette.text);
    paint(ctx, painter, {x + 16, y + 56}, *galley(ctx, t.name, font(15.5f)), palette.text);
    paint(ctx, painter, {x + 16, y + 80}, *galley(ctx, t.blurb, font(12), 170), palette.dim);
    if (r.clicked) {
      action = HomeAction::open(home::add_template(library, t, now));
      templates_open = false;
    }
    x += kTemplateCard.x + spacing.x;
  }
  ImGui::ItemSize({avail, y + kTemplateCard.y - pos.y});
}

}  // namespace vornalith
