// The canvas cache: the layout of a live canvas kept from frame to frame and redone only
// for what changed (see CanvasCache in render.hpp for the table of cases).
//
// What changed is read off the topic table: the cache keeps a copy of the table it last
// laid out (a copy shares every topic), and NodeTable::differences visits only topics
// the two versions do not share. A changed topic whose place in the tree is as it was
// (parent, children, fold, floating position, side, numbering, boundary) changes at
// most its size; anything else walks the map again. Sizes are cached by topic id with
// the roles they were measured with (root, floating, depth, number), so a walk measures
// only topics that changed or moved. What the map's table does not show is checked
// apart: the text system's fonts (a probe galley is laid out anew when they change),
// the palette, focus, the root and the layout mode, and whether each image topic's
// texture is there (an upload that failed may succeed later).
//
// Before its first layout a canvas asks whether the map's text is being measured off the
// UI thread (`measured_elsewhere`: the home card's picture of a large map measures every
// topic on a worker). It then waits, and the caller shows progress, until those sizes are
// in the text system: measuring the map here as well stalled the window for seconds (a
// 100,000-topic map opened while its picture was made: 5.7 s in one frame) and kept both
// sets of measurements in memory.
//
// Even with every size known, one frame that walks, places and indexes a large map from
// nothing stalls the window (0.3 to 1 s at 100,000 topics, several seconds at a million).
// So a layout from nothing of a map over `kWorkerTopics` (the first, or after the fonts or
// the palette changed) is made on a worker (`LayoutJob`): the whole canvas state (tables,
// sizes, result, the paint walk and its index, the copy of the topic table they point
// into), from a copy of the map and a measuring copy of the text system. That copy
// carries the sizes the text system has taken in (the card's picture's), so a map whose
// picture was made is not measured again. The result is taken over in one step when the
// caller's root, layout mode, focus, palette, fonts, text system and image cache are
// still those it was made for. Its topic table may be older than the caller's (a peer
// changed the map meanwhile): the state keeps the table it was made from, so the next
// `update` lays out what changed since, as for any edit. Waiting instead for a layout
// of the newest table never ended for a map changed faster than the worker lays it out.
// A job made for anything else no longer fits: it is told to stop (an atomic flag, asked
// every few hundred topics and between the steps), and stops there; a stale layout never
// shows. Topic images: the worker cannot ask the image cache, so it measures every image
// topic as having no texture and notes it; the first `update` after the take-over asks
// the cache and measures again only the image topics that have one (as for an upload
// that succeeds later).
//
// One worker thread per canvas (`LayoutWorker`): started with a job, it takes the newest
// job asked for after each, and ends when none is left. A job asked for while another
// runs waits for it to stop. Before, each job had a thread of its own that ran to its
// end whether or not it was still wanted: opening and leaving a large map a dozen times
// left as many threads measuring it, each holding its copy (about a gigabyte at a
// million topics).
//
// A change of the tree (topics added, removed, moved, folded) of a map over
// `kWorkerWalkTopics` walks the whole map again, which takes longer than a frame (a
// sibling added to a 100,000-topic map: 0.3 to 0.9 s; a million: several seconds), and a
// change of its root places every topic again (its width moves both sides). So those are
// jobs of the worker's too, seeded with the sizes kept so far (but the changed topics'),
// and the layout so far stays on screen meanwhile: the caller paints the map it was made
// of (`shown`), which the state keeps for that, and takes no keys on the canvas until the
// new layout is taken over. Other changes of sizes stay in the frame, but for one whose
// text to measure is more than a frame affords (`kLayoutBytesInFrame`: an outline of
// thousands of long lines pasted into a map of any size, a small map of long topics
// opened), and for one that places more than `kWorkerWalkTopics` boxes again (a topic
// heading a large branch, or standing under the root, resized: see `moves_too_much`),
// which are jobs of the worker's as well (see `measures_too_much`).
//
// Invariants: `shown.nodes` holds every topic that `work.forest` points to (in focus mode the
// work keeps the focused view it points into); a size entry is valid only while its
// topic is unchanged since it was measured; topics of the table kept so far are read
// only before it is replaced; a state made on the worker holds nothing of the UI's text
// system (no galleys) until it is taken over.
// Threading: UI thread only, but for the worker: one thread per canvas, which reads only
// what its jobs own, takes them under the worker's mutex and hands each result back
// under its job's mutex, then asks for a frame. The UI thread reads a job's map (never
// changed) while the worker does. The canvas owns the thread: a canvas dropped while it
// runs tells its job to stop (asked every few hundred topics and between the steps) and
// joins it, so a layout never runs on after its canvas or the program.
//
// Index
//   [SECTION] The kept state and the worker's job
//   [SECTION] Whole layouts, here and on the worker
//   [SECTION] Waiting for a layout made elsewhere
//   [SECTION] Keeping up with the map
//   [SECTION] Painting and lookups
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/render/internal.hpp"
#include "app/theme.hpp"
#include "core/model_fields.hpp"

namespace vornalith::render {

// [SECTION] The kept state and the worker's job

namespace detail {

struct CanvasState {
  MapLayout layout;
  LayoutWork work;
  SizeCache sizes;
  std::vector<std::uint32_t> number_of_entry;  // by entry of layout.boxes
  // What the layout was made of (the map as of the last update: painted while a walk of
  // a change of it is made on the worker).
  MindMap shown;
  // The working tables and sizes went to a walk on the worker (`take_sizes`): the state
  // only shows its layout until the walk's result replaces it.
  bool released = false;
  bool laid_out = false;
  toolkit::text::TextSystem* text = nullptr;
  media::Cache* images = nullptr;
  Palette palette;
  std::optional<NodeId> focus;
  NodeId root;
  LayoutMode mode = LayoutMode::Balanced;
  GalleyPtr probe;
  // The laid-out topics with an image, and the texture each was measured with.
  std::vector<std::pair<NodeId, std::optional<ImTextureID>>> textures;
  CanvasCache::Work last = CanvasCache::Work::None;
  bool adopted = false;  // taken over from the worker; no update since
  PaintCache paint;
};

// A layout from nothing made on the worker.
struct LayoutJob {
  // What the worker reads: set before it starts, never changed after.
  MindMap map;
  std::optional<NodeId> focus;
  Palette palette;
  toolkit::text::MeasuringCopy fonts;
  // The sizes measured so far, for a layout after a change of the tree or root, and the
  // topic table they were measured for: the worker marks those of topics changed since
  // stale. Both moved out by the worker when it begins.
  SizeCache sizes;
  NodeTable measured;
  toolkit::RepaintHandle repaint;  // its copies are for any thread
  // What else the result is for: UI thread only.
  toolkit::text::TextSystem* text = nullptr;
  media::Cache* images = nullptr;
  GalleyPtr probe;

  // Set by the UI thread when the job no longer fits; the worker stops at its next check.
  std::atomic<bool> stop{false};

  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;                // Guarded by mutex.
  std::unique_ptr<CanvasState> result;  // Guarded by mutex.
  std::size_t texts = 0;                // Guarded by mutex: texts the worker laid out.
};

// The state a canvas shares with its worker thread. The canvas owns the thread: it
// starts it, and joins it before a new one starts and when the canvas goes, so no
// layout runs on after its canvas (or after the program's end).
struct LayoutWorker {
  std::shared_ptr<LayoutWorkers> counts;  // set before the first thread starts
  std::thread thread;                     // UI thread only: started and joined there

  std::mutex mutex;
  std::shared_ptr<LayoutJob> next;  // Guarded by mutex: the newest job, not yet begun.
  // Guarded by mutex: states replaced by a job's, freed here (a million topics' tables
  // take tens of milliseconds to free); they hold nothing of the UI's text system.
  std::vector<std::unique_ptr<CanvasState>> trash;
  bool running = false;  // Guarded by mutex: the thread takes jobs.
};

}  // namespace detail

// [SECTION] Whole layouts, here and on the worker

namespace {

using detail::CanvasState;
using detail::LayoutJob;
using detail::LayoutWorker;

// Laid out anew by the text system whenever its fonts change (its cache is emptied), so
// a different galley means other fonts, another pixel density, or a sweep after a long
// pause: in each case sizes are measured again.
GalleyPtr font_probe(Ui ui) {
  toolkit::text::TextFormat format;
  format.family = std::string(theme::content_family(false));
  format.size = kDeepFontSize;
  return ui.text->layout("Ag", format);
}

// Whether two versions of a topic stand in the same place in the tree, so that only its
// size may differ between them.
bool same_place(const Node& a, const Node& b) {
  return a.parent == b.parent && a.children == b.children && a.collapsed == b.collapsed &&
         a.float_pos == b.float_pos && a.side == b.side && a.numbered == b.numbered &&
         a.style.boundary == b.style.boundary;
}

// Makes `kept` the map as the canvas keeps it: every member but the title, which nothing
// laid out or painted reads. The title follows the root's text, and copied whole it made
// each key typed into a root of megabytes cost that text's size.
void keep_shown(MindMap& kept, const MindMap& map) {
  model_fields::for_each_field<MindMap>([&](const auto& f) {
    if (f.name != "title") kept.*f.member = map.*f.member;
  });
  kept.device = map.device;  // the one member the field list leaves out
  kept.title.clear();
}

void note_textures(Ui ui, const MindMap& map, CanvasState& s) {
  s.textures.clear();
  for (const std::uint32_t i : s.work.order) {
    const Node* node = s.work.forest.topics[i].node;
    if (node->image) s.textures.emplace_back(node->id, detail::topic_texture(ui, map, *node));
  }
}

void full_layout(Ui ui, const MindMap& map, std::optional<NodeId> focus, const Palette& palette, CanvasState& s,
                 const detail::Stop& stop) {
  // The layout and the paint walk that points into it go before the new ones are made:
  // kept alive beside them, they added a tenth to the peak of a walk at a million topics.
  s.paint.relaid();
  s.layout = MapLayout{};
  s.released = false;  // the tables are made again
  s.layout = detail::build_layout(ui, map, focus, palette, s.work, &s.sizes, stop);
  if (stop && stop()) return;
  s.number_of_entry.assign(s.layout.boxes.size(), detail::kNoTopic);
  for (std::uint32_t i = 0; i < s.work.entry.size(); ++i) {
    if (s.work.entry[i] != detail::kNoTopic) s.number_of_entry[s.work.entry[i]] = i;
  }
  note_textures(ui, map, s);
}

// Whether the state was measured with this text system, image cache, fonts and palette.
bool measured_alike(const CanvasState& s, Ui ui, const GalleyPtr& probe, const Palette& palette) {
  return s.laid_out && ui.text == s.text && ui.images == s.images && probe == s.probe && palette == s.palette;
}

// Whether the job is to stop: it no longer fits. While tests hold the workers, waits
// here until they let go or the job is stopped.
bool stop_asked(const LayoutJob& job, const LayoutWorkers& counts) {
  using namespace std::chrono_literals;
  while (counts.hold.load() && !job.stop.load()) std::this_thread::sleep_for(1ms);
  return job.stop.load();
}

// Marks stale the sizes of topics that differ between the table they were measured for
// and `now`. A topic that is gone keeps its entry: should its id come back, it comes
// back as a topic the measured table lacks, which makes its entry stale then.
void stale_sizes(const NodeTable& measured, const NodeTable& now, detail::SizeCache& sizes) {
  if (sizes.empty()) return;
  NodeTable::differences(measured, now, [&](NodeId id, const Node*, const Node* changed) {
    if (changed == nullptr) return true;
    if (auto it = sizes.find(id); it != sizes.end()) it->second.valid = false;
    return true;
  });
}

// One job: the whole state of a canvas showing the job's map, made with a text system
// of its own; nothing when it was told to stop on the way (what it made is freed here).
void lay_out(LayoutJob& job, LayoutWorkers& counts) {
  const detail::Stop stop = [&] { return stop_asked(job, counts); };
  std::unique_ptr<CanvasState> out;
  std::size_t texts = 0;
  if (!stop()) {
    std::unique_ptr<toolkit::text::TextSystem> text = job.fonts.make();
    KnownImages known;
    const Ui ui(*text, known);
    out = std::make_unique<CanvasState>();
    out->sizes = std::move(job.sizes);
    stale_sizes(std::exchange(job.measured, NodeTable{}), job.map.nodes, out->sizes);
    full_layout(ui, job.map, job.focus, job.palette, *out, stop);
    if (!stop()) {
      out->paint.prepare(job.map, out->layout, job.palette);
      keep_shown(out->shown, job.map);
      texts = text->stats().layouts;
    }
  }
  if (stop()) {
    ++counts.stopped;
    return;
  }
  ++counts.finished;
  {
    const std::lock_guard lock(job.mutex);
    job.result = std::move(out);
    job.texts = texts;
    job.finished = true;
  }
  job.finished_cv.notify_all();
  job.repaint.request();  // outside the lock
}

// The worker thread: the states to free, and the newest job asked for, one after the
// other, until none is left.
void work(LayoutWorker* worker) {
  for (;;) {
    std::shared_ptr<LayoutJob> job;
    std::vector<std::unique_ptr<CanvasState>> freed;
    {
      const std::lock_guard lock(worker->mutex);
      if (!worker->next && worker->trash.empty()) {
        worker->running = false;
        --worker->counts->running;
        return;
      }
      job = std::move(worker->next);
      freed.swap(worker->trash);
    }
    freed.clear();
    if (job) lay_out(*job, *worker->counts);
  }
}

// Starts the worker's thread, which runs until it finds nothing left to do; false when
// it could not be started. Call when it does not run.
bool start_thread(LayoutWorker& worker) {
  // A thread that found nothing left has ended or is about to: joined before the next.
  if (worker.thread.joinable()) worker.thread.join();
  const std::lock_guard lock(worker.mutex);
  try {
    worker.thread = std::thread([w = &worker] { work(w); });
  } catch (const std::system_error&) {
    return false;
  }
  worker.running = true;
  ++worker.counts->running;
  return true;
}

// Hands `job` to the worker, starting its thread when none runs; a job handed over
// before and not begun yet is dropped (the caller told it to stop). False when no thread
// could be started.
bool hand_over(LayoutWorker& worker, std::shared_ptr<LayoutJob> job) {
  {
    const std::lock_guard lock(worker.mutex);
    if (worker.next) ++worker.counts->stopped;
    worker.next = std::move(job);
    if (worker.running) return true;
  }
  if (start_thread(worker)) return true;
  const std::lock_guard lock(worker.mutex);
  worker.next.reset();
  return false;
}

// Hands a state that a job's replaced to the worker to free; freed here when no thread
// could be started. What it holds of the UI's text system (galleys) goes here first.
void discard(LayoutWorker& worker, std::unique_ptr<CanvasState> state) {
  state->paint.clear_contents();
  state->probe.reset();
  {
    const std::lock_guard lock(worker.mutex);
    worker.trash.push_back(std::move(state));
    if (worker.running) return;
  }
  if (start_thread(worker)) return;
  const std::lock_guard lock(worker.mutex);
  worker.trash.clear();
}

// Stops the worker's jobs (the one under way at its next check, the one waiting at once)
// and joins its thread.
void join_worker(LayoutWorker& worker) {
  {
    const std::lock_guard lock(worker.mutex);
    if (worker.next) {
      worker.next->stop = true;
      worker.next.reset();
      ++worker.counts->stopped;
    }
  }
  if (worker.thread.joinable()) worker.thread.join();
}

// Asks the worker for a layout of `map`; none when no thread could be started (the
// caller then lays out in the frame).
std::shared_ptr<LayoutJob> start_job(toolkit::Context& ctx, std::unique_ptr<LayoutWorker>& worker, Ui ui,
                                     GalleyPtr probe, const MindMap& map, std::optional<NodeId> focus,
                                     const Palette& palette, detail::SizeCache sizes, NodeTable measured) {
  auto job = std::make_shared<LayoutJob>();
  keep_shown(job->map, map);  // shares the topic table's chunks
  job->sizes = std::move(sizes);
  job->measured = std::move(measured);
  job->focus = focus;
  job->palette = palette;
  job->fonts = ui.text->measuring_copy();
  job->repaint = ctx.repaint_handle();
  job->text = ui.text;
  job->images = ui.images;
  job->probe = std::move(probe);
  if (!worker) {
    worker = std::make_unique<LayoutWorker>();
    worker->counts = layout_workers(ctx);
  }
  if (!hand_over(*worker, job)) return nullptr;
  return job;
}

// Whether what changed in `map` since the state was laid out places every topic again:
// a walk of the whole map (`update`'s test: another view, a topic added, gone or standing
// elsewhere in the tree, any change of a layout that cannot take new sizes in place), or
// a change of the laid-out root, whose size moves both sides of the map.
bool places_everything(const CanvasState& s, const MindMap& map, std::optional<NodeId> focus) {
  if (s.released || focus != s.focus || map.root != s.root || map.layout != s.mode) return true;
  const NodeId root = s.work.view_root;
  bool all = false;
  NodeTable::differences(s.shown.nodes, map.nodes, [&](NodeId id, const Node* before, const Node* now) {
    all = !s.work.sound || before == nullptr || now == nullptr || !same_place(*before, *now) ||
          (id == root && !(*before == *now));
    return !all;
  });
  return all;
}

// The sizes the state measured, for a walk on the worker, with the topic table they were
// measured for (a copy: the state keeps showing it): the worker marks those of topics
// changed since stale. Marked here, a branch of a sixth of a million topics restored by
// an undo cost the frame of the key a lookup per topic (tens of milliseconds). The
// sizes move to the walk, and the working tables go: from now on
// the state only shows its layout until the walk's result replaces it, and any change
// walks again (on the worker). Kept beside the worker's new ones, they and a copy of the
// sizes made a change of the tree of a map of a million topics cost a third again of
// what showing it takes. In focus mode the tables keep the focused view the layout was
// made of, so they stay.
// The tables go into `spent`, for the worker to free, as a replaced state is: the frame
// of the change does not free a million topics' tables.
detail::SizeCache take_sizes(CanvasState& s, NodeTable& measured, std::unique_ptr<CanvasState>& spent) {
  detail::SizeCache sizes = std::exchange(s.sizes, detail::SizeCache{});
  measured = s.shown.nodes;  // O(chunks): shares every topic
  spent = std::make_unique<CanvasState>();
  if (!s.work.focused) spent->work = std::exchange(s.work, detail::LayoutWork{});
  // Read only by a layout in place, which a released state never makes.
  spent->number_of_entry = std::exchange(s.number_of_entry, {});
  s.released = true;
  return sizes;
}

// Whether the new sizes of the topics changed since the state was laid out would place
// more than `kWorkerWalkTopics` boxes again: a topic heading a large branch resized (a
// letter typed into it, bold) moves the whole branch, and one standing under the root
// whose band grows moves the whole map. Placed in the frame, a letter typed into a topic
// over a sixth of a million topics held it for half a second. Only a sound state that
// would take the change in place is asked (any other walks, on the worker for a large map).
bool moves_too_much(CanvasState& s, Ui ui, const MindMap& map, const Palette& palette) {
  if (!s.work.sound) return false;
  std::vector<std::uint32_t> changed;
  NodeTable::differences(s.shown.nodes, map.nodes, [&](NodeId id, const Node* before, const Node* now) {
    if (before == nullptr || now == nullptr || *before == *now) return true;
    const auto entry = s.layout.boxes.find(id);
    if (entry == s.layout.boxes.end()) return true;  // folded away: measured when it shows
    changed.push_back(s.number_of_entry[static_cast<std::size_t>(entry - s.layout.boxes.begin())]);
    // Its size kept is of the topic as it was (`update` marks it so too).
    if (auto size = s.sizes.find(id); size != s.sizes.end()) size->second.valid = false;
    return true;
  });
  if (changed.empty()) return false;
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  // The forest points at the topics as they were: the reach is measured with them as
  // they are now, then pointed back.
  std::vector<const Node*> was;
  was.reserve(changed.size());
  for (const std::uint32_t number : changed) {
    layout::Forest::Topic& topic = s.work.forest.topics[number];
    was.push_back(topic.node);
    topic.node = map.node(topic.id);
  }
  const std::size_t reach = detail::relayout_reach(ui, map, palette, changed, s.work, &s.sizes);
  for (std::size_t k = 0; k < changed.size(); ++k) s.work.forest.topics[changed[k]].node = was[k];
  return reach > CanvasCache::kWorkerWalkTopics;
}

// Whether what changed since the state was laid out passes another style down (a colour
// or a line given to a topic, or taken from it: see `passes_down_alike`) to more than
// `kWorkerWalkTopics` laid-out topics. The layout stays, but the paint walk carries the
// style down to every topic of the branch: carried in the frame, a colour given to the
// top of a branch of a sixth of a million topics (and its undo) held it for seconds, as
// the walk of the whole map was made again.
bool restyles_too_much(const CanvasState& s, const MindMap& map) {
  bool over = false;
  NodeTable::differences(s.shown.nodes, map.nodes, [&](NodeId id, const Node* before, const Node* now) {
    if (before == nullptr || now == nullptr || detail::passes_down_alike(before->style, now->style, id == map.root))
      return true;
    const auto entry = s.layout.boxes.find(id);
    if (entry == s.layout.boxes.end()) return true;  // folded away: its branch is not shown
    over = s.paint.subtree_items(static_cast<std::size_t>(entry - s.layout.boxes.begin())) >
           CanvasCache::kWorkerWalkTopics;
    return !over;
  });
  return over;
}

// Whether laying `map` out in the frame would measure more text than a frame affords
// (`CanvasCache::kLayoutBytesInFrame`, in `measure_cost`s): every topic when the state
// was measured otherwise, gave its sizes to a walk on the worker, or shows another root
// or focus; else the topics that changed since, the subtrees of those that moved (their
// depth may differ) and the children of those whose numbering changed. An estimate from
// above, which stops counting once over the bound. Laid out in the frame, an outline of
// thousands of long lines pasted into a small map held the window for seconds.
bool measures_too_much(const CanvasState& s, const MindMap& map, std::optional<NodeId> focus, bool alike) {
  constexpr std::size_t kBound = CanvasCache::kLayoutBytesInFrame;
  std::size_t bytes = 0;
  const auto add = [&](const Node& node) {
    bytes += detail::measure_cost(node);
    return bytes <= kBound;
  };
  if (!alike || s.released || focus != s.focus || map.root != s.root) {
    for (const auto& [id, node] : map.nodes)
      if (!add(node)) return true;
    return false;
  }
  // A moved topic's subtree, walked without recursion; a damaged map's loop ends once
  // every topic was counted.
  const auto add_below = [&](const Node& top) {
    std::vector<NodeId> stack(top.children.begin(), top.children.end());
    for (std::size_t left = map.nodes.size(); !stack.empty() && left > 0; --left) {
      const Node* node = map.node(stack.back());
      stack.pop_back();
      if (node == nullptr) continue;
      if (!add(*node)) return false;
      stack.insert(stack.end(), node->children.begin(), node->children.end());
    }
    return true;
  };
  const auto add_children = [&](const Node& parent) {
    for (const NodeId id : parent.children)
      if (const Node* node = map.node(id); node != nullptr && !add(*node)) return false;
    return true;
  };
  bool over = false;
  NodeTable::differences(s.shown.nodes, map.nodes, [&](NodeId, const Node* before, const Node* now) {
    if (now == nullptr || (before != nullptr && *before == *now)) return true;
    bool fits = add(*now);
    if (fits && before != nullptr && before->parent != now->parent) fits = add_below(*now);
    if (fits && before != nullptr &&
        (before->numbered != now->numbered || (now->numbered && before->children != now->children)))
      fits = add_children(*now);
    over = !fits;
    return fits;
  });
  return over;
}

// Whether the job's result is of use to the caller now: made with the same measure and
// for the same view of the map, whose topics may have changed since (the update after
// the take-over lays those out).
bool job_fits(const LayoutJob& job, Ui ui, const GalleyPtr& probe, const MindMap& map, std::optional<NodeId> focus,
              const Palette& palette) {
  return job.text == ui.text && job.images == ui.images && job.probe == probe && job.palette == palette &&
         job.focus == focus && job.map.root == map.root && job.map.layout == map.layout;
}

}  // namespace

// [SECTION] Waiting for a layout made elsewhere

const std::shared_ptr<LayoutWorkers>& layout_workers(toolkit::Context& ctx) {
  static const toolkit::memory::Id kId = toolkit::memory::Id::of("render::layout-workers");
  return ctx.memory().get_or_insert_with<std::shared_ptr<LayoutWorkers>>(
      kId, [] { return std::make_shared<LayoutWorkers>(); });
}

MeasuredElsewhere& measured_elsewhere(toolkit::Context& ctx) {
  static const toolkit::memory::Id kId = toolkit::memory::Id::of("render::measured-elsewhere");
  return ctx.memory().get_or_insert_with<MeasuredElsewhere>(kId, [] { return MeasuredElsewhere{}; });
}

bool CanvasCache::awaits_layout(toolkit::Context& ctx, const MindMap& map, std::optional<NodeId> focus,
                                const Palette& palette) {
  earlier_ = false;
  if (!state_->laid_out) {
    const MeasuredElsewhere& elsewhere = measured_elsewhere(ctx);
    if (elsewhere.pending && elsewhere.pending(map)) return true;
  }
  const Ui ui(ctx);
  const GalleyPtr probe = font_probe(ui);
  // Whether the text `update` would measure fits in a frame (see `measures_too_much`).
  const auto affordable = [&] {
    return !measures_too_much(*state_, map, focus, measured_alike(*state_, ui, probe, palette));
  };
  if (map.nodes.size() <= kWorkerTopics && affordable()) {
    drop_job();  // laid out in the frame: a few milliseconds
    return false;
  }
  // Whether `update` can bring the kept layout up to date in the frame: it was measured
  // as this frame measures, what changed since needs no walk of a large map, and its
  // text fits in a frame.
  const auto in_frame = [&] {
    return measured_alike(*state_, ui, probe, palette) &&
           (map.nodes.size() <= kWorkerWalkTopics ||
            (!places_everything(*state_, map, focus) && !moves_too_much(*state_, ui, map, palette) &&
             !restyles_too_much(*state_, map))) &&
           affordable();
  };
  if (in_frame()) {
    drop_job();  // `update` lays out what changed since
    return false;
  }
  if (job_ && job_fits(*job_, ui, probe, map, focus, palette)) {
    std::unique_ptr<CanvasState> done;
    {
      const std::lock_guard lock(job_->mutex);
      if (!job_->finished) {
        earlier_ = measured_alike(*state_, ui, probe, palette);
        return true;
      }
      done = std::move(job_->result);
      stats_.worker_texts += job_->texts;
    }
    done->laid_out = true;
    done->text = ui.text;
    done->images = ui.images;
    done->probe = probe;
    done->palette = palette;
    done->focus = focus;
    done->root = map.root;
    done->mode = map.layout;
    done->last = Work::Adopted;
    done->adopted = true;
    // The contents painted so far go with it (the worker made none: they hold the UI's
    // galleys), but those of topics changed since they were painted; a topic whose roles
    // changed is measured again by the cache itself. Measured anew, the contents of every
    // topic in view made the frame that takes the layout over cost as much as the first
    // paint of the map (hundreds of milliseconds at a fitted million topics).
    if (measured_alike(*state_, ui, probe, palette)) {
      done->paint.take_contents(state_->paint);
      NodeTable::differences(state_->shown.nodes, done->shown.nodes, [&](NodeId id, const Node*, const Node*) {
        done->paint.forget(id);
        return true;
      });
    }
    // Moved into the state the caller's references point at (the frame holds `layout()`);
    // the tables keep their buffers, so what points into them stays valid. The state it
    // replaces is freed on the worker when large.
    std::swap(*state_, *done);
    if (done->layout.boxes.size() > kWorkerTopics)
      discard(*worker_, std::move(done));
    job_.reset();
    // The map may have changed while the job ran: the next `update` lays out what changed
    // since, unless that is a walk of a large map again, which is the next job.
    if (in_frame()) return false;
  }
  // None asked yet, or one for another view or measure: it stops. A walk after a change
  // of the tree starts from the sizes kept, and the layout so far shows meanwhile.
  drop_job();
  const bool alike = measured_alike(*state_, ui, probe, palette);
  std::unique_ptr<CanvasState> spent;  // the working tables the walk replaces
  NodeTable measured;                  // the table the sizes were measured for
  detail::SizeCache sizes = alike ? take_sizes(*state_, measured, spent) : detail::SizeCache{};
  job_ = start_job(ctx, worker_, ui, probe, map, focus, palette, std::move(sizes), std::move(measured));
  if (spent) discard(*worker_, std::move(spent));  // start_job made the worker
  earlier_ = alike && job_ != nullptr;
  return job_ != nullptr;
}

bool CanvasCache::shows_earlier() const { return earlier_; }

bool CanvasCache::layout_under_way() const {
  if (!earlier_ || !job_) return false;
  const std::lock_guard lock(job_->mutex);
  return !job_->finished;
}
const MindMap& CanvasCache::shown() const { return state_->shown; }

void CanvasCache::drop_job() {
  if (job_) job_->stop = true;
  job_.reset();
}

bool CanvasCache::wait_for_worker(std::chrono::milliseconds limit) const {
  if (!job_) return true;
  std::unique_lock lock(job_->mutex);
  return job_->finished_cv.wait_for(lock, limit, [&] { return job_->finished; });
}

CanvasCache::Stats CanvasCache::stats() const { return stats_; }

void CanvasCache::stop_worker() {
  drop_job();
  if (worker_) join_worker(*worker_);
}

CanvasCache::CanvasCache() : state_(std::make_unique<detail::CanvasState>()) {}
// The worker's thread, if any, stops the job at its next check and is joined.
CanvasCache::~CanvasCache() { stop_worker(); }
CanvasCache::CanvasCache(CanvasCache&&) noexcept = default;
CanvasCache& CanvasCache::operator=(CanvasCache&& other) noexcept {
  if (this != &other) {
    stop_worker();
    state_ = std::move(other.state_);
    job_ = std::move(other.job_);
    worker_ = std::move(other.worker_);
    stats_ = other.stats_;
    drawn_ = other.drawn_;
    earlier_ = other.earlier_;
  }
  return *this;
}

const MapLayout& CanvasCache::layout() const { return state_->layout; }
CanvasCache::Work CanvasCache::last_work() const { return state_->last; }

// [SECTION] Keeping up with the map

const MapLayout& CanvasCache::update(Ui ui, const MindMap& map, std::optional<NodeId> focus,
                                     const Palette& palette) {
  CanvasState& s = *state_;
  if (!drawn_) {
    // The frame log's mark of the first frame that shows the map itself (the end-to-end
    // measure looks for it): the caller paints what this returns.
    drawn_ = true;
    spdlog::debug("canvas: the map is laid out ({} topics)", map.nodes.size());
  }
  GalleyPtr probe = font_probe(ui);
  const bool same_measure = measured_alike(s, ui, probe, palette);
  const bool adopted = std::exchange(s.adopted, false);
  const bool same_frame = same_measure && focus == s.focus && map.root == s.root && map.layout == s.mode;
  const auto remember = [&] {
    keep_shown(s.shown, map);
    s.laid_out = true;
    s.text = ui.text;
    s.images = ui.images;
    s.probe = std::move(probe);
    s.palette = palette;
    s.focus = focus;
    s.root = map.root;
    s.mode = map.layout;
  };

  if (!same_measure) {
    s.sizes = detail::SizeCache{};
    s.paint.clear();
    full_layout(ui, map, focus, palette, s, {});
    ++stats_.walks_here;
    remember();
    s.last = Work::Full;
    return s.layout;
  }

  // What changed since the last update: sizes of changed topics are stale, and a change
  // of place needs a walk; so does any change to tables that cannot take new sizes in
  // place (focus mode, a damaged map). Nothing changed: nothing to do, whatever the
  // tables (a large map in focus mode is not walked in every frame).
  bool walk = !same_frame;
  const bool in_place = s.work.sound;
  std::vector<std::pair<std::uint32_t, const Node*>> resized;  // listing number, new topic
  std::vector<std::pair<const Node*, const Node*>> versions;    // laid-out topics: before, now
  // The listing number of a laid-out topic; none for a topic without a box (folded
  // away: it is measured when it shows again).
  const auto number_of = [&](NodeId id) -> std::optional<std::uint32_t> {
    const auto entry = s.layout.boxes.find(id);
    if (entry == s.layout.boxes.end()) return std::nullopt;
    return s.number_of_entry[static_cast<std::size_t>(entry - s.layout.boxes.begin())];
  };
  const auto changed = [&](NodeId id, const Node* before, const Node* now) {
    if (!in_place) walk = true;
    if (auto it = s.sizes.find(id); it != s.sizes.end()) it->second.valid = false;
    s.paint.forget(id);
    if (walk) return;
    if (const auto number = number_of(id)) {
      resized.emplace_back(*number, now);
      versions.emplace_back(before, now);
    }
  };
  bool any_change = false;
  NodeTable::differences(s.shown.nodes, map.nodes, [&](NodeId id, const Node* before, const Node* now) {
    any_change = true;
    if (before == nullptr || now == nullptr || !same_place(*before, *now) || !in_place) walk = true;
    if (!walk && *before == *now) {
      // A copy made on write that was left as it was: nothing to measure, but the kept
      // tables must point at the topic that stays.
      if (const auto number = number_of(id)) {
        s.work.forest.topics[*number].node = now;
        versions.emplace_back(before, now);
      }
      return true;
    }
    changed(id, before, now);
    return true;
  });
  for (const auto& [id, texture] : s.textures) {
    const Node* node = map.node(id);
    if (node != nullptr && detail::topic_texture(ui, map, *node) != texture) changed(id, node, node);
  }

  std::vector<detail::EntryRun> moved;  // entries whose boxes a layout of sizes moved
  if (walk) {
    full_layout(ui, map, focus, palette, s, {});
    ++stats_.walks_here;
    s.last = Work::Walk;
  } else if (!resized.empty()) {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(resized.size());
    for (const auto& [number, node] : resized) {
      s.work.forest.topics[number].node = node;
      numbers.push_back(number);
    }
    // Sorted and unique: a topic may be both changed in the table and have a new texture.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    moved = detail::relayout_sizes(ui, map, palette, numbers, s.work, s.layout, &s.sizes);
    for (const auto& [number, node] : resized) {
      const NodeId id = node->id;  // a lambda may not capture a structured binding here
      std::erase_if(s.textures, [&](const auto& t) { return t.first == id; });
      if (node->image) s.textures.emplace_back(node->id, detail::topic_texture(ui, map, *node));
    }
    s.last = Work::Sizes;
  } else {
    s.last = adopted ? Work::Adopted : Work::None;
  }
  // Topics that changed out of sight (folded away) are remembered too, so that the next
  // update does not look at them again.
  if (s.last != Work::None || any_change) {
    // The paint walk points at topics and boxes that may be gone: taken over when only
    // sizes changed, else made again. This comes before the table is remembered: the
    // older versions in `versions` live in the table kept so far, and the copy of the
    // map's table replaces it (a topic only that table still held goes with it).
    const std::size_t restyled = s.paint.restyled();
    const std::size_t indexed = s.paint.indexed();
    if (walk || !s.paint.resized(map, s.layout, versions, moved)) s.paint.relaid();
    stats_.restyled_here += s.paint.restyled() - restyled;
    stats_.indexed_here += s.paint.indexed() - indexed;
    remember();
  }
  return s.layout;
}

// [SECTION] Painting and lookups

void CanvasCache::paint(Shapes& out, const MindMap& map, View view, const Palette& palette,
                        const PaintState& state) {
  const std::size_t walked = state_->paint.walked();
  state_->paint.paint(out, map, state_->layout, view, palette, state);
  stats_.walked_here += state_->paint.walked() - walked;
}

bool CanvasCache::painted_whole() const { return state_->paint.painted_whole(); }

std::optional<NodeId> CanvasCache::topic_at(const MindMap& map, ImVec2 p) {
  CanvasState& s = *state_;
  bool answered = false;
  const std::optional<NodeId> found = s.paint.topic_at(map, s.layout, s.palette, p, answered);
  if (answered) return found;
  // A damaged map: the scan itself, in the map's depth-first order.
  const std::vector<NodeId> order = map.dfs();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const LayoutBox* box = s.layout.box(*it);
    if (box && p.x >= box->x && p.x <= box->x + box->w && p.y >= box->y && p.y <= box->y + box->h) return *it;
  }
  return std::nullopt;
}

std::vector<NodeId> CanvasCache::topics_near(const MindMap& map, const Rect& area) {
  CanvasState& s = *state_;
  bool answered = false;
  std::vector<NodeId> found = s.paint.topics_near(map, s.layout, s.palette, area, answered);
  if (answered) return found;
  // A damaged map: every laid-out topic that meets the area.
  for (NodeId id : map.dfs()) {
    const LayoutBox* box = s.layout.box(id);
    if (box && box->x <= area.max.x && box->x + box->w >= area.min.x && box->y <= area.max.y &&
        box->y + box->h >= area.min.y)
      found.push_back(id);
  }
  return found;
}

std::vector<Gathered> CanvasCache::boxes_meeting(const MindMap& map, const Rect& area, float cell,
                                                 std::optional<NodeId> except) {
  CanvasState& s = *state_;
  bool answered = false;
  std::vector<Gathered> found = s.paint.boxes_meeting(map, s.layout, s.palette, area, cell, except, answered);
  if (answered) return found;
  // A damaged map: every laid-out topic that meets the area, each alone.
  for (NodeId id : map.dfs()) {
    const LayoutBox* box = id == except ? nullptr : s.layout.box(id);
    if (box && box->x <= area.max.x && box->x + box->w >= area.min.x && box->y <= area.max.y &&
        box->y + box->h >= area.min.y)
      found.push_back({{{box->x, box->y}, {box->x + box->w, box->y + box->h}}, id, std::nullopt});
  }
  return found;
}

}  // namespace vornalith::render
