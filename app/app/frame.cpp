// The frame loop: `VornalithApp::ui`, run once per frame on the UI thread, its steps in
// this order (the order is the contract: each step relies on the ones above it):
//
//   theme            palette of the look; the toolkit style rebuilt when the look changed
//   clocks           `now` (Unix seconds) and `saved`
//   title            the window's title: the open map's
//   loading          hand over the maps a load read; until the first arrives: loading
//                    screen, 50 ms; while the load runs the steps down to the sign-in
//                    screens wait (the hub must not see a library read in part)
//   notes            the hub's tick and its notes
//   namespace        in step with the session's user (switch, repaint); while the
//                    editor lands a change under way the switch waits (`switching_to_`),
//                    and so do the sign-in screens: the editor's frames go on until then
//   focus            focus regained: re-check e-mail verification
//   sign-in screens  outside developer mode: the signing-in splash while the keychain is
//                    read (3 s at most, with the token refresh), sign-in, signing-in splash
//                    while the token is renewed, welcome choice
//   developer chip   over home; over the editor the editor step paints it after the
//                    canvas, under the panels
//   screen           the editor step or the home step
//   tail             no map open: the hub follows nothing, the notice; the notice of a
//                    failing save; while maps are still arriving, home says so; unsaved:
//                    1.2 s
//
// Repaints: nothing repaints continuously. 50 ms while a load runs, 100 ms during the
// splashes (the keychain read's worker also wakes the frame when it is done), 250 ms on the sign-in screen while something is pending and while
// a notice shows, 2.1 s after an editor notice, 1.2 s while changes are unsaved, and at
// once after a namespace switch, a welcome choice or a remote-change glow; when the own
// presence record of a shared map changed, at the end of its send window.
// Threading: UI thread only.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "app/a11y.hpp"
#include "app/app/app.hpp"
#include "app/cloud/firestore.hpp"
#include "app/editor/toolbar.hpp"
#include "app/login/login.hpp"
#include "app/login/look.hpp"
#include "app/theme.hpp"
#include "app/store/copies.hpp"
#include "core/unicode.hpp"

namespace vornalith {

namespace {

// The fill of the sign-in screens and splashes, the same in both looks.
constexpr ImU32 kSignInFill = IM_COL32(0x0B, 0x0A, 0x14, 0xFF);

// Over the editor the developer chip keeps this far above the view bar.
constexpr float kChipAboveViewBar = 8;

constexpr double kLoadingRepaint = 0.05;
constexpr double kSplashRepaint = 0.1;
constexpr double kNoticeRepaint = 0.25;
constexpr double kUnsavedRepaint = 1.2;

constexpr std::string_view kOpeningMaps = "Opening your maps…";

constexpr std::string_view kViewerToast = "You can view this map but not change it. Ask its owner for edit access.";

using toolkit::widget::FullWindow;

// A standard spinner: three quarters of a ring turning once a second.
void spinner(toolkit::Context& ctx, ImVec2 centre, ImU32 color) {
  constexpr float kRadius = 14;
  const float start = static_cast<float>(std::fmod(ctx.time(), 1.0)) * 2 * std::numbers::pi_v<float>;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  painter.PathArcTo(centre, kRadius, start, start + 1.5f * std::numbers::pi_v<float>, 32);
  painter.PathStroke(color, 0, 3);
}

// The "Developer mode" chip, taking no input, painted with `painter`: at the bottom
// centre, except over the map editor, whose keyboard hint runs along the bottom; there it
// stands above the view bar (`view_bar`), right-aligned with it. Over the editor it is
// part of the canvas's chrome, painted with the canvas under every panel, menu and the
// lightbox (a tool's panel may stand where it is); on home it is painted over everything.
void developer_chip(toolkit::Context& ctx, const Palette& palette, ImDrawList& painter,
                    std::optional<toolkit::Rect> view_bar) {
  toolkit::text::TextFormat format;
  format.size = 11;
  format.color = palette.dim;
  const toolkit::text::GalleyPtr galley = ctx.text().layout("Developer mode", format);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 margin{8, 3};
  const ImVec2 size{galley->size().x + 2 * margin.x, galley->size().y + 2 * margin.y};
  ImVec2 min{std::round((display.x - size.x) / 2), display.y - 6 - size.y};
  if (view_bar) min = {std::round(view_bar->max.x - size.x), std::round(view_bar->min.y - kChipAboveViewBar - size.y)};
  const ImVec2 max{min.x + size.x, min.y + size.y};
  painter.AddRectFilled(min, max, palette::at(palette.faint, 0.92f), 10);
  painter.AddRect(min, max, palette.border, 10, 0, 1);
  ctx.text().paint(painter, {min.x + margin.x, min.y + margin.y}, *galley, palette.dim);
  ctx.a11y().add({.id = ImGui::GetID("##developer-chip"), .role = toolkit::a11y_recorder::Role::Label,
                  .name = "Developer mode", .rect = {min, max}});
}

}  // namespace

// [SECTION] The frame

void VornalithApp::ui(toolkit::Context& ctx) {
  // Theme.
  const Palette palette = Palette::of(dark);
  if (theme_dark != dark) {
    theme::apply_style(palette, ImGui::GetStyle());
    theme_dark = dark;
  }

  ui_ = &ctx;

  // Another copy owns the library: nothing else of the app runs.
  if (in_use) {
    ctx.set_window_title(std::string(kProductName));
    in_use_screen(ctx, palette);
    return;
  }

  // A map's Markdown that home had written on a worker reaches the clipboard whatever
  // screen shows now (a map opened from outside, the sign-in card after a lost session);
  // home's own frame takes it too.
  home.land_markdown(ctx);

  // Clocks.
  const UnixSeconds now = clock_();
  const bool saved = !unsaved_since;

  // Versions the book's worker stored since the last frame are recorded now, whatever
  // screen shows: a version landing while home shows gets its index on disk at once.
  (void)versions->take_landed();

  // Title: the open map's, set before any step may end the frame; a map closed during
  // the frame shows in the title of the next.
  ctx.set_window_title(window_title(open_map()));

  // Loading hand-over: the maps that arrived. Until the first one has, the loading
  // screen; from then on home or the editor, filling in as the rest arrives.
  if (loading_step(ctx, palette)) return;

  // While the library loads the hub waits, and so do the steps that follow it: its
  // events may name maps whose records are not read yet (a shared map would be opened
  // as a second copy, a remote change find no map), and the session it keeps is the one
  // whose library is loading.
  if (!loading) {
    // Collaboration notes.
    {
      const auto link_of = [this]() -> std::optional<std::pair<std::optional<CloudLink>, std::uint64_t>> {
        if (const MindMap* map = open_map()) return std::pair(map->cloud, map->device);
        return std::nullopt;
      };
      const auto before = link_of();
      handle_notes(ctx, collab.tick(ctx, library, now));
      // A share, or a role the server changed, reaches the undo snapshots too: undoing must
      // neither unshare the map nor give back a role it no longer has.
      if (before && link_of() != before) carry_link();
    }

    // Namespace in step with the session (a session that ended by itself among the
    // rest), or with a switch that waited for the editor to land its change under way.
    std::optional<Namespace> next = switching_to_;
    if (Namespace wanted = wanted_namespace(); wanted != ns) next = std::move(wanted);
    if (next) {
      switch_namespace(std::move(*next), ctx);
      ctx.request_repaint();
      if (loading_step(ctx, palette)) return;
    }

    // Focus.
    const bool has_focus = ctx.input().focused;
    if (has_focus && !focused) collab.cloud.check_verified();
    focused = has_focus;

    // Sign-in screens; not while the editor lands its change before a switch: its frames
    // must go on for that.
    if (!developer && !switching_to_ && sign_in_screens(ctx)) return;
  }

  // Developer chip (over the editor, the editor step paints it with the canvas).
  if (developer && !screen.editor) developer_chip(ctx, palette, *ImGui::GetForegroundDrawList(), std::nullopt);

  // Screen.
  if (screen.editor) {
    if (!editor_step(ctx, palette, now, saved)) return;
  } else {
    home_step(ctx, palette, now);
  }

  // Tail.
  float notices_height = 0;
  if (!screen.editor) {
    collab.set_open(nullptr);
    notices_height = home::draw_notice(ctx, palette, notice);
    if (notice) ctx.request_repaint_after(kNoticeRepaint);
  }
  // Saving keeps failing: one notice over either screen until a save writes everything,
  // standing over home's own notice when there is one.
  if (save_failure) {
    std::optional<home::Notice> failing = home::notice(save_failure_notice(*save_failure, close_held), ctx.time());
    notices_height += home::draw_notice(ctx, palette, failing, notices_height);
  }
  // Maps still arriving: home says so until the last one is read.
  if (loading && !screen.editor) {
    std::optional<home::Notice> opening = home::notice(std::string(kOpeningMaps), ctx.time());
    home::draw_notice(ctx, palette, opening, notices_height);
  }
  if (unsaved_since) ctx.request_repaint_after(kUnsavedRepaint);
}

// Installs the maps a load read since the last frame. Returns true when the frame ends
// here, on the loading screen: no map has arrived yet.
bool VornalithApp::loading_step(toolkit::Context& ctx, const Palette& palette) {
  if (!loading) return false;
  take_loaded(ctx);
  if (!loading || load_delivered_) return false;
  if (developer) {
    FullWindow panel("##loading", palette.window);
    spinner(ctx, panel.rect().center(), palette.accent);
  } else {
    FullWindow panel("##loading", kSignInFill);
    vornalith::login::splash(ctx, kOpeningMaps);
  }
  ctx.request_repaint_after(kLoadingRepaint);
  return true;
}

std::string break_at_folders(toolkit::Context& ctx, std::string_view text, const toolkit::text::TextFormat& format,
                             float width) {
  const auto width_of = [&](std::string_view piece) {
    return ctx.text().layout(piece, format)->size().x;
  };
  std::string out, row;
  const auto put = [&](std::string_view piece) {
    // `piece` ends at a break opportunity (after a space or a "/").
    if (!row.empty() && width_of(row + std::string(piece)) > width) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out += row + "\n";
      row.clear();
    }
    row += piece;
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '/') {
      put(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  put(text.substr(start));
  return out + row;
}

// What a copy that found its library in use shows, on the sign-in screens' dark fill: the
// mark, the heading, why, and the button that quits (as closing the window does).
void VornalithApp::in_use_screen(toolkit::Context& ctx, const Palette&) {
  namespace look = login::look;
  FullWindow panel("##in-use", kSignInFill);
  const toolkit::Rect area = panel.rect();
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  const float cx = area.center().x;
  const float width = std::min(area.width() - 48, 460.0f);
  const float top = area.center().y - 130;
  theme::paint_logo(painter, {cx - 40, top}, {cx + 40, top + 66});
  // Held by another copy, or no lock to be had at all: each says its own why.
  const std::string heading_text(lock_problem.empty() ? kInUseHeading : kUnlockableHeading);
  const std::string line_text = lock_problem.empty() ? std::string(kInUseLine) : unlockable_line(lock_problem);
  const auto heading = look::galley(ctx, heading_text, look::fmt(19, true), width);
  const ImVec2 heading_at{cx - heading->size().x / 2, top + 94};
  look::paint_text(ctx, painter, heading_at, *heading, look::kText);
  // Each wrapped line centred, as the heading above it is.
  const auto line = ctx.text().layout(break_at_folders(ctx, line_text, look::fmt(14), width), look::fmt(14), width,
                                      toolkit::text::Align::Center);
  const ImVec2 line_at{cx - line->size().x / 2, heading_at.y + heading->size().y + 10};
  look::paint_text(ctx, painter, line_at, *line, look::kSecondary);
  ctx.a11y().add({.id = ImGui::GetID("##in-use-heading"), .role = toolkit::a11y_recorder::Role::Label,
                  .name = heading_text,
                  .rect = {heading_at, {heading_at.x + heading->size().x, heading_at.y + heading->size().y}}});
  ctx.a11y().add({.id = ImGui::GetID("##in-use-line"), .role = toolkit::a11y_recorder::Role::Label,
                  .name = line_text,
                  .rect = {line_at, {line_at.x + line->size().x, line_at.y + line->size().y}}});
  const float button_top = line_at.y + line->size().y + 28;
  const toolkit::Rect button{{cx - 60, button_top}, {cx + 60, button_top + 36}};
  toolkit::widget::Response quit = toolkit::widget::sense(ctx, ImGui::GetID("##in-use-quit"), button,
                                                          toolkit::widget::Sense::Click);
  painter.AddRectFilled(button.min, button.max, quit.hovered ? look::kControlHover : look::kControlFill, 8);
  painter.AddRect(button.min, button.max, look::kControlOutline, 8, 0, 1);
  look::paint_center(ctx, painter, button.center(), "Quit", look::fmt(14), look::kText);
  if (quit.hovered) ctx.set_cursor(toolkit::cursor::Shape::PointingHand);
  a11y::name(ctx, quit, toolkit::a11y_recorder::Role::Button, "Quit");
  if (quit.clicked) ctx.request_close();
}

std::string window_title(const MindMap* open) {
  // A window title shows a few dozen characters; a title of megabytes is not copied
  // whole in every frame.
  constexpr std::size_t kTitleBytes = 200;
  if (!open) return std::string(kProductName);
  std::string_view shown = open->title;
  if (shown.size() > kTitleBytes) {
    std::size_t cut = kTitleBytes;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut);
  }
  if (unicode::trim(shown).empty()) return std::string(kProductName);
  std::string title(shown);
  if (shown.size() < open->title.size()) title += "\u2026";
  std::replace_if(title.begin(), title.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return title + " \u2014 " + std::string(kProductName);
}

// [SECTION] Notes of the hub

void VornalithApp::handle_notes(toolkit::Context& ctx, std::vector<collab::Note> notes) {
  for (collab::Note& note : notes) {
    if (const auto* open_note = note.get<collab::Note::OpenMap>()) {
      mark_unsaved(ctx);
      // A chain that ends while another map is open leaves that one the way the user's
      // own ways out do: its editor takes it in its frame, after a paste on its way.
      open_from_outside(open_note->map);
    } else if (auto* toast = std::get_if<collab::Note::Toast>(&note.kind)) {
      notify(ctx, std::move(toast->text));
    } else if (auto* editor_notice = std::get_if<collab::Note::EditorNotice>(&note.kind)) {
      // Without an open map there is nobody to tell.
      if (!screen.editor) continue;
      screen.editor->toast(ctx, std::move(editor_notice->text), kEditorNoticeSeconds);
    } else if (const auto* change = note.get<collab::Note::RemoteChange>()) {
      // The hub has put the merged map into the library. The open map's undo and redo
      // snapshots take the remote edit too, so undoing one's own step keeps it.
      if (screen.editor && screen.editor->map_id() == change->map) {
        if (const MindMap* map = find_map(change->map)) screen.editor->apply_remote(change->patch, *map);
        mark_remote_edit(*screen.editor, *change, ctx.time());
      }
      mark_unsaved(ctx);
    }
  }
}

// [SECTION] Namespace and sign-in screens

Namespace VornalithApp::wanted_namespace() const {
  if (developer) return Namespace::developer();
  if (collab.cloud.auth) return Namespace::user(collab.cloud.auth->session.uid);
  return Namespace::none();
}

// Returns true when a sign-in screen took the frame.
bool VornalithApp::sign_in_screens(toolkit::Context& ctx) {
  const cloud::Cloud& client = collab.cloud;
  if (client.restoring()) {
    // The keychain read of the stored session runs; its worker wakes the frame when done.
    // It is the first part of signing in, so it shows "Signing you in…" and shares that
    // splash's 3 s: the deadline armed here is the one the token refresh below keeps. A
    // keychain slower than that gives way to the sign-in card (a session it still brings
    // replaces the card); it never holds the window on the splash.
    if (!signing_in_until) signing_in_until = ctx.time() + kSigningInSplashSeconds;
    if (ctx.time() < *signing_in_until) {
      FullWindow panel("##signing-in", kSignInFill);
      vornalith::login::splash(ctx, "Signing you in…");
      ctx.request_repaint_after(std::min(kSplashRepaint, *signing_in_until - ctx.time()));
      return true;
    }
  }
  if (!client.auth) {
    // Cleared only once nobody is signing in, so a slow keychain read does not start
    // the splash's 3 s again.
    if (!client.restoring()) signing_in_until.reset();
    FullWindow panel("##sign-in", kSignInFill);
    login.frame(ctx, collab, collab.waiting.has_value());
    return true;
  }
  // Signed in: the typed password has done its work and must not stay in memory for the
  // whole session.
  if (!login.password.empty()) login.wipe_password(ctx);
  const bool refreshing = client.auth->id_token.empty() && (client.refreshing || client.refresh_retry);
  if (refreshing) {
    if (!signing_in_until) signing_in_until = ctx.time() + kSigningInSplashSeconds;
    if (ctx.time() < *signing_in_until) {
      FullWindow panel("##signing-in", kSignInFill);
      vornalith::login::splash(ctx, "Signing you in…");
      ctx.request_repaint_after(kSplashRepaint);
      return true;
    }
  }
  if (show_welcome) {
    LoginWelcome choice = LoginWelcome::NoChoice;
    {
      FullWindow panel("##welcome", kSignInFill);
      choice = login.welcome(ctx, collab.account().value_or(collab::Account{}), client.link_sent);
    }
    if (choice == LoginWelcome::NoChoice) return true;
    choose_welcome(ctx, choice == LoginWelcome::Blank ? WelcomeChoice::StartBlank : WelcomeChoice::StartWithExamples);
  }
  return false;
}

void VornalithApp::choose_welcome(toolkit::Context& ctx, WelcomeChoice choice) {
  show_welcome = false;
  (void)store.put("welcomed", std::string_view("1"));
  if (choice == WelcomeChoice::StartBlank) library = Library{};
  mark_unsaved(ctx);
  ctx.request_repaint();
}

// [SECTION] The editor step

namespace {

// The own presence record changed in this frame, after the cloud client's poll: its send
// is due at the end of the throttle window, and an idle window draws no frame of its own
// until then (the last move of a pointer would wait for the next heartbeat). Without an
// id token nothing is sent, and the token's arrival wakes the frame.
void wake_for_own_presence(toolkit::Context& ctx, const cloud::Cloud& client, const MindMap& map) {
  if (!map.cloud || !client.auth || client.auth->id_token.empty()) return;
  const auto f = client.follows.find(map.cloud->id);
  if (f == client.follows.end() || !f->second.dirty) return;
  ctx.request_repaint_after(std::max(f->second.presence_sent + cloud::kPresenceSendInterval - client.now(), 0.0));
}

}  // namespace

// Returns false when the frame ends here (the open map left the library).
bool VornalithApp::editor_step(toolkit::Context& ctx, const Palette& palette, UnixSeconds now, bool saved) {
  editor::Editor& editor = *screen.editor;
  MindMap* map = find_map(editor.map_id());
  if (!map) {
    // Removed under the editor (a remote removal): closed without a version; home shows
    // from the next frame.
    (void)leave_editor(WayOut::MapGone);
    ctx.request_repaint();
    return false;
  }
  // A version the user asked for is part of what "Saved" promises: listed at once, it
  // is kept only once its snapshot is stored.
  if (versions->asked_under_way(map->id)) saved = false;
  const std::uint64_t prefix = map->device;
  collab.set_open(map);
  if (map->device != prefix) carry_link();
  copy_peers(*map, editor);

  // A viewer's map must not change. The editor refuses a viewer's edits itself and
  // reports them; the copy is a safety net for a change that went around its edit
  // pattern, and costs a copy of the map only while a viewer has it open.
  std::optional<MindMap> net;
  if (editor::read_only(*map)) net = *map;

  editor::FrameResult result;
  {
    FullWindow panel("##editor", palette.window);
    result = options_.editor_frame
                 ? options_.editor_frame(editor, ctx, panel.rect(), *map, palette, saved, grid, versions.get(), &collab)
                 : editor.ui(ctx, panel.rect(), *map, palette, saved, grid, versions.get(), &collab);
    // In the editor's own window, after the canvas: the panels, menus and the lightbox
    // are windows of their own, drawn over it.
    if (developer) developer_chip(ctx, palette, *ImGui::GetWindowDrawList(), editor::toolbar::view_bar_rect());
  }

  if (net && *map != *net) {
    *map = std::move(*net);
    result.changed = false;
    if (result.action == editor::EditorAction::Changed) result.action = editor::EditorAction::None;
    result.refused = true;
  }
  net.reset();
  if (result.refused && ctx.time() - viewer_toast_at > kViewerToastInterval) {
    viewer_toast_at = ctx.time();
    editor.toast(ctx, std::string(kViewerToast));
  }

  publish_presence(*map, editor);
  wake_for_own_presence(ctx, collab.cloud, *map);
  auto_version(*map, now);
  dispatch(ctx, std::move(result), now);
  return true;
}

// An automatic version when the map was edited since its last one and that one is at
// least ten minutes old (or there is none). A change enters `changed` after this check,
// so a map's first version comes in the frame after its first change. The version is
// stored on the book's worker when it has one (a large map's snapshot takes seconds) and
// enters the stored list in the first frame that finds it stored, on any screen. While
// one is under way no other is started: the next comes when that one is ten minutes old.
void VornalithApp::auto_version(const MindMap& map, UnixSeconds now) {
  versions->load(map.id);
  if (!versions->changed.contains(map.id) || versions->under_way(map.id)) return;
  const std::optional<std::vector<Version>> list = versions->versions(map.id);
  const bool due = !list || list->empty() || now - list->front().created >= kVersionInterval;
  if (due) (void)versions->save_later(map, VersionKind::Auto, std::nullopt, now);
}

// What the editor asked. The frame's edit counts whatever the action: an edit in the
// frame that also goes home is stamped, versioned and saved like any other. A change
// made without an edit (the text being typed) is saved alike, and is nothing more.
void VornalithApp::dispatch(toolkit::Context& ctx, editor::FrameResult result, UnixSeconds now) {
  using Action = editor::EditorAction;
  const bool edited = result.changed || result.action == Action::Changed;
  if (edited) {
    if (MindMap* map = open_map()) {
      map->modified = now;
      versions->changed.insert(map->id);
      commit_shared_edit(*map);
    }
  }
  if (edited || result.changed_unrecorded) mark_unsaved(ctx);
  switch (result.action.kind()) {
    case Action::None:
    case Action::Changed:
      break;
    case Action::CopyAsNewMap:
      if (std::unique_ptr<MindMap> copy = result.action.take_map()) add_copy_and_open(ctx, std::move(*copy));
      break;
    case Action::GoHome:
      go_home();
      break;
    case Action::OpenMap:
      open(result.action.open_id());
      break;
    case Action::ToggleDark:
      dark = !dark;
      break;
    case Action::ToggleGrid:
      grid = !grid;
      mark_unsaved(ctx);
      break;
    case Action::SignOut:
      // The editor goes first, with what it had under way landed in this namespace's map;
      // the namespace follows the session in the next frame.
      if (leave_editor(WayOut::SignOut, editor::EditorAction::SignOut)) collab.cloud.sign_out();
      break;
  }
}

// [SECTION] Collaboration around the editor

void VornalithApp::carry_link() {
  if (!screen.editor) return;
  if (const MindMap* map = find_map(screen.editor->map_id())) screen.editor->apply_remote(Patch{}, *map);
}

// A local edit of a linked map goes into its sync replica and, from there, to the others.
void VornalithApp::commit_shared_edit(const MindMap& map) { collab.commit_edit(map); }

void VornalithApp::copy_peers(const MindMap& map, editor::Editor& editor) {
  const std::string id = map.cloud ? map.cloud->id : std::string();
  const auto records = collab.peers.find(id);
  // A map shown anew takes its records whole, once; from then on only the records that
  // changed are copied, so a frame costs what changed since the last one, not everyone.
  if (editor.presence.peers_of != id) {
    editor.presence.peers_of = id;
    editor.set_peers(records != collab.peers.end() ? records->second : std::map<std::string, cloud::Peer>());
    collab.peers_changed.erase(id);
    return;
  }
  const auto changed = collab.peers_changed.find(id);
  if (changed == collab.peers_changed.end()) return;
  for (const std::string& key : changed->second) {
    const cloud::Peer* peer = nullptr;
    if (records != collab.peers.end())
      if (const auto it = records->second.find(key); it != records->second.end()) peer = &it->second;
    editor.set_peer(key, peer);
  }
  collab.peers_changed.erase(changed);
}

namespace {

// Moves smaller than this (map units) are jitter nobody needs to see.
constexpr float kPresenceJitter = 2.0f;

bool moved(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && std::abs(*a - *b) > kPresenceJitter;
}

}  // namespace

bool presence_changed(const cloud::Peer& old, const cloud::Peer& now) {
  if (!old.viewport || !now.viewport) return true;
  for (std::size_t i = 0; i < 4; ++i)
    if (std::abs((*old.viewport)[i] - (*now.viewport)[i]) > kPresenceJitter) return true;
  return moved(old.x, now.x) || moved(old.y, now.y) || old.selected != now.selected || old.editing != now.editing;
}

void VornalithApp::publish_presence(const MindMap& map, const editor::Editor& editor) {
  cloud::Cloud& client = collab.cloud;
  if (!map.cloud || !client.auth || collab.withdrawn(map.cloud->id)) return;
  // What others see is compared first, the texts filled in only for a record that goes
  // out: this runs in every editor frame.
  cloud::Peer own{.selected = editor.selection.primary,
                  .viewport = std::array<float, 4>{editor.view.visible.min.x, editor.view.visible.min.y,
                                                   editor.view.visible.width(), editor.view.visible.height()},
                  .device = collab.device};
  if (editor.view.pointer) {
    own.x = editor.view.pointer->x;
    own.y = editor.view.pointer->y;
  }
  if (editor.interaction.editing) own.editing = editor.interaction.editing->node;
  cloud::Follow& follow = client.follows[map.cloud->id];
  if (follow.own && !presence_changed(*follow.own, own)) return;
  const cloud::Session& session = client.auth->session;
  own.uid = session.uid;
  own.name = cloud::firestore::display_name(session);
  own.color = client.presence_color;
  follow.own = std::move(own);
  follow.dirty = true;
}

// [SECTION] The home step

void VornalithApp::home_step(toolkit::Context& ctx, const Palette& palette, UnixSeconds now) {
  const HomeHub hub{.collab = &collab, .invites = collab.invites, .shared = collab.map_list, .previews = &collab.previews};
  dispatch_home(ctx, home::frame(ctx, home, palette, library, hub, now));
}

void VornalithApp::dispatch_home(toolkit::Context& ctx, HomeAction action) {
  switch (action.kind) {
    case HomeAction::None:
      break;
    case HomeAction::OpenShared: {
      // Its local copy may be a record not read yet: opened once the load ends.
      if (loading) {
        shared_when_loaded_ = std::move(action.cloud_id);
        break;
      }
      // Also reached at the end of a load (`finish_load`), when a map may be open.
      if (const std::optional<std::uint64_t> local = collab.open_cloud(library.maps, action.cloud_id)) {
        open_from_outside(*local);
        break;
      }
      const bool token = collab.cloud.auth && !collab.cloud.auth->id_token.empty();
      if (!token) notify(ctx, std::string(home::shared_map_waits_notice(developer)));
      break;
    }
    case HomeAction::Open:
      // Opening changes nothing that is stored: marked unsaved, a map just opened would
      // show "Saving…" until the next save although nothing was edited. A map that home
      // just made (an import, a template, a new map) is not stored yet: it is written
      // by the next save, without waiting for some other change.
      if (!saver.last.contains(action.map)) mark_unsaved(ctx);
      open(action.map);
      break;
    case HomeAction::Changed:
      // A rename of a map shared as owner or editor goes into the shared document as
      // an editor change would.
      if (action.shared_edit)
        if (const MindMap* map = find_map(action.map)) commit_shared_edit(*map);
      mark_unsaved(ctx);
      break;
    case HomeAction::ToggleDark:
      dark = !dark;
      break;
  }
}

}  // namespace vornalith
