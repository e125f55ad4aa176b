// The home screen: what the window shows while no map is open. A fixed sidebar on the
// left (brand, the five sections with their counts, the theme switch, the account or
// sign-in block) and a central panel with one scroll area (top bar, hero, templates,
// the gallery of the section's maps or the maps shared with the user), and the short
// home notice at the bottom of the window.
//
// The app object owns one `HomeState` for its whole life and calls `home::frame` in each
// frame without an open map; the frame hands back one `HomeAction`, the last request
// written in that frame, which the app carries out (open a map, note an unsaved library,
// open a shared map, flip the theme). After acting on it the app draws its home notice
// with `home::draw_notice`.
//
// Invariants: nothing here keeps a copy of a map; every piece reads the library as it is
// when drawn, so a map removed earlier in the frame (empty trash, a menu) draws nothing.
// The favourite flag and empty trash are the only library edits of the gallery; both
// write `HomeAction::Changed`.
// Threading: UI thread only, inside a frame of the UI context; the exceptions are the
// import's build (`ImportJob`), which reads its own copy of the text on a worker, and a
// large map's Markdown copy (`HomeState::markdown_copy`), written from a copy of the map
// on a worker.
#pragma once

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/cloud/records.hpp"
#include "app/collab/collab.hpp"
#include "app/palette.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/job.hpp"
#include "app/toolkit/repaint.hpp"
#include "app/toolkit/text.hpp"
#include "core/library.hpp"
#include "core/model.hpp"

namespace vornalith {

// [SECTION] Sections and the frame's request

// The section chosen in the sidebar, in sidebar order.
enum class HomeSection : std::uint8_t { Home = 0, AllMaps = 1, Favorites = 2, SharedWithMe = 3, Trash = 4 };

// What the home screen asks of the app after a frame. Each piece writes the frame's one
// slot; a later write replaces an earlier one, so the app acts on the last request.
struct HomeAction {
  enum Kind : std::uint8_t {
    None = 0,        // nothing for the app to do
    OpenShared = 1,  // open the shared map `cloud_id` (through the collaboration hub)
    Open = 2,        // open the library map `map`
    Changed = 3,     // the library changed (favourite, rename, trash, empty trash, ...)
    ToggleDark = 4,  // switch between the light and the dark look
  };

  Kind kind = None;
  std::uint64_t map = 0;  // Open: the library map id; Changed with `shared_edit`: the map
  std::string cloud_id;   // OpenShared: the cloud map id
  // Changed: the edit of `map` (a rename of a map linked to the cloud as owner or editor)
  // is also to be committed into its shared document, as an editor change is. Without
  // that, the next remote change would rebuild the old title from the document.
  bool shared_edit = false;

  HomeAction(Kind k = None) : kind(k) {}  // NOLINT: implicit, so a kind is an action
  [[nodiscard]] static HomeAction open(std::uint64_t id) {
    HomeAction a(Open);
    a.map = id;
    return a;
  }
  [[nodiscard]] static HomeAction open_shared(std::string id) {
    HomeAction a(OpenShared);
    a.cloud_id = std::move(id);
    return a;
  }

  [[nodiscard]] static HomeAction changed_shared(std::uint64_t id) {
    HomeAction a(Changed);
    a.map = id;
    a.shared_edit = true;
    return a;
  }

  friend bool operator==(const HomeAction& a, Kind k) { return a.kind == k; }
  friend bool operator==(const HomeAction&, const HomeAction&) = default;
};

// [SECTION] What home reads of the collaboration hub

// What home reads of the collaboration hub in one frame, and where it hands its
// requests. `collab` may be null (no hub: a test of the signed-out screen).
struct HomeHub {
  collab::Collab* collab = nullptr;
  std::span<const cloud::Invite> invites;    // received invitations, newest first
  std::span<const cloud::ListedMap> shared;  // the user's cloud map list
  // Read-only previews of invited maps by cloud map id; null when there are none.
  const std::map<std::string, MindMap>* previews = nullptr;
  // Drops a declined invitation from the list `invites` views, for a hub-less screen
  // (tests); with a hub, the hub drops it.
  std::function<void(const std::string&)> drop_invite;

  // The preview of the invited map `cloud_id`, or null.
  [[nodiscard]] const MindMap* preview(const std::string& cloud_id) const {
    if (!previews) return nullptr;
    const auto it = previews->find(cloud_id);
    return it == previews->end() ? nullptr : &it->second;
  }
  // Declines the invitation to `cloud_id`: the hub removes the user's invitation and its
  // pending record in the cloud (only while signed in) and drops it from its list at
  // once; without a hub, `drop_invite` drops it.
  void decline(const std::string& cloud_id) const;

  // The signed-in account; none when nobody is signed in.
  [[nodiscard]] std::optional<collab::Account> account() const {
    return collab ? collab->account() : std::nullopt;
  }
  // A user is signed in: the client holds a session (its id token may still be coming).
  [[nodiscard]] bool signed_in() const { return account().has_value(); }
  // The signed-in user's id token has arrived.
  [[nodiscard]] bool has_token() const {
    const std::optional<collab::Account> a = account();
    return a && !a->connecting;
  }
  // The client talks to the local emulators.
  [[nodiscard]] bool emulators() const { return collab && collab->emulators(); }
};

// [SECTION] Building an import

namespace home {

// What pasted import text gave: the new map's id, or the error line to show.
struct ImportOutcome {
  std::optional<std::uint64_t> id;
  std::string error;
};

// How far a build of import text got: lines of an outline read of the text's lines;
// `total` 0 while that is not known (native JSON is read in one go).
struct ImportProgress {
  std::size_t done = 0;
  std::size_t total = 0;
};

// What a build is handed besides its text: where it reports its progress, and whether it
// was told to stop. Shared between the UI thread and the worker; every member is atomic.
class ImportControl {
 public:
  // Records the progress; false once the build was told to stop.
  bool report(ImportProgress progress);
  [[nodiscard]] bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  void stop() { stop_.store(true, std::memory_order_relaxed); }
  [[nodiscard]] ImportProgress progress() const {
    return {done_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> total_{0};
};

// A map built from import text, not yet in any library: the map (repaired, its cloud
// link still as read), or the error line to show; neither when the build was stopped.
struct ImportBuilt {
  std::optional<MindMap> map;
  std::string error;
};

// The part of `import_text` that needs no library: reads the text into a map. Checks
// `control` as it goes (an outline every few thousand lines; native JSON before and
// after it is read) and gives neither map nor error once it was told to stop. Pure: runs
// on any thread.
[[nodiscard]] ImportBuilt build_import(std::string_view text, UnixSeconds now, ImportControl& control);

// The part of `import_text` on the library: adds a built map as an unshared copy under a
// new id; the error line when there is none (an empty one for a stopped build).
[[nodiscard]] ImportOutcome add_import(Library& library, ImportBuilt built);

// One build of import text on a worker thread that the UI owns. The worker takes the
// text by value and leaves its result in an inbox guarded by a mutex; the UI thread polls
// the progress, takes the result once it is there and adds it to the library itself.
// Destroying the job tells the worker to stop and waits for it.
class ImportJob {
 public:
  // The build the worker runs; `build_import` by default (tests put a slower one in).
  using Build = std::function<ImportBuilt(std::string_view text, UnixSeconds now, ImportControl& control)>;

  // Starts the worker on `text`; `repaint` is asked for a frame when the result is in.
  ImportJob(std::string text, UnixSeconds now, toolkit::RepaintHandle repaint, Build build = {});
  ~ImportJob();
  ImportJob(const ImportJob&) = delete;
  ImportJob& operator=(const ImportJob&) = delete;

  // Tells the build to stop at its next check; its result, when one comes, is dropped.
  void stop() { control_->stop(); }
  [[nodiscard]] bool stopped() const { return control_->stopped(); }
  [[nodiscard]] ImportProgress progress() const { return control_->progress(); }
  // The worker has ended (its result taken or not).
  [[nodiscard]] bool ended() const;
  // The result once the worker has ended, once; none before, after it was taken, and for
  // a build that was told to stop.
  [[nodiscard]] std::optional<ImportBuilt> take();
  // Waits until the worker has ended.
  void wait();

 private:
  struct Inbox {
    std::mutex mutex;
    std::optional<ImportBuilt> result;  // Guarded by mutex.
    bool ended = false;                 // Guarded by mutex.
  };
  std::shared_ptr<ImportControl> control_;
  std::shared_ptr<Inbox> inbox_;
  std::thread worker_;
};

}  // namespace home

// [SECTION] Home state

// A map whose title is being edited in place, and the edited text.
struct HomeRename {
  std::uint64_t map = 0;
  std::string text;
  friend bool operator==(const HomeRename&, const HomeRename&) = default;
};

// The home screen's state, owned by the app object; its defaults are what the
// application starts with. It is never stored, and it stays while a map is open, so home
// comes back as it was left.
struct HomeState {
  std::string search;                       // the gallery's search query
  std::string idea;                         // the hero's central-idea field
  std::string import_text;                  // the import dialog's text
  std::string link;                         // the pasted share link (Shared with me)
  std::string test_email;                   // the emulator test sign-in's e-mail
  std::optional<std::string> import_error;  // the import dialog's error line
  std::optional<HomeRename> rename;         // the title being edited in place
  bool grid = true;                         // cards (true) or list rows (false)
  bool templates_open = false;              // the template grid is shown
  bool import_open = false;                 // the import dialog is shown
  bool focus_rename = false;                // the rename field takes the focus once
  HomeSection section = HomeSection::Home;
  // The map being built from the import text on a worker, from the click on "Import"
  // until the UI thread adds it to the library (or the build is stopped and has ended);
  // none otherwise. Shared only so that the state stays copyable; copies share the job.
  std::shared_ptr<home::ImportJob> import_job;
  // The build an import runs on its worker; empty: `home::build_import` (tests put a
  // slower one in, to see the dialog while a build runs).
  home::ImportJob::Build import_build;
  // The Markdown of a large map being written on a worker for the clipboard, from the
  // click on "Copy as Markdown" until a frame puts it there; none otherwise. Shared only
  // so that the state stays copyable; copies share the job.
  std::shared_ptr<toolkit::Job<std::shared_ptr<const std::string>>> markdown_copy;
  // What writes a map's Markdown for the clipboard; empty: `library::to_markdown` (tests
  // hold the worker at a gate with it).
  std::function<std::string(const MindMap&)> markdown_write;

  // Ends an import under way for a window that closes: the build is told to stop and
  // waited for (an outline stops at its next check, within milliseconds; native JSON is
  // read to its end first); a map it had finished is still added to `library`, to be
  // saved by the exit save. True when a map was added.
  bool end_import(Library& library);

  // Puts the Markdown outline of `map` on the clipboard: in this frame for a map of up to
  // `home::kMarkdownAtOnceTopics` topics, else from a copy of the map on a worker, put
  // there by the frame that finds it written (`land_markdown`). A copy asked while
  // another is under way gives that one up: only the newest reaches the clipboard.
  void copy_markdown(toolkit::Context& ctx, const MindMap& map);
  // Once in every frame of either screen (a map may open from outside while a copy is
  // under way): puts a written copy on the clipboard; while one is still being written,
  // the input of the frames after this one waits (`Context::hold_input`), so that a paste
  // or a click after the copy comes after it.
  void land_markdown(toolkit::Context& ctx);

  // The pieces of the screen, each drawn into the current ImGui window. `now` is the
  // frame's wall clock in Unix seconds (0 before 1970).

  // The left panel's contents: brand, section rows, theme button, account or sign-in.
  void sidebar(toolkit::Context& ctx, const Palette& palette, const std::vector<MindMap>& maps, const HomeHub& hub,
               HomeAction& action);
  // The central panel's one scroll area, in its fixed order for the section.
  void ui(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub, Library& library, UnixSeconds now,
          HomeAction& action);
  // The gallery of Home, All maps, Favorites and Trash: header, then cards or rows.
  void gallery(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
               HomeAction& action);
  // One list row of the gallery, for a map of the library (which its menu may remove).
  void row(toolkit::Context& ctx, const Palette& palette, Library& library, MindMap& map, UnixSeconds now,
           HomeAction& action);

  // The account popup's contents; true when the popup is to close (the sign-out was
  // confirmed).
  [[nodiscard]] bool account(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub);
  // The emulator test sign-in row with its bottom-left corner at `bottom_left`; returns
  // the height it took (plus the gap above it), 0 when it drew nothing.
  float test_sign_in(toolkit::Context& ctx, const HomeHub& hub, ImVec2 bottom_left, float width);
  // The verification banner's contents: the reminder, "Resend" and "I've verified".
  void verify_banner(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub);
  // The row of "+  New map", "Browse templates" and "⬆  Import".
  void top_bar(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now, HomeAction& action);
  // The Home section's question, central-idea field and template chips.
  void hero(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now, HomeAction& action);
  // One card per starter template; a click adds its map and closes the grid.
  void templates(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
                 HomeAction& action);
  // The import dialog; returns true when it should close (Escape, or a click on its
  // backdrop), which the frame then does. The import text and error stay.
  [[nodiscard]] bool import_modal(toolkit::Context& ctx, const Palette& palette, Library& library, UnixSeconds now,
                                  HomeAction& action);
  // One map's "•••" menu button, placed from `right_edge` leftwards and centred on
  // `center_y`; returns the width it took. While the map is renamed the button's place
  // stays empty and the rename field stands in `title`, the place of the map's title.
  float map_menu(toolkit::Context& ctx, const Palette& palette, Library& library, std::uint64_t id, UnixSeconds now,
                 HomeAction& action, float right_edge, float center_y, const toolkit::Rect& title);
  // The received invitations as cards (Home form, or the smaller Shared with me form);
  // `now` dates them. Nothing at all without invitations.
  void invitations(toolkit::Context& ctx, const Palette& palette, UnixSeconds now, const HomeHub& hub,
                   bool home_form, HomeAction& action);
  // The Shared with me header row, and the paste-a-link row below it.
  void shared_header(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub);
  void link_row(toolkit::Context& ctx, const Palette& palette, const HomeHub& hub, HomeAction& action);
  // The maps shared with the user; reports whether it showed anything.
  bool shared_with_you(toolkit::Context& ctx, const Palette& palette, const Library& library, const HomeHub& hub,
                       bool home_form, HomeAction& action);
};

namespace home {

// The provider's name for the identity service's provider id; empty for e-mail and
// password accounts.
[[nodiscard]] std::string_view provider_label(std::string_view provider);
// "Signed in with {provider}", or "Signed in with email and password".
[[nodiscard]] std::string sign_in_method(std::string_view provider);

// [SECTION] The frame

// Width of the sidebar in points.
inline constexpr float kSidebarWidth = 236;

// Draws the home screen for one frame over the whole window: the sidebar, the central
// panel and, while it is open, the import dialog. Returns the frame's request, which the
// caller carries out before drawing the notice.
[[nodiscard]] HomeAction frame(toolkit::Context& ctx, HomeState& state, const Palette& palette, Library& library,
                               const HomeHub& hub, UnixSeconds now);

// [SECTION] The home notice

// What the app tells the user when a shared map asked for from home cannot open yet
// because nobody is signed in or the id token has not arrived (the hub keeps the id and
// opens the map after sign-in).
[[nodiscard]] std::string_view shared_map_waits_notice(bool developer_mode);

// A short message at the bottom of the window until the UI time `until`.
struct Notice {
  std::string text;
  double until = 0;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// Seconds a notice stays.
inline constexpr double kNoticeSeconds = 4.0;

// The notice of `text` set at UI time `now`.
[[nodiscard]] Notice notice(std::string text, double now);

// Drops the notice once the UI time is past its end; otherwise draws it at the bottom
// centre of the window, raised by `above` (so that a second notice can stand over the
// first). Returns the height it took with the gap to the next, 0 when nothing was drawn.
// Call at the end of each frame without an open map.
float draw_notice(toolkit::Context& ctx, const Palette& palette, std::optional<Notice>& notice, float above = 0);

// [SECTION] Gallery selection

// The gallery's title of a section ("Your maps", "All maps", "Favorites", "Trash"); empty
// for Shared with me, which has no gallery.
[[nodiscard]] std::string_view gallery_title(HomeSection section);

// The ids of the maps a gallery section shows for a search text, in the library's recent
// order: the search is trimmed and lower-cased and matched anywhere in the lower-cased
// title; Home with an empty search stops after `kHomeLimit` maps.
[[nodiscard]] std::vector<std::uint64_t> selection(const Library& library, HomeSection section,
                                                   std::string_view search);
inline constexpr std::size_t kHomeLimit = 12;

// The sidebar count of a section: none for Home, and for Shared with me without
// invitations.
[[nodiscard]] std::optional<std::size_t> section_count(const std::vector<MindMap>& maps, HomeSection section,
                                                       std::size_t invitations);

// [SECTION] Shared pieces

// The avatar's letter: the text's first character (grapheme cluster) upper-cased, "?"
// for an empty text.
[[nodiscard]] std::string initial(toolkit::Context& ctx, std::string_view text);

// Paints a round avatar: a disc of `color` with the text's first character, upper-cased,
// in white (the first character of "?" when the text is empty).
void avatar(toolkit::Context& ctx, ImDrawList& painter, std::string_view text, ImU32 color, ImVec2 centre,
            float radius);

// The age of a time `then` at `now` (both Unix seconds): "just now", "{} min ago",
// "{} h ago", "yesterday", "{} days ago", then "on {date}".
[[nodiscard]] std::string ago(UnixSeconds then, UnixSeconds now);

// Paints the pill of a role on a shared map ("Can edit" for "editor", "Can view" for
// any other) with its top-left corner at `top_left`.
void role_pill(toolkit::Context& ctx, ImDrawList& painter, const Palette& palette, std::string_view role,
               ImVec2 top_left);

// The cloud map id in a pasted share link: the run of ASCII letters and digits right
// after the first "cloud=", when it is at least 8 characters long and no longer than a
// database key may be (768).
[[nodiscard]] std::optional<std::string> link_id(std::string_view text);

// The colour text "#RRGGBB" of an invitation's sender: a hash of the sender text, so
// that one sender keeps one colour.
[[nodiscard]] std::string sender_color(std::string_view sender);

// The text shortened with "…" so that it fits `width` on one line in `format`; "…" when
// not even one character does.
[[nodiscard]] std::string fit(toolkit::Context& ctx, std::string_view text, const toolkit::text::TextFormat& format,
                              float width);

// [SECTION] New maps, import and the map menu (the library edits behind the controls)

// Adds the starter template's map under a new id (`Library::take_id`) and returns the id.
std::uint64_t add_template(Library& library, const library::Template& tmpl, UnixSeconds now);

// The leading space of the hero's chip row in a row `available` points wide: the chips
// are centred on an estimate of their width, never pushed left of the row's start.
[[nodiscard]] float chip_lead(float available);

// Reads pasted text as native map JSON (when it starts with "{" after white space) or as
// an outline, and adds the map: repaired, as an unshared copy under a new id. Nothing
// is added on failure. The whole import at once, on the caller's thread; the dialog
// builds on a worker (`ImportJob`) and only adds on the UI thread.
[[nodiscard]] ImportOutcome import_text(Library& library, std::string_view text, UnixSeconds now);

// Maps of up to this many topics are written as Markdown in the frame of the click (a few
// milliseconds at this size); larger ones on a worker. The editor's branch commands draw
// the line at the same count.
inline constexpr std::size_t kMarkdownAtOnceTopics = 10'000;

// Adds a copy of map `id` titled "{} (copy)", created and modified `now`, neither a
// favourite nor trashed, unshared. Returns its id; none when the map is not in the library.
std::optional<std::uint64_t> duplicate(Library& library, std::uint64_t id, UnixSeconds now);

// Ends a rename: the trimmed text becomes the title (and root text) of the map, which is
// stamped `now`. Returns what the app must do: `HomeAction::Changed` (with the shared-edit
// flag for a map linked as owner or editor), or None when the text is blank, the map is
// gone, or the map is linked as a viewer (a viewer's rename would go around the guard
// that keeps viewed maps unchanged).
[[nodiscard]] HomeAction commit_rename(Library& library, const HomeRename& rename, UnixSeconds now);

}  // namespace home
}  // namespace vornalith
