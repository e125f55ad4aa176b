// The import dialog: pasted text becomes a new library map, read as native map JSON when
// it starts with "{" and as a Markdown or indented outline otherwise.
//
// A map read from outside is repaired before it joins the library (a pasted map may hold
// a cycle, a missing root or stray child lists, which the editor takes as given) and is
// added unshared: the cloud link it carries belongs to the map it was exported from, and
// kept, it would tie two library maps to one shared map.
//
// Pasting:  the clipboard's text is taken whole or not at all, when it arrives (the field
//           takes it then, see text_field.hpp); a paste that could not read it whole says
//           why in the dialog's error line and leaves the field as it was.
// Closing:  "Cancel", Escape and a click on the dimmed backdrop close the dialog and keep
//           its text and error; a successful import empties the text and closes it.
// Threading: UI thread only.
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"
#include "app/store/copies.hpp"
#include "core/unicode.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

constexpr float kDialogWidth = 520;
constexpr int kFieldRows = 12;
inline constexpr ImU32 kErrorRed = IM_COL32(0xE5, 0x48, 0x4D, 255);

constexpr ImGuiWindowFlags kLayerFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse;

}  // namespace

namespace home {

ImportOutcome import_text(Library& library, std::string_view text, UnixSeconds now) {
  const std::string_view trimmed = unicode::trim(text);
  std::optional<MindMap> map;
  if (trimmed.starts_with('{')) {
    json::Result<MindMap> read = MindMap::from_json_text(trimmed);
    if (!read) return {std::nullopt, "Could not import: " + read.error().display()};
    map = std::move(read).value();
    (void)map->repair();
  } else {
    map = library::from_outline_text(trimmed, now);
    if (!map) return {std::nullopt, "Nothing to import."};
  }
  return {app::add_copy(library, std::move(*map)), {}};
}

}  // namespace home

bool HomeState::import_modal(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
                             HomeAction& action) {
  bool close = ctx.consume_key({}, toolkit::input::Key::Escape);
  const ImVec2 display = ImGui::GetIO().DisplaySize;

  // The dimmed backdrop over the whole screen; a click on it closes the dialog.
  // Neither layer is focused by force each frame: focusing a window takes the keyboard
  // focus from a text field in another one. Both are brought to the front of the display
  // order instead (backdrop, then dialog), and the dialog takes the focus once, when it
  // appears.
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 90));
  ImGui::Begin("##import-backdrop", nullptr, kLayerFlags);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  const Response backdrop = toolkit::widget::sense(ctx, ImGui::GetID("##backdrop"), {{0, 0}, display},
                                                   toolkit::widget::Sense::Click);
  if (backdrop.clicked) close = true;
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);

  // The dialog, centred, over the backdrop.
  ImGui::SetNextWindowPos({display.x / 2, display.y / 2}, ImGuiCond_Always, {0.5f, 0.5f});
  if (const ImGuiWindow* shown = ImGui::FindWindowByName("##import-dialog"); !shown || !shown->WasActive)
    ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {18, 16});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, palette.panel);
  ImGui::Begin("##import-dialog", nullptr, kLayerFlags | ImGuiWindowFlags_AlwaysAutoResize);
  ImGuiWindow* dialog = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(dialog);
  // The dialog takes the size its contents had in the frame before (unseen at first),
  // so it settles over a few frames; each needs a frame of its own, input or not.
  ImVec2& last_size = ctx.memory().get_or_insert_with<ImVec2>(toolkit::memory::Id::of("home-import-dialog-size"),
                                                              [] { return ImVec2{0, 0}; });
  if (dialog->Appearing || dialog->HiddenFramesCannotSkipItems > 0 || last_size.x != dialog->Size.x ||
      last_size.y != dialog->Size.y) {
    last_size = dialog->Size;
    ctx.request_repaint();
  }
  ImGui::Dummy({kDialogWidth, 0});
  const Rect frame{ImGui::GetWindowPos(),
                   {ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                    ImGui::GetWindowPos().y + ImGui::GetWindowSize().y}};
  ctx.a11y().add({.id = ImGui::GetID("##import-dialog-node"), .role = Role::Dialog, .name = "Import a map",
                  .rect = frame});
  (void)label(ctx, "Import a map", font(19, toolkit::fonts::kBold), palette.text);
  (void)label(ctx, "Paste a Markdown/indented outline or a Vornalith JSON export.", font(14), palette.text);
  space(6);

  toolkit::text::FieldStyle field;
  field.format = font(14, toolkit::fonts::kContent);
  field.format.color = palette.text;
  field.width = kDialogWidth;
  field.multiline = true;
  field.min_rows = kFieldRows;
  field.padding = {8, 6};
  field.max_height = ctx.text().row_height(field.format) * kFieldRows + 2 * field.padding.y;
  field.background = palette.faint;
  field.border = palette.border;
  field.hint = "# Trip to Japan\n- Tokyo\n  - Shibuya\n- Kyoto";
  field.hint_color = palette.dim;
  field.caret_color = palette.text;
  const toolkit::text::FieldResult typed = text_input(ctx, ImGui::GetID("##import-text"), import_text, field,
                                                      Role::MultilineTextInput, "Outline or JSON to import");
  if (typed.paste_failure) import_error = "Could not paste: " + *typed.paste_failure + ".";

  if (import_error) (void)label(ctx, *import_error, font(14), kErrorRed);

  const ButtonLook look{.format = font(14), .text = palette.text, .fill = ImGui::GetColorU32(ImGuiCol_Button),
                        .hover_fill = ImGui::GetColorU32(ImGuiCol_ButtonHovered), .rounding = 6,
                        .padding = {12, 5}};
  const Response import = button(ctx, "##import-go", "Import", look);
  a11y::name(ctx, import, Role::Button, "Import");
  ImGui::SameLine();
  const Response cancel = button(ctx, "##import-cancel", "Cancel", look);
  a11y::name(ctx, cancel, Role::Button, "Cancel");
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);

  if (cancel.clicked) {
    import_open = false;
  } else if (import.clicked) {
    home::ImportOutcome outcome = home::import_text(library, import_text, now);
    if (outcome.id) {
      import_text.clear();
      import_open = false;
      action = HomeAction::open(*outcome.id);
    } else {
      import_error = std::move(outcome.error);
    }
  }
  return close;
}

}  // namespace vornalith
