// The application object: one `VornalithApp` per process, created by the shell's
// app-creation step before the first frame and owned by the shell until the window
// closes. It owns the library of the current namespace (the authoritative copy of every
// map), the screen (home or the editor of one open map), the base store and the
// namespace store with their map saver and version book, the home screen's state and
// the collaboration hub with the cloud client.
//
// Each frame (`ui`, frame.cpp): theme, the hand-over of a finished namespace load,
// the hub's notes, the namespace in step with the session, focus, the sign-in screens
// outside developer mode, the developer chip, home or the editor, the notice overlay and
// the repaints that pending work needs. Saving (`save`, save.cpp) is called by the
// shell once a second has passed after a frame and at exit; map records are written on a
// worker. Namespaces, loading, opening and closing maps are in namespace.cpp; the one way
// out of the editor, which every close of a map goes through, in exit.cpp.
//
// Invariants: `library` holds each map id once; `screen.editor`, when set, names a map of
// `library` or is closed by the next frame, and is ended only by `leave_editor`;
// `unsaved_since` is set whenever the library,
// a flag, a version or a namespace left behind differs from what its store holds, and
// cleared only by a save that wrote all of it; while `loading` a save writes only maps
// that were read (a record not read yet is neither written nor deleted), and the hub does
// not run (its events may name maps not read yet); a namespace is either current or left
// behind, never both, so one store never has two savers.
// Threading: UI thread only; construction and every call happen there.
// Renames: `VornalithApp::namespace` is `VornalithApp::ns` (a C++ keyword).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cloud/cloud.hpp"
#include "app/collab/collab.hpp"
#include "app/editor/editor.hpp"
#include "app/home/home.hpp"
#include "app/login/login.hpp"
#include "app/palette.hpp"
#include "app/store/lock.hpp"
#include "app/store/store.hpp"
#include "app/store/writer.hpp"
#include "app/toolkit/app_state.hpp"
#include "app/toolkit/context.hpp"
#include "app/toolkit/shell.hpp"
#include "core/library.hpp"
#include "core/model.hpp"

namespace vornalith {

// [SECTION] Namespace

// Which library is current, and the key prefix of its store.
class Namespace {
 public:
  enum class Kind : std::uint8_t {
    None,       // signed out, not in developer mode: a fresh in-memory store
    Developer,  // developer mode: "dev/"
    User,       // a signed-in user: "u/{reduced user id}/"
  };

  [[nodiscard]] static Namespace none() { return Namespace(Kind::None, {}); }
  [[nodiscard]] static Namespace developer() { return Namespace(Kind::Developer, {}); }
  [[nodiscard]] static Namespace user(std::string uid) { return Namespace(Kind::User, std::move(uid)); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The user id as the session holds it; empty for the other kinds.
  [[nodiscard]] const std::string& uid() const { return uid_; }
  // The store prefix: "", "dev/" or "u/{}/" with the user id reduced (`reduce_uid`).
  [[nodiscard]] std::string prefix() const;

  // User namespaces are equal when their ids are equal byte for byte (before reduction).
  friend bool operator==(const Namespace&, const Namespace&) = default;

 private:
  Namespace(Kind kind, std::string uid) : kind_(kind), uid_(std::move(uid)) {}
  Kind kind_ = Kind::None;
  std::string uid_;
};

// A user id as one key segment: ASCII letters, digits and '-' stay; every other
// character ('_' and '.' among them, a non-ASCII character as a whole, a stray byte of a
// broken UTF-8 sequence alone) becomes '_'. Two ids may reduce to one text and then share
// a library.
[[nodiscard]] std::string reduce_uid(std::string_view uid);

// [SECTION] Start-up

// The home notice after a load found `count` map records it could not read, kept in
// `folder`: "1 map couldn't be read. It is kept in {folder}." or "{n} maps ... They are".
[[nodiscard]] std::string unreadable_notice(std::size_t count, std::string_view folder);

// The notice while saving keeps failing for `reason` (as the system words it); once a
// close was held for it, the notice says what a second close does.
[[nodiscard]] std::string save_failure_notice(std::string_view reason, bool close_held = false);

// What a second copy of the app started on a library in use tells the user, in its window
// and on standard error, before it quits without changing anything.
inline constexpr std::string_view kInUseHeading = "Vornalith is already running with this library.";
inline constexpr std::string_view kInUseLine =
    "Only one copy can use a library at a time. Switch to the one that is running, or quit it first.";
// What a copy tells when the library's folder takes writes but can't be locked (its lock
// file is a folder, say): running unlocked would let a second copy write beside it.
inline constexpr std::string_view kUnlockableHeading = "Vornalith can't open this library.";
// The line under that heading, with why the lock could not be made.
[[nodiscard]] std::string unlockable_line(std::string_view problem);
// `text` with a line break ("\n") before each word that would not fit on its row of
// `width` points, and inside a word too long for a row of its own after one of its "/":
// a store path then wraps at its folders instead of in the middle of a name. Spaces where
// it breaks are dropped.
[[nodiscard]] std::string break_at_folders(toolkit::Context& ctx, std::string_view text,
                                           const toolkit::text::TextFormat& format, float width);

// The text of the first starter map: the welcome outline.
[[nodiscard]] std::string_view welcome_outline();

// The two starter maps at `now`: the welcome map (id 1, favourite) and "Project plan"
// (one minute older); next_id 3.
[[nodiscard]] Library starter_library(UnixSeconds now);

// The product's name: the window's title while no map is open.
inline constexpr std::string_view kProductName = "Vornalith";

// The window's title: "{map title} — Vornalith" while a map is open (its line breaks and
// tabs as spaces, a title longer than 200 bytes cut with "…"), the product's name alone
// without one or for a blank title.
[[nodiscard]] std::string window_title(const MindMap* open);

// Whole Unix seconds of the system clock; 0 before 1970.
[[nodiscard]] UnixSeconds system_unix_seconds();

// The editor's frame as the app frame calls it (`Editor::ui` unless a test stands in).
using EditorFrame = std::function<editor::FrameResult(
    editor::Editor& editor, toolkit::Context& ctx, const toolkit::Rect& region, MindMap& map, const Palette& palette,
    bool saved, bool grid, store::VersionBook* versions, collab::Collab* collab)>;

// What tests may change about an application object; the defaults are the product's.
struct AppOptions {
  // Whether the cloud client may read the keychain; default: when app-state storage exists.
  std::optional<bool> keychain;
  cloud::CloudOptions cloud;
  // Wall clock in whole Unix seconds (`now` of each frame); default: the system clock.
  std::function<UnixSeconds()> clock;
  // Wall clock of the version book's ids; default: the system clock.
  store::WallClock version_clock;
  // Start reading the system's fonts on a worker thread.
  bool system_fonts = true;
  // The largest value the stores write and read back (a map record, a snapshot's text).
  std::size_t max_value = kMaxMapBytes;
  // The editor's frame; default: `editor::Editor::ui`.
  EditorFrame editor_frame;
  // Whether a namespace's maps are read on a worker while the window shows (the
  // executable's choice, `make_app`), or before the switch returns (tests that look at
  // the library right after a switch).
  bool load_on_worker = false;
  // Whether map records are serialised and written on a worker (the executable's choice),
  // or within the save (tests that look at the store right after a save).
  bool save_on_worker = false;
  // Called on the loading worker before each map record is read (tests hold it there).
  store::LoadJob::Hook before_record_read;
};

// [SECTION] The application object

// The first-run welcome choice of a new user.
enum class WelcomeChoice : std::uint8_t { StartWithExamples, StartBlank };

// A namespace switched away from before all of its library reached its store (a write
// failed): its store, map saver, version book and library as they were, so that nothing
// the user made is dropped. Every save writes it again until all of it is stored; a
// return to the namespace before then takes it back as it was.
struct LeftBehind {
  Namespace ns;
  store::Kv store;
  store::MapSaver saver;
  std::unique_ptr<store::VersionBook> versions;
  Library library;
  bool show_welcome = false;
  // The namespace folder stays this process's until all of it is written.
  std::optional<store::FolderLock> lock;
};

// The ways the open editor ends or gives its place to another editor. Each goes through
// `VornalithApp::leave_editor`, the one code that ends an editor: it lands every change
// under way and the open field's edit, and hands over every finished job's result (the
// clipboard's text included), before the editor goes. A new way out is a new value here,
// and the tests that walk `kWaysOut` ask for a case of it.
enum class WayOut : std::uint8_t {
  Close,            // the window closes: the last save
  Back,             // "Back to all maps"
  OpenMap,          // another map opened: from home, or by the hub's open chain
  VersionCopy,      // a version's copy added as a new map and opened
  SignOut,          // the user signs out from the editor
  NamespaceSwitch,  // the session's user changed: a session that ended by itself, another user
  MapGone,          // the open map left the library under the editor
};
inline constexpr std::array kWaysOut = {WayOut::Close,      WayOut::Back,    WayOut::OpenMap,
                                        WayOut::VersionCopy, WayOut::SignOut, WayOut::NamespaceSwitch,
                                        WayOut::MapGone};

// The open editor: anyone reads it (`->`, `*`, whether one is open); it is placed into an
// empty slot when a map opens and ended only by `VornalithApp::leave_editor` (exit.cpp,
// the one file that knows `EditorDoor`), so that no way out can go around what that
// function lands.
class EditorSlot {
 public:
  editor::Editor* operator->() const { return editor_.get(); }
  editor::Editor& operator*() const { return *editor_; }
  explicit operator bool() const { return editor_ != nullptr; }

 private:
  friend class EditorDoor;
  std::unique_ptr<editor::Editor> editor_;
};

// What the window shows: home (no map open; home or one of the sign-in screens) or the
// editor of one map.
struct Screen {
  EditorSlot editor;  // empty: home
};

// Whether the own presence record `fresh` differs from the one handed over before, `held`,
// by what others would see: a pointer or viewport moved by more than 2 map units, or a
// change of the selected or edited topic.
[[nodiscard]] bool presence_changed(const cloud::Peer& held, const cloud::Peer& fresh);

class VornalithApp {
 public:
  // Seconds after which an edited map gets its next automatic version.
  static constexpr UnixSeconds kVersionInterval = 600;
  // Seconds between two toasts of the viewer guard.
  static constexpr double kViewerToastInterval = 4.0;
  // Seconds an editor notice from the hub shows.
  static constexpr double kEditorNoticeSeconds = 2.0;
  // Seconds the "Signing you in…" splash may show.
  static constexpr double kSigningInSplashSeconds = 3.0;
  // The shell's auto-save interval in seconds.
  static constexpr double kAutoSaveInterval = 1.0;

  // Builds the application object (`VornalithApp::with_mode`): fonts, the system-font
  // loader, the flags and the legacy library from the app-state file, the base store,
  // the namespace store and its version book, the hub, then the namespace: developer,
  // whose maps are installed before this returns, or none until the keychain read
  // started here (outside developer mode) brings the stored session's user.
  [[nodiscard]] static std::unique_ptr<VornalithApp> with_mode(toolkit::shell::Creation& creation, bool developer,
                                                              AppOptions options = {});
  VornalithApp(const VornalithApp&) = delete;
  VornalithApp& operator=(const VornalithApp&) = delete;

  // [Shell interface]
  // One frame; call inside the context's frame (after begin_frame).
  void ui(toolkit::Context& ctx);
  // Writes what changed: replicas, maps, removed maps' records, versions, the flags. The
  // map records go to the writer's worker (executable) and a later save finds them
  // written; `last` (the save at exit) waits for them and writes what is left before it
  // returns.
  void save(toolkit::app_state::Store& storage, bool last = false);
  // What the shell's wait should wake for: a save now (records landed), one once the
  // interval has passed (changes not yet written), or none.
  [[nodiscard]] toolkit::shell::SaveWanted save_wanted() const;
  // At the close the last save ends the editor (`leave_editor(WayOut::Close)`): a topic's
  // text being typed is committed as Return would commit it (trimmed, one undo step, a
  // just-made topic left empty goes), and the change is stamped and shared like any edit;
  // a change under way lands too (a window gone from under the app does not wait for it
  // in frames: it is waited for there), and a copy's text reaches the clipboard.
  //
  // Whether a change the open map's editor has under way is not landed yet (a large
  // paste, a command on large branches, a file brought in: running, or ended and not yet
  // taken by a frame), or home's Markdown copy is still being written: a close goes on
  // painting frames until it has landed (see the shell's `App::input_under_way`), so that
  // a copy clicked before the close reaches the clipboard, whose owner hands it to a
  // clipboard manager at the exit.
  [[nodiscard]] bool input_under_way() const {
    return (screen.editor && screen.editor->work_under_way()) || home.markdown_copy != nullptr;
  }
  // Asked when the window is to close: true (once) when changes are unsaved because
  // saving keeps failing, so the window stays for the notice that says so; a second
  // close goes through.
  [[nodiscard]] bool hold_close();
  // The window's clear colour: the `window` colour of the current look.
  [[nodiscard]] std::array<float, 4> clear_color() const;

  // [Services]
  // Acts on the hub's notes, in list order.
  void handle_notes(toolkit::Context& ctx, std::vector<collab::Note> notes);
  // A message to the user: a toast of the open editor, else the home notice for 4 s.
  void notify(toolkit::Context& ctx, std::string text);
  // Sets `unsaved_since` to the UI time unless it is set.
  void mark_unsaved(const toolkit::Context& ctx);
  // Writes the maps that changed and deletes the records of maps that left the library,
  // in the current namespace and in every namespace left behind. True when all of it
  // reached the stores. With `wait` the records under way land first and the rest is
  // written before this returns; without, changed records are handed to the writer and
  // the result is false while any is on its way.
  [[nodiscard]] bool save_maps(bool wait = false);

  // [Namespaces and maps] (namespace.cpp)
  // Makes `next` the current library: ends the editor (`WayOut::NamespaceSwitch`), saves,
  // rebuilds the per-namespace state, moves unprefixed records (developer), reads and
  // installs the maps. While the editor lands a change under way the switch waits: the
  // editor's frames go on, and the frame asks again once it has gone.
  // When the save fails, the old namespace is left behind (`left_behind`) with what it
  // could not write; a namespace found there comes back as it was left instead of being
  // read from its store.
  void switch_namespace(Namespace next, toolkit::Context& ctx);
  // Installs the maps the namespace load read since the last call; once it read all,
  // ends it (`loading` false): reports unreadable records, adds the legacy library or the
  // starter maps, and opens a shared map asked for meanwhile.
  void take_loaded(toolkit::Context& ctx);
  // Opens a library map in a new editor; an unknown id does nothing. A map open before is
  // left as going home leaves it (`WayOut::OpenMap`): while it lands a change under way
  // the opening waits, and its editor takes it in a frame of its own (`Editor::leave`).
  void open(std::uint64_t map_id);
  // Opens a library map asked from outside the editor's frames (a shared map whose
  // opening ended: the hub's note, or the end of a load) as `open` does. An unknown id,
  // or the map already open, changes nothing.
  void open_from_outside(std::uint64_t map_id);
  // Ends the editor (`WayOut::Back`), or asks it to end once its change under way landed.
  void go_home();
  // The one way out of the open editor, whatever ends or replaces it (`why`): the open
  // field's edit is committed, every change under way lands in the map and every
  // finished job's result is handed over (a copy's text to the clipboard), the map gets
  // its automatic version when edited since its last one (not at the close), and the
  // editor goes. True when it went (or none was open). While a change is still under way
  // (a worker running, a paste's text being read) nothing ends: the editor keeps `then`
  // as its way out, held until the change landed in its own frames, and the frame that
  // lands it hands `then` back to `dispatch`, which comes here again. The close does not
  // wait here: the shell has painted frames while `input_under_way`, and a window gone
  // from under the app has no frames, so what is left lands in place.
  bool leave_editor(WayOut why, editor::EditorAction then = editor::EditorAction::GoHome);
  // Appends a map as a new, unshared copy with a fresh id and opens it.
  void add_copy_and_open(toolkit::Context& ctx, MindMap map);
  // Carries out the welcome choice: "welcomed" is written, "Start blank" empties the
  // library (the starter maps' records go at the next save).
  void choose_welcome(toolkit::Context& ctx, WelcomeChoice choice);

  // Another running copy of the app owns `lock`'s folder (the store, or a namespace folder
  // in it), or the folder takes writes but no lock: from now on this one shows only that,
  // writes nothing, and quits when asked.
  void lock_out(const store::FolderLock& lock);

  // The open map, or null.
  [[nodiscard]] MindMap* open_map();
  [[nodiscard]] MindMap* find_map(std::uint64_t id);

  // [State] Named as the rest of the application reads it.
  Library library;
  Screen screen;
  HomeState home;
  LoginState login;
  store::Kv base;
  Namespace ns = Namespace::none();
  store::Kv store;
  store::MapSaver saver;
  std::unique_ptr<store::VersionBook> versions;
  std::vector<LeftBehind> left_behind;         // at most one per namespace
  std::optional<Library> legacy;
  collab::Collab collab;
  std::optional<home::Notice> notice;  // the home notice
  // Why the last save failed; set while saving keeps failing, cleared by a save that
  // wrote everything. A notice over either screen says so meanwhile.
  std::optional<std::string> save_failure;
  // Where the store keeps its files on disk; none for a store in memory.
  std::optional<std::filesystem::path> store_folder;
  // This process's locks on the store folder (for its whole life) and on the current
  // namespace's folder; none for a store in memory.
  std::optional<store::FolderLock> store_lock;
  std::optional<store::FolderLock> namespace_lock;
  // The folder another running copy owns, once this one found it locked: the frame then
  // shows only that and nothing is saved.
  std::optional<std::filesystem::path> in_use;
  // Why that folder could not be locked, when no other copy holds it; empty when one does.
  std::string lock_problem;
  // The window was held open once because its changes could not be written.
  bool close_held = false;
  bool welcomed = false;                     // the namespace holds "welcomed"
  std::optional<double> unsaved_since;
  std::optional<double> signing_in_until;
  double viewer_toast_at = -std::numeric_limits<double>::infinity();
  bool dark = false;
  bool grid = true;
  bool developer = false;
  bool loading = false;
  bool legacy_taken = false;
  bool show_welcome = false;
  bool focused = true;
  std::optional<bool> theme_dark;

 private:
  VornalithApp(collab::Collab hub, store::Kv base_store, AppOptions options);

  // Frame steps (frame.cpp).
  // The screen of a copy that found its library in use, with the button that quits.
  void in_use_screen(toolkit::Context& ctx, const Palette& palette);
  [[nodiscard]] bool loading_step(toolkit::Context& ctx, const Palette& palette);
  [[nodiscard]] Namespace wanted_namespace() const;
  [[nodiscard]] bool sign_in_screens(toolkit::Context& ctx);
  [[nodiscard]] bool editor_step(toolkit::Context& ctx, const Palette& palette, UnixSeconds now, bool saved);
  void home_step(toolkit::Context& ctx, const Palette& palette, UnixSeconds now);
  void dispatch(toolkit::Context& ctx, editor::FrameResult result, UnixSeconds now);
  void dispatch_home(toolkit::Context& ctx, HomeAction action);
  void auto_version(const MindMap& map, UnixSeconds now);
  void commit_shared_edit(const MindMap& map);
  // Gives the open editor's undo and redo snapshots the live map's cloud link and id prefix.
  void carry_link();
  // Hands the open map's presence records to the editor (none when it is not followed).
  void copy_peers(const MindMap& map, editor::Editor& editor);
  // Replaces the own presence record of the open linked map when what others see of it
  // changed by more than the jitter threshold.
  void publish_presence(const MindMap& map, const editor::Editor& editor);
  // The glows of topics another participant added and the traces of those they removed,
  // for a remote change of the map open in `editor` (at UI time `now`).
  void mark_remote_edit(editor::Editor& editor, const collab::Note::RemoteChange& change, double now);

  // The way out (exit.cpp): lands what the open editor has under way and the open
  // field's edit into `map`, and marks the map changed as a frame's edit would.
  void land_open_changes(editor::Editor& editor, MindMap& map);
  // A new editor of `map_id` in the empty slot.
  void place_editor(std::uint64_t map_id, NodeId root);
  // The UI context the app was made for, which outlives it: the way out hands a copy's
  // text to its clipboard outside a frame too (the last save).
  toolkit::Context* ui_ = nullptr;
  // A namespace switch asked while the editor lands a change under way: the frame asks
  // for it again once the editor has gone.
  std::optional<Namespace> switching_to_;

  // Namespace steps (namespace.cpp).
  void namespace_load(toolkit::Context& ctx);
  void finish_load(toolkit::Context& ctx);
  // The namespace load under way (while `loading`), what it found so far, and whether it
  // delivered a map yet (home shows from then on; the loading screen before).
  std::unique_ptr<store::LoadJob> load_job_;
  store::Loaded load_found_;
  bool load_delivered_ = false;
  // A map shared with the user that home asked to open while the library was loading:
  // its local copy may not be read yet, so it opens when the load ends.
  std::optional<std::string> shared_when_loaded_;
  [[nodiscard]] bool take_back(toolkit::Context& ctx);
  // Saving (save.cpp): the current namespace's library; the namespaces left behind,
  // each dropped once it is stored. True when all of it reached the store.
  [[nodiscard]] bool save_namespace(bool wait = true);
  // The current namespace's record writer, made on first use (see `save_on_worker`).
  [[nodiscard]] store::MapWriter& writer();
  // Dropped at a namespace switch, once nothing of it is under way.
  std::unique_ptr<store::MapWriter> writer_;
  // Shared by the record writer and the version worker: versions give way to records.
  std::shared_ptr<store::RecordsFirst> records_first_ = std::make_shared<store::RecordsFirst>();
  // Wakes the frame when a save changed what the window shows, and when records landed.
  toolkit::RepaintHandle repaint_;
  [[nodiscard]] bool save_left_behind();
  // Frees the last written copies of maps that left the library (`SaveResult::released`):
  // on a worker of its own when they hold more than `editor::kBranchAtOnceTopics` topics,
  // else here.
  void free_released(std::vector<MindMap> maps);
  // The workers freeing such copies: forgotten once ended, joined when the app goes.
  std::vector<std::unique_ptr<toolkit::Job<bool>>> freeing_;
  void install_starters(toolkit::Context& ctx, Library starters);
  void take_legacy(toolkit::Context& ctx);
  void report_load(toolkit::Context& ctx, const store::Loaded& found);
  void note_save(bool complete);
  // Why the last write of a save failed (the store's words).
  std::string last_save_error;
  [[nodiscard]] std::unique_ptr<store::VersionBook> make_version_book(const store::Kv& kv) const;

  // The maps a namespace load delivered, whose blobs the next save collects, and the
  // records it read (so collection does not read them again).
  std::vector<std::uint64_t> garbage_of;
  store::KnownRecords garbage_known;
  // The collection of the current namespace's unused blobs (save.cpp): started by a save
  // once nothing is on its way, on a worker when the store is on disk, taken by a later
  // save. `sweep_started_` once its first step, the book's sweep, was handed over.
  void collect_garbage(bool wait);
  void finish_collection(store::Collection collected);
  std::unique_ptr<store::Collector> collector_;
  bool sweep_started_ = false;
  // Ids the legacy library's maps took in the library; its key leaves the app-state file
  // once a save has written all of them.
  std::vector<std::uint64_t> legacy_ids;
  bool collect_pending = false;

  AppOptions options_;
  std::function<UnixSeconds()> clock_;
};

// The shell's app-creation step: developer mode from the environment and arguments, the
// application object, and the shell interface around it. At exit `*found_in_use` (when
// given) tells whether the app quit because another copy owns its library.
[[nodiscard]] toolkit::shell::App make_app(toolkit::shell::Creation& creation, bool* found_in_use = nullptr);

}  // namespace vornalith
