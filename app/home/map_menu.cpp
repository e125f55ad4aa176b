// The control at the end of every map card and list row: the "•••" button with its popup
// menu of the map's actions, and, while that map is being renamed, the title field in the
// title's place (the button's place then stays empty, so that nothing beside it moves).
//
// Menu:         opens under the button, or over it where the window's bottom has no room
//               for it; Escape and a click outside close it.
// Menu items:   not trashed: "↗  Open", "📝  Rename", "📋  Duplicate", "⬇  Copy as
//               Markdown", a line, "🗑  Move to trash"; trashed: "↩  Restore",
//               "✖  Delete forever" (at once, without a question). Each closes the menu.
// Rename field: the focus-rename flag gives it the keyboard focus once; it commits when
//               it loses the focus after having had it (Enter, a click elsewhere).
//
// A duplicate is a new, unshared map (the copy would otherwise be a second library map
// pushing its edits into the original's shared document). A rename of a map linked as
// owner or editor asks the app to commit it into the shared document as an editor
// change is, or the next remote change would bring the old title back; a map linked as
// a viewer keeps its title, as the editor keeps a viewed map unchanged.
//
// Copy as Markdown reads every topic of the map (near half a second at a million topics),
// so a large map's text is written on a worker from a copy of the map (its topic table's
// chunks shared: a few reference counts), and goes to the clipboard, handed over whole,
// in the frame that finds it written. Until then the input of the frames after the click
// waits, in order, as it does for the editor's changes under way; what the copy was of
// may change or go meanwhile (the copy lands as asked). A newer copy gives the older up.
// A window that closes goes on with its frames until the copy has landed (the app's
// `input_under_way`); one given up with the state (a window gone) is dropped, its worker
// joined off the frame by the context's reaper. A duplicate costs a reference count per chunk of
// the topic table in the frame, and stays there: a worker would need that same copy of
// the map to start; so does a deletion, whose topics the store's last written copy holds.
// Threading: UI thread only, but for the Markdown copy's worker, which reads its own copy
// of the map.
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/a11y.hpp"
#include "app/home/internal.hpp"
#include "app/store/copies.hpp"
#include "core/unicode.hpp"

namespace vornalith {

using namespace home::detail;

namespace {

inline constexpr ImU32 kDeleteRed = IM_COL32(0xE5, 0x48, 0x4D, 255);
constexpr float kMenuGap = 4;      // between the button and its menu
constexpr float kMenuPadding = 6;  // the menu's inner margin

// The height the open menu's items took in the last frame (0 before the first).
struct MenuHeight {
  float value = 0;
};

// Places the menu of the button `button`, its right edge on the button's: below the
// button where a menu `height` tall fits above the window's bottom, else above it where
// it fits under the window's top, else as low as fits (at the top at worst): a card near
// the window's bottom must not open a menu whose items lie out of reach.
void place_menu(const Rect& button, float height) {
  const ImGuiViewport& screen = *ImGui::GetMainViewport();
  const float top = screen.WorkPos.y;
  const float bottom = screen.WorkPos.y + screen.WorkSize.y;
  const float below = button.max.y + kMenuGap;
  float y = below;
  if (below + height > bottom) {
    const float above = button.min.y - kMenuGap - height;
    y = above >= top ? above : std::max(top, bottom - height);
  }
  ImGui::SetNextWindowPos({button.max.x, y}, ImGuiCond_Always, {1, 0});
}

MindMap* find(Library& library, std::uint64_t id) {
  const auto it = std::find_if(library.maps.begin(), library.maps.end(), [&](const MindMap& m) { return m.id == id; });
  return it == library.maps.end() ? nullptr : &*it;
}

// One item of the popup menu, as wide as `width`, its label on the left.
bool menu_item(toolkit::Context& ctx, const Palette& palette, std::string_view label, std::string_view name,
               float width, ImU32 color) {
  const GalleyPtr g = galley(ctx, label, font(14));
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const Rect rect{pos, {pos.x + width, pos.y + g->size().y + 10}};
  ImGui::ItemSize({rect.width(), rect.height()});
  const Response r =
      toolkit::widget::sense(ctx, ImGui::GetID(name.data(), name.data() + name.size()), rect,
                             toolkit::widget::Sense::Click);
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  if (r.hovered) painter.AddRectFilled(rect.min, rect.max, palette.faint, 6);
  paint_left_center(ctx, painter, {rect.min.x + 8, rect.center().y}, *g, color);
  a11y::name(ctx, r, Role::MenuItem, name);
  return r.clicked;
}

struct Item {
  std::string_view label;
  std::string_view name;
};
// The arrows and the cross are the icon font's (U+2197, U+2B07, U+21A9 and U+2716 are in
// none of the built-in fonts); the emoji are drawn from the colour emoji font.
constexpr Item kOpen{"\uE092  Open", "Open"};
constexpr Item kRename{"📝  Rename", "Rename"};
constexpr Item kDuplicate{"📋  Duplicate", "Duplicate"};
constexpr Item kCopy{"\uE03E  Copy as Markdown", "Copy as Markdown"};
constexpr Item kTrash{"🗑  Move to trash", "Move to trash"};
constexpr Item kRestore{"\uE08A  Restore", "Restore"};
constexpr Item kDelete{"\uE4F6  Delete forever", "Delete forever"};

// The items of the popup for the map `id` and their effects.
void menu_items(toolkit::Context& ctx, HomeState& state, const Palette& palette, Library& library, std::uint64_t id,
                bool trashed, UnixSeconds now, HomeAction& action) {
  float width = 0;
  for (const Item& item : {kOpen, kRename, kDuplicate, kCopy, kTrash, kRestore, kDelete})
    width = std::max(width, galley(ctx, item.label, font(14))->size().x + 24);
  const auto item = [&](const Item& it, ImU32 color) {
    if (!menu_item(ctx, palette, it.label, it.name, width, color)) return false;
    ImGui::CloseCurrentPopup();
    return true;
  };
  if (trashed) {
    if (item(kRestore, palette.text)) {
      if (MindMap* map = find(library, id)) map->trashed = false;
      action = HomeAction::Changed;
    }
    if (item(kDelete, kDeleteRed)) {
      std::erase_if(library.maps, [&](const MindMap& m) { return m.id == id; });
      action = HomeAction::Changed;
    }
    return;
  }
  if (item(kOpen, palette.text)) action = HomeAction::open(id);
  if (item(kRename, palette.text)) {
    if (const MindMap* map = find(library, id)) {
      state.rename = HomeRename{id, map->title};
      state.focus_rename = true;
    }
  }
  if (item(kDuplicate, palette.text) && home::duplicate(library, id, now)) action = HomeAction::Changed;
  if (item(kCopy, palette.text)) {
    if (const MindMap* map = find(library, id)) state.copy_markdown(ctx, *map);
  }
  ImGui::Separator();
  if (item(kTrash, palette.text)) {
    if (MindMap* map = find(library, id)) map->trashed = true;
    action = HomeAction::Changed;
  }
}

}  // namespace

void HomeState::copy_markdown(toolkit::Context& ctx, const MindMap& map) {
  std::function<std::string(const MindMap&)> write = markdown_write;
  if (!write) write = [](const MindMap& m) { return library::to_markdown(m); };
  if (!markdown_copy && map.nodes.size() <= home::kMarkdownAtOnceTopics) {
    ctx.copy_text(write(map));
    return;
  }
  // The copy under way, if any, is given up: its worker is told to stop and joined by
  // the reaper, and its text goes nowhere.
  markdown_copy = std::make_shared<toolkit::Job<std::shared_ptr<const std::string>>>(
      [write, copy = map](const std::atomic<bool>&) { return std::make_shared<const std::string>(write(copy)); },
      ctx.repaint_handle(), ctx.reaper());
  ctx.hold_input();
}

void HomeState::land_markdown(toolkit::Context& ctx) {
  if (!markdown_copy) return;
  if (!markdown_copy->ended()) {
    ctx.hold_input();
    return;
  }
  std::optional<std::shared_ptr<const std::string>> text = markdown_copy->take();
  markdown_copy.reset();
  if (text && *text) ctx.copy_text(std::move(*text));
}

namespace home {

std::optional<std::uint64_t> duplicate(Library& library, std::uint64_t id, UnixSeconds now) {
  const MindMap* source = find(library, id);
  if (!source) return std::nullopt;
  MindMap copy = *source;
  copy.set_title(source->title + " (copy)");
  copy.created = copy.modified = now;
  copy.favorite = false;
  copy.trashed = false;
  return app::add_copy(library, std::move(copy));
}

HomeAction commit_rename(Library& library, const HomeRename& rename, UnixSeconds now) {
  const std::string title(unicode::trim(rename.text));
  if (title.empty()) return HomeAction::None;
  MindMap* map = find(library, rename.map);
  if (!map) return HomeAction::None;
  // Roles other than the two that may write are read as a viewer's.
  const bool linked = map->cloud.has_value();
  const bool writer = linked && (map->cloud->role == "owner" || map->cloud->role == "editor");
  if (linked && !writer) return HomeAction::None;
  map->set_title(title);
  map->modified = now;
  return writer ? HomeAction::changed_shared(map->id) : HomeAction(HomeAction::Changed);
}

}  // namespace home

ImVec2 home::detail::map_menu_button_size(toolkit::Context& ctx) {
  const ImVec2 dots = ctx.text().size_of("•••", font(18));
  return {dots.x + 12, dots.y + 4};
}

float HomeState::map_menu(toolkit::Context& ctx, const Palette& palette, Library& library, std::uint64_t id,
                          UnixSeconds now, HomeAction& action, float right_edge, float center_y,
                          const Rect& title_place) {
  const MindMap* map = find(library, id);
  const bool trashed = map && map->trashed;
  const std::string title = map ? map->title : std::string();
  RightToLeft place{.right = right_edge, .center_y = center_y};
  ImGui::PushID("map-menu");
  ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(id)));

  const GalleyPtr dots = galley(ctx, "•••", font(18));
  const ImVec2 size = map_menu_button_size(ctx);
  if (rename && rename->map == id) {
    toolkit::text::FieldStyle style;
    style.format = font(14);
    style.format.color = palette.text;
    style.padding = {6, 3};
    style.width = title_place.width() + 2 * style.padding.x;
    style.background = palette.faint;
    style.border = palette.accent;
    style.caret_color = palette.text;
    const float height = ctx.text().row_height(style.format) + 2 * style.padding.y;
    // The field's text starts where the title's did.
    style.position = {title_place.min.x - style.padding.x, title_place.center().y - height / 2};
    const ImGuiID field = ImGui::GetID("##rename");
    if (focus_rename) {
      focus_rename = false;
      toolkit::text::request_field_focus(ctx.text(), field);
    }
    const toolkit::text::FieldResult f = text_input(ctx, field, rename->text, style, Role::TextInput, "Map name");
    // A field focused in the last frame that is not now was left, also when the press
    // that left it was taken before the field was drawn.
    bool& had_focus = ctx.memory().get_or_insert_with<bool>(toolkit::memory::Id::of(field), [] { return false; });
    if (f.submitted) ImGui::ClearActiveID();
    const bool left = f.submitted || f.lost_focus || (had_focus && !f.focused);
    had_focus = f.focused && !f.submitted;
    if (left) {
      had_focus = false;
      const HomeAction done = home::commit_rename(library, *rename, now);
      rename.reset();
      if (done.kind != HomeAction::None) action = done;
    }
  } else {
    const Rect rect = place.take(size);
    const ImGuiID popup = ImGui::GetID("##menu");
    const Response r = toolkit::widget::sense(ctx, ImGui::GetID("##dots"), rect, toolkit::widget::Sense::Click);
    ImDrawList& painter = *ImGui::GetWindowDrawList();
    if (r.hovered) painter.AddRectFilled(rect.min, rect.max, palette.faint, 6);
    paint_center(ctx, painter, rect.center(), *dots, palette.dim);
    a11y::name(ctx, r, Role::Button, "Map options: " + title);
    if (r.clicked) {
      ImGui::OpenPopupEx(popup);
      ctx.request_repaint();  // a popup sizes itself unseen in its first frame
    }
    if (ImGui::IsPopupOpen(popup, 0)) {
      MenuHeight& height =
          ctx.memory().get_or_insert_with<MenuHeight>(toolkit::memory::Id::of(popup), [] { return MenuHeight{}; });
      place_menu(rect, height.value);
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kMenuPadding, kMenuPadding});
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, 2});
      if (ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
        // A popup measures itself unseen in its first frame; the next shows it.
        if (ImGui::IsWindowAppearing()) ctx.request_repaint();
        menu_items(ctx, *this, palette, library, id, trashed, now, action);
        // The height the items take, known from the first (unseen) frame on, where the
        // window's own size still lags a frame behind.
        const ImGuiWindow& w = *ImGui::GetCurrentWindow();
        height.value = w.DC.CursorMaxPos.y - w.Pos.y + kMenuPadding + w.WindowBorderSize;
        // Escape closes the menu, as it closes every other menu of the app.
        if (ctx.consume_key({}, toolkit::input::Key::Escape)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
      ImGui::PopStyleVar(2);
    }
  }
  ImGui::PopID();
  ImGui::PopID();
  return size.x;
}

}  // namespace vornalith
