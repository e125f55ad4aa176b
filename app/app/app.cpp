// Construction of the application object, the shell's app-creation step, and the small
// services every part of the frame uses (notify, the unsaved mark, the clear colour).
// Threading: UI thread only.
#include "app/app/app.hpp"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/cloud/config.hpp"
#include "app/platform/platform.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/text.hpp"
#include "core/legacy.hpp"

namespace vornalith {

namespace {

// Keys of the shell's app-state file.
constexpr std::string_view kDarkKey = "vornalith-dark";
constexpr std::string_view kGridKey = "vornalith-grid";
constexpr std::string_view kLegacyKey = "vornalith-library";

// A boolean value of the app-state file; none when absent or not a boolean.
std::optional<bool> read_flag(const toolkit::app_state::Store& storage, std::string_view key) {
  const std::optional<std::string> text = storage.get(key);
  if (!text) return std::nullopt;
  const legacy::Result<legacy::Value> value = legacy::parse(*text);
  if (!value) return std::nullopt;
  const legacy::Result<bool> flag = legacy::read_bool(*value);
  if (!flag) return std::nullopt;
  return *flag;
}

// The library older builds kept in the app-state file; none when absent or unreadable
// (it is then left in the file untouched).
std::optional<Library> read_legacy(const toolkit::app_state::Store& storage) {
  const std::optional<std::string> text = storage.get(kLegacyKey);
  if (!text) return std::nullopt;
  legacy::Result<legacy::Value> value = legacy::parse(*text);
  if (!value) return std::nullopt;
  legacy::Result<Library> library = Library::from_legacy(*value);
  if (!library) return std::nullopt;
  return std::move(library).value();
}

}  // namespace

UnixSeconds system_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<UnixSeconds>(secs);
}

VornalithApp::VornalithApp(collab::Collab hub, store::Kv base_store, AppOptions options)
    : base(std::move(base_store)),
      store(store::Kv::with(store::Backend::Memory{}, base.max_value())),
      collab(std::move(hub)),
      options_(std::move(options)) {
  clock_ = options_.clock ? options_.clock : std::function<UnixSeconds()>(system_unix_seconds);
  versions = make_version_book(store);
  collab.switch_store(store);
}

std::unique_ptr<store::VersionBook> VornalithApp::make_version_book(const store::Kv& kv) const {
  auto book = options_.version_clock ? std::make_unique<store::VersionBook>(kv, options_.version_clock)
                                     : std::make_unique<store::VersionBook>(kv);
  // Automatic versions are stored on a worker, through a handle of its own, as the map
  // records are; a store in memory (a handle that can't cross threads) stores them here.
  if (options_.save_on_worker && store_folder && ns.kind() != Namespace::Kind::None)
    book->use_worker(store::Kv::with(store::Backend::Dir{*store_folder}, kv.max_value()).namespaced(kv.prefix()),
                     [repaint = repaint_] { repaint.request(); }, records_first_);
  return book;
}

std::unique_ptr<VornalithApp> VornalithApp::with_mode(toolkit::shell::Creation& creation, bool developer_mode,
                                                      AppOptions options) {
  // Before this process writes anything: temporary files older than this are leftovers
  // of writes that were killed.
  const auto started = std::chrono::system_clock::now();
  toolkit::Context& ctx = creation.ui;
  // Fonts and families; the atlas is rebuilt only when they differ from what is there.
  toolkit::fonts::Definitions definitions = toolkit::fonts::app_definitions();
  if (ctx.font_generation() == 0 || ctx.text().definitions() != definitions) ctx.install_fonts(std::move(definitions));
  if (options.system_fonts) ctx.start_system_font_loader(toolkit::text::system_language());

  // The store folder is this process's before anything in it is read or written: a second
  // copy started on it writes nothing at all (not even the removal of temporary files,
  // which may be the first copy's writes under way), and only says so.
  std::optional<std::filesystem::path> folder;
  if (creation.storage && creation.storage_dir) folder = *creation.storage_dir / "store";
  std::optional<store::FolderLock> lock;
  if (folder) {
    lock = store::FolderLock::take(*folder);
    if (lock->state() == store::FolderLock::State::Unwritable)
      spdlog::warn("store: the library can't be written, so it runs without a lock: {}", lock->problem());
  }
  const bool in_use =
      lock && (lock->held_elsewhere() || lock->state() == store::FolderLock::State::Unusable);

  // The flags and the legacy library; the base store.
  bool dark_flag = false;
  bool grid_flag = true;
  std::optional<Library> legacy_library;
  std::optional<store::Kv> base_store;
  if (creation.storage) {
    legacy_library = read_legacy(*creation.storage);
    dark_flag = read_flag(*creation.storage, kDarkKey).value_or(false);
    grid_flag = read_flag(*creation.storage, kGridKey).value_or(true);
    if (folder && !in_use) base_store = store::Kv::with(store::Backend::Dir{*folder}, options.max_value);
  }
  if (!base_store) base_store = store::Kv::with(store::Backend::Memory{}, options.max_value);
  if (const std::size_t removed = base_store->remove_stale_temporaries(started))
    spdlog::info("store: removed {} temporary files left by interrupted writes", removed);

  // The hub: the device record, then the cloud client, which reads the stored session off
  // the UI thread; developer mode does not read it at all, nor does a copy that found its
  // library in use.
  const bool keychain = !in_use && options.keychain.value_or(creation.storage != nullptr);
  if (developer_mode || in_use) options.cloud.restore_session = false;
  // The browser sign-in opens the provider's page with the desktop's link opener.
  if (!options.cloud.open_browser)
    options.cloud.open_browser = [&services = ctx.services()](std::string_view url) {
      return platform::open_link(services, url);
    };
  collab::Collab hub = collab::Collab::create(*base_store, keychain, options.cloud);

  std::unique_ptr<VornalithApp> app(new VornalithApp(std::move(hub), *base_store, std::move(options)));
  app->repaint_ = ctx.repaint_handle();
  app->ui_ = &ctx;
  app->legacy = std::move(legacy_library);
  app->dark = dark_flag;
  app->grid = grid_flag;
  app->developer = developer_mode;
  if (in_use) {
    app->lock_out(*lock);
    return app;
  }
  app->store_folder = folder;
  if (lock && lock->taken()) app->store_lock = std::move(lock);

  // A stored session arrives with a later frame (the splash shows until the keychain read
  // is done), and the namespace follows it there.
  if (developer_mode) app->switch_namespace(Namespace::developer(), ctx);
  return app;
}

void VornalithApp::lock_out(const store::FolderLock& lock) {
  if (in_use) return;
  in_use = lock.folder();
  if (!lock.held_elsewhere()) lock_problem = lock.problem();
  // Found at the start, or at a namespace switch, which has ended the editor first.
  assert(!screen.editor);
  if (lock_problem.empty()) {
    // "Vornalith is already running with this library (folder); this copy ..."
    const std::string heading(kInUseHeading.substr(0, kInUseHeading.size() - 1));
    std::fprintf(stderr, "vornalith: %s (%s); this copy quits without changing it.\n", heading.c_str(),
                 lock.folder().c_str());
  } else {
    std::fprintf(stderr, "vornalith: %s %s\n", std::string(kUnlockableHeading).c_str(),
                 unlockable_line(lock_problem).c_str());
  }
  std::fflush(stderr);
}

std::string unlockable_line(std::string_view problem) {
  return "It can't be locked against a second copy of Vornalith (" + std::string(problem) +
         "), so this copy quits without changing it.";
}

std::array<float, 4> VornalithApp::clear_color() const { return theme::clear_color(dark); }

void VornalithApp::mark_unsaved(const toolkit::Context& ctx) {
  if (!unsaved_since) unsaved_since = ctx.time();
}

void VornalithApp::notify(toolkit::Context& ctx, std::string text) {
  if (screen.editor)
    screen.editor->toast(ctx, std::move(text));
  else
    notice = home::notice(std::move(text), ctx.time());
}

MindMap* VornalithApp::find_map(std::uint64_t id) {
  for (MindMap& map : library.maps)
    if (map.id == id) return &map;
  return nullptr;
}

MindMap* VornalithApp::open_map() { return screen.editor ? find_map(screen.editor->map_id()) : nullptr; }

toolkit::shell::App make_app(toolkit::shell::Creation& creation, bool* found_in_use) {
  // The window shows at once: the library is read on a worker and fills home as it comes.
  AppOptions options;
  options.load_on_worker = true;
  options.save_on_worker = true;
  std::shared_ptr<VornalithApp> app =
      VornalithApp::with_mode(creation, cloud::config::detect_developer_mode(), std::move(options));
  return toolkit::shell::App{
      .frame = [app](toolkit::Context& ctx) { app->ui(ctx); },
      .save = [app](toolkit::app_state::Store& storage) { app->save(storage); },
      .last_save = [app](toolkit::app_state::Store& storage) { app->save(storage, true); },
      .save_wanted = [app] { return app->save_wanted(); },
      .on_exit =
          [app, found_in_use] {
            // After the last save: a shared map still open is left as going home leaves it.
            app->collab.leave_at_exit();
            if (found_in_use) *found_in_use = app->in_use.has_value();
          },
      .auto_save_interval = VornalithApp::kAutoSaveInterval,
      .clear_color = [app] { return app->clear_color(); },
      // An import under way ends first: stopped, or added when already built, so that
      // the exit save writes it.
      // A large paste being built is the user's input: the close lands it first.
      .input_under_way = [app] { return app->input_under_way(); },
      .hold_close =
          [app] {
            (void)app->home.end_import(app->library);
            return app->hold_close();
          },
  };
}

}  // namespace vornalith
