// Namespaces: which library is current, the switch between them, the load of a
// namespace's maps, the starter maps of an empty one, and opening and closing maps.
//
// A switch starts the load of the new namespace's maps (`store::LoadJob`): the records
// are read, parsed and repaired on a worker, and each frame installs what arrived, so the
// window shows at once whatever the library holds, and home fills in as maps arrive. With
// `AppOptions::load_on_worker` off the switch waits for the whole load and installs it
// before it returns. While the load runs, new maps take ids above every stored record's,
// saves write only maps already read, and a switch away saves those and drops the rest
// unread (their records stay as they are).
// The move of unprefixed records (written by builds that had no namespaces) into "dev/"
// runs on every switch to the developer namespace and moves nothing once the root holds
// no map records.
// Threading: UI thread only.
#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/app/app.hpp"
#include "app/store/copies.hpp"

namespace vornalith {

namespace {

// How many bytes the UTF-8 sequence starting with `lead` has; 0 for a byte that cannot
// start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool ascii_kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The map in a record "map/{id}" as it is stored (its references too); none when it
// cannot be read.
std::optional<store::StoredMap> stored_record(const store::Kv& kv, const std::string& key) {
  const store::ReadResult read = kv.read(key);
  if (read.status != store::ReadStatus::Found) return std::nullopt;
  json::Result<store::StoredMap> record = store::StoredMap::from_json(read.bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// One above every map id of both stores (by key); none when no id is left.
std::optional<std::uint64_t> free_map_id(const store::Kv& base, const store::Kv& dev) {
  std::uint64_t highest = 0;
  for (const store::Kv* kv : {&base, &dev})
    for (const std::string& key : kv->keys("map")) {
      const std::string digits = key.substr(key.find('/') + 1);
      std::uint64_t id = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
      if (error == std::errc() && end == digits.data() + digits.size()) highest = std::max(highest, id);
    }
  if (highest == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return highest + 1;
}

// Moves the records that builds without namespaces wrote at the root of the store into
// the developer namespace: map records, asset blobs, sync records, then each moved map's
// version files. A record is removed from the root only once its copy is stored, so a
// failed write leaves it where it was for the next start to move.
//
// Nothing in "dev/" is replaced but the sync and version files of a map whose record
// moved: when "dev/" already holds a record of the same id, the newer by `modified`
// keeps the id and the other is stored as a copy under a fresh id (without versions or
// sync record; the root's files of that map stay where they are); a blob already there
// is the same bytes and stays.
void migrate_unprefixed(const store::Kv& base, const store::Kv& dev) {
  std::vector<std::string> keys;
  std::vector<std::string> folders = {"asset"};
  std::vector<std::string> moved_maps;
  std::vector<std::string> clashes;
  for (const std::string& key : base.keys("map")) {
    if (dev.read(key).status == store::ReadStatus::Absent) {
      keys.push_back(key);
      moved_maps.push_back(key.substr(key.find('/') + 1));
      continue;
    }
    // A clash: both records are kept.
    clashes.push_back(key.substr(key.find('/') + 1));
    std::optional<store::StoredMap> older = stored_record(base, key);
    std::optional<store::StoredMap> newer = stored_record(dev, key);
    const std::optional<std::uint64_t> copy_id = free_map_id(base, dev);
    if (!older || !newer || !copy_id) continue;  // left at the root, as it is
    const bool root_newer = older->map.modified > newer->map.modified;
    if (root_newer) std::swap(older, newer);
    store::StoredMap copy = std::move(*older);
    copy.map.id = *copy_id;
    copy.map.cloud.reset();  // a copy is not the shared map
    const std::string copy_key = "map/" + std::to_string(*copy_id);
    // The copy's blobs: a root record's are moved with the other blobs below.
    if (!dev.put(copy_key, copy.to_json())) continue;
    if (root_newer && !dev.put(key, newer->to_json())) continue;
    (void)base.remove(key);
  }
  for (const std::string& id : moved_maps) folders.push_back("ver/" + id);
  folders.push_back("sync");
  for (const std::string& folder : folders)
    for (std::string& key : base.keys(folder)) {
      // The sync record of a map that clashed belongs to the root's map, not to the one
      // holding its id in "dev/": it stays at the root.
      if (folder == "sync" &&
          std::find(clashes.begin(), clashes.end(), key.substr(key.find('/') + 1)) != clashes.end())
        continue;
      keys.push_back(std::move(key));
    }
  for (const std::string& key : keys) {
    const store::ReadResult read = base.read(key);
    if (read.status != store::ReadStatus::Found) continue;
    if (key.starts_with("asset/")) {
      // A blob already there is named by its bytes: the same bytes are not written again
      // (the root's copy goes); other bytes under that name (one of them damaged) are
      // both kept.
      const store::ReadResult there = dev.read(key);
      if (there.status == store::ReadStatus::Found) {
        if (there.bytes == read.bytes) (void)base.remove(key);
        continue;
      }
      if (there.status == store::ReadStatus::Failed) continue;
    }
    if (dev.put(key, read.bytes)) (void)base.remove(key);
  }
}

}  // namespace

// [SECTION] Namespace

std::string unreadable_notice(std::size_t count, std::string_view folder) {
  if (count == 1) return "1 map couldn't be read. It is kept in " + std::string(folder) + ".";
  return std::to_string(count) + " maps couldn't be read. They are kept in " + std::string(folder) + ".";
}

std::string reduce_uid(std::string_view uid) {
  std::string out;
  out.reserve(uid.size());
  for (std::size_t i = 0; i < uid.size();) {
    const auto lead = static_cast<unsigned char>(uid[i]);
    if (lead < 0x80) {
      out.push_back(ascii_kept(uid[i]) ? uid[i] : '_');
      ++i;
      continue;
    }
    // A whole character becomes one '_'; a byte that is not part of a well-formed
    // sequence becomes one on its own.
    std::size_t length = sequence_length(lead);
    if (length == 0 || i + length > uid.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(uid[i + k]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    out.push_back('_');
    i += length;
  }
  return out;
}

std::string Namespace::prefix() const {
  switch (kind_) {
    case Kind::None: return {};
    case Kind::Developer: return "dev/";
    case Kind::User: return "u/" + reduce_uid(uid_) + "/";
  }
  return {};  // unreachable: every kind is handled above
}

// [SECTION] Starter maps

std::string_view welcome_outline() {
  return "# Welcome to Vornalith 👋\n"
         "- Create\n"
         "  - Tab adds a child topic\n"
         "  - Enter adds a sibling\n"
         "  - Just start typing to rename\n"
         "- Organize\n"
         "  - Drag a topic onto another to move it\n"
         "  - Alt + ↑/↓ reorders siblings\n"
         "  - Space folds a branch\n"
         "- Style\n"
         "  - Pick a branch color\n"
         "  - Add icons and notes\n"
         "- Navigate\n"
         "  - ↑/↓ move between siblings; ←/→ go to the parent or into the children\n"
         "  - Pinch or Ctrl + scroll to zoom\n"
         "  - Drag the canvas to pan\n"
         "- Your data\n"
         "  - Saved automatically to your account\n"
         "  - Share a map to edit it together, live\n"
         "  - Export as Markdown or JSON";
}

Library starter_library(UnixSeconds now) {
  Library library;
  if (std::optional<MindMap> welcome = library::from_outline_text(welcome_outline(), now)) {
    welcome->id = 1;
    welcome->favorite = true;
    library.maps.push_back(std::move(*welcome));
    library.next_id = 2;
  }
  const std::uint64_t template_id = std::max<std::uint64_t>(library.maps.empty() ? 1 : 2, library.next_id);
  library.maps.push_back(library::templates()[2].build(template_id, now - 60));
  library.next_id = template_id + 1;
  return library;
}

// [SECTION] Switching

void VornalithApp::switch_namespace(Namespace next, toolkit::Context& ctx) {
  if (next == ns || in_use) return;
  if (!leave_editor(WayOut::NamespaceSwitch)) {
    switching_to_ = std::move(next);
    return;
  }
  switching_to_.reset();
  // A load under way stops here: what it read is saved below like the rest of the
  // library, and a record it did not read yet is neither written nor deleted.
  load_job_.reset();
  shared_when_loaded_.reset();
  // What the old namespace could not write stays with its store until a later save
  // writes it: dropping it here would lose the user's work. Its folder stays locked as
  // long.
  (void)save_left_behind();
  if (!save_namespace())
    left_behind.push_back(LeftBehind{ns, store, std::move(saver), std::move(versions), std::move(library),
                                     show_welcome, std::move(namespace_lock)});
  writer_.reset();  // idle now: the save above waited for it
  namespace_lock.reset();
  // The new namespace's folder is this process's before it is read: a namespace left
  // behind still holds its lock, which comes back with it.
  const bool returning =
      std::any_of(left_behind.begin(), left_behind.end(), [&](const LeftBehind& l) { return l.ns == next; });
  if (store_folder && next.kind() != Namespace::Kind::None && !returning) {
    std::string prefix = next.prefix();
    prefix.pop_back();  // the folder, without the separator after it
    store::FolderLock lock = store::FolderLock::take(*store_folder / prefix);
    if (lock.held_elsewhere() || lock.state() == store::FolderLock::State::Unusable) {
      lock_out(lock);
      return;
    }
    if (lock.taken())
      namespace_lock = std::move(lock);
    else
      spdlog::warn("store: the library can't be written, so it runs without a lock: {}", lock.problem());
  }
  ns = std::move(next);

  store = ns.kind() == Namespace::Kind::None ? store::Kv::with(store::Backend::Memory{}, base.max_value())
                                             : base.namespaced(ns.prefix());
  saver = store::MapSaver{};
  versions = make_version_book(store);
  collab.switch_store(store);
  library = Library{};
  show_welcome = false;
  // Signing out brings the sign-in card back as new, keeping the typed address.
  if (ns.kind() == Namespace::Kind::None) login = std::move(login).after_sign_out();
  unsaved_since.reset();
  collect_pending = false;
  // The repaints go on, and with them the saves, while an old namespace waits.
  if (!left_behind.empty()) mark_unsaved(ctx);
  if (take_back(ctx)) return;
  loading = ns.kind() != Namespace::Kind::None;
  if (!loading) return;

  welcomed = false;
  if (ns.kind() == Namespace::Kind::Developer) migrate_unprefixed(base, store);
  namespace_load(ctx);
}

// A namespace left behind comes back as it was: its store still lacks part of it, so
// reading the store would bring back older maps, and two savers would then write one
// store. True when `ns` was left behind.
bool VornalithApp::take_back(toolkit::Context& ctx) {
  const auto old =
      std::find_if(left_behind.begin(), left_behind.end(), [&](const LeftBehind& l) { return l.ns == ns; });
  if (old == left_behind.end()) return false;
  store = old->store;
  namespace_lock = std::move(old->lock);
  saver = std::move(old->saver);
  versions = std::move(old->versions);
  collab.switch_store(store);
  library = std::move(old->library);
  show_welcome = old->show_welcome;
  left_behind.erase(old);
  welcomed = store.read("welcomed").status == store::ReadStatus::Found;
  loading = false;
  mark_unsaved(ctx);
  return true;
}

void VornalithApp::namespace_load(toolkit::Context& ctx) {
  welcomed = store.read("welcomed").status == store::ReadStatus::Found;
  load_found_ = store::Loaded{};
  load_delivered_ = false;
  garbage_of.clear();
  garbage_known.clear();
  load_job_ = std::make_unique<store::LoadJob>(
      store.reader(), [repaint = ctx.repaint_handle()] { repaint.request(); }, options_.before_record_read);
  if (options_.load_on_worker) return;
  load_job_->wait();
  take_loaded(ctx);
}

void VornalithApp::take_loaded(toolkit::Context& ctx) {
  if (!load_job_) return;
  store::LoadJob::Part part = load_job_->take();
  // No map made while the load runs takes the id of a record not read yet.
  if (part.next_id) library.next_id = std::max(library.next_id, *part.next_id);
  store::Loaded& found = part.loaded;
  saver.remember(found);
  // The blobs the worker read are on disk: the store's handle need not write them again.
  for (const std::string& hash : found.stored) store.mark_written(hash);
  for (MindMap& map : found.maps) {
    garbage_of.push_back(map.id);
    // In id order, as a load has always listed them; maps made meanwhile have higher ids.
    const auto at = std::upper_bound(library.maps.begin(), library.maps.end(), map.id,
                                     [](std::uint64_t id, const MindMap& m) { return id < m.id; });
    library.maps.insert(at, std::move(map));
    load_delivered_ = true;
  }
  found.maps.clear();
  // Blobs nothing refers to are collected by the first save after the load, from the
  // references this load read, so that no frame waits for a second reading of every
  // record.
  garbage_known.merge(found.records);
  found.records.clear();
  load_found_.missing_blobs += found.missing_blobs;
  load_found_.unreadable_blobs += found.unreadable_blobs;
  for (std::string& key : found.unreadable) load_found_.unreadable.push_back(std::move(key));
  if (part.done) finish_load(ctx);
}

void VornalithApp::finish_load(toolkit::Context& ctx) {
  load_job_.reset();
  loading = false;
  report_load(ctx, load_found_);
  load_found_ = store::Loaded{};

  if (load_delivered_) {
    collect_pending = true;
    if (ns.kind() == Namespace::Kind::Developer && legacy) take_legacy(ctx);
    if (std::optional<std::string> cloud_id = std::exchange(shared_when_loaded_, std::nullopt))
      dispatch_home(ctx, HomeAction::open_shared(std::move(*cloud_id)));
    return;
  }
  shared_when_loaded_.reset();

  // No map was read: the library is empty, its next id above every record's, readable or
  // not, so that no starter map is saved over a record that could not be read.
  const auto starters = [&] {
    Library made = starter_library(clock_());
    if (library.next_id > 1) {
      for (MindMap& map : made.maps) map.id = library.next_id++;
      made.next_id = library.next_id;
    }
    return made;
  };
  if (ns.kind() == Namespace::Kind::User) {
    if (welcomed) return;
    show_welcome = true;
    install_starters(ctx, starters());
    return;
  }
  show_welcome = false;
  if (ns.kind() == Namespace::Kind::Developer && legacy) {
    take_legacy(ctx);
    return;
  }
  install_starters(ctx, starters());
}

// The legacy library joins the developer library: each of its maps that the store does
// not hold already (same id and content, or the same content under the id a clash gave
// it) is added, under its own id when free and a fresh one otherwise. Its key leaves the
// app-state file once a save wrote all that was added (at once when nothing was).
void VornalithApp::take_legacy(toolkit::Context& ctx) {
  legacy_ids.clear();
  const auto held = [&](const MindMap& map) {
    for (const MindMap& m : library.maps) {
      if (m.id == map.id) {
        if (m == map) return true;
        continue;
      }
      MindMap same = map;
      same.id = m.id;
      if (m == same) return true;
    }
    return false;
  };
  // Maps under their own ids first, so that a fresh id given to a clash takes none of them.
  std::vector<const MindMap*> clashes;
  for (const MindMap& map : legacy->maps) {
    if (held(map)) continue;
    if (find_map(map.id)) {
      clashes.push_back(&map);
      continue;
    }
    legacy_ids.push_back(map.id);
    library.maps.push_back(map);
  }
  for (const MindMap* map : clashes) {
    MindMap added = *map;
    added.id = library.take_id();
    legacy_ids.push_back(added.id);
    library.maps.push_back(std::move(added));
  }
  library.next_id = std::max(library.next_id, legacy->next_id);
  if (legacy_ids.empty()) {
    legacy_taken = true;
    return;
  }
  mark_unsaved(ctx);
}

// What the load could not read is logged and, for records, told on home: the record
// stays on disk where the notice says.
void VornalithApp::report_load(toolkit::Context& ctx, const store::Loaded& found) {
  if (found.missing_blobs + found.unreadable_blobs > 0)
    spdlog::warn("store: {} image or file blobs are missing and {} cannot be read; the maps keep their references",
                 found.missing_blobs, found.unreadable_blobs);
  if (found.unreadable.empty()) return;
  std::string keys;
  for (const std::string& key : found.unreadable) keys += (keys.empty() ? "" : ", ") + key;
  spdlog::error("store: {} map records could not be read and are left as they are: {}", found.unreadable.size(),
                keys);
  const std::string folder =
      store_folder ? (*store_folder / (store.prefix() + "map")).string() : std::string("the app's storage");
  notice = home::notice(unreadable_notice(found.unreadable.size(), folder), ctx.time());
}

// Maps that are not in the store yet: the next save writes them.
void VornalithApp::install_starters(toolkit::Context& ctx, Library starters) {
  library = std::move(starters);
  mark_unsaved(ctx);
}

// [SECTION] Opening and closing maps

// Every way from one map to another leaves the first as going home does: what was edited
// since its last version gets one, whether a copy or the hub opens the next.
void VornalithApp::open(std::uint64_t map_id) {
  const MindMap* map = find_map(map_id);
  if (!map) return;
  if (!leave_editor(WayOut::OpenMap, editor::EditorAction::open_map(map_id))) return;
  versions->load(map_id);
  place_editor(map_id, map->root);
}

void VornalithApp::open_from_outside(std::uint64_t map_id) {
  if (screen.editor && screen.editor->map_id() == map_id) return;
  open(map_id);
}

void VornalithApp::go_home() { (void)leave_editor(WayOut::Back); }

// The copy is in the library at once (a save writes it); it opens once the editor has
// landed what it has under way.
void VornalithApp::add_copy_and_open(toolkit::Context& ctx, MindMap map) {
  const std::uint64_t id = app::add_copy(library, std::move(map));
  mark_unsaved(ctx);
  if (!leave_editor(WayOut::VersionCopy, editor::EditorAction::open_map(id))) return;
  open(id);
}

}  // namespace vornalith
