// The map thumbnails of the gallery's cards, drawn once per version of what they show and
// then reused as a texture.
//
// Painting a thumbnail lays out and paints the whole map, which grows with the map (a
// 100,000-topic map took most of a second, nearly all of it measuring every topic's
// text). So the painter's shapes are recorded once into a private draw list, rasterised
// on the CPU into an image at the window's pixel scale, and uploaded; every later frame
// draws that one texture. The thumbnail is drawn again only when something it shows
// changed:
//   the map's drawing: its root, layout mode, topics, connections and assets (the topic
//     table's copy-on-write sharing makes the comparison cost O(chunks) while nothing
//     changed, and exact when something did);
//   the card's size or the pixel scale, the palette, the fonts (text sizes set the boxes);
//   the image cache's answers (a topic keeps room for its image only while it has one).
// The favourite flag, trash, title-only metadata and times are not drawn and draw nothing.
//
// Where it is made:
//   a map of at most `kInlineTopics` topics, while the frame's thumbnails so far hold
//     fewer than `kInlineFrameTopics` topics together: in the frame, as before (a few
//     milliseconds; the card never shows a placeholder);
//   any other: on the thumbnail worker, from a copy of the map (the topic table's chunks
//     are shared, never changed while shared) with a measuring copy of the text system
//     and the image cache's answers given ahead. Meanwhile the card shows the thumbnail
//     it had (when the map or the look changed) or the placeholder: three dim dots in
//     the band's centre. The result comes back through the worker's inbox, which asks
//     for a frame; the texture is made on the UI thread. A result for a drawing the map
//     no longer shows is dropped and the thumbnail asked for again. A result that
//     measured a topic image the worker had no answer for is checked with the cache
//     first: when the cache has a texture for it, the thumbnail is made again with that
//     answer, so that the picture is the one the frame would have made. The text sizes
//     the worker measured go to the UI's text system with the picture
//     (`TextSystem::adopt_sizes`): opening the map then lays out no text to place its
//     topics, which was most of the wait for a large map's canvas. A canvas opened while
//     the worker still measures its map waits for that result rather than measuring
//     the map a second time on the UI thread (`render::measured_elsewhere`, answered by
//     `still_measuring`); the canvas then lays the map out on a worker of its own from a
//     measuring copy that carries these sizes. The worker hands the sizes over as soon
//     as it has laid the map out, before it paints and rasterises the picture, so a
//     canvas opened early does not wait for a picture that home no longer shows. So whenever the card is clicked the
//     window never stalls on the map and its sizes are measured and kept once.
// Both paths run the same painter over the same draw list settings and the same
// rasteriser, so they give the same pixels.
//
// Rasterising: thumbnails hold only untextured shapes (no text, images or badges), so
// every triangle is its vertices' colours, interpolated and blended as the GL renderer
// does (source alpha over, premultiplied target). The private list does not use
// ImGui's textured thin lines, whose coverage comes from the font atlas.
//
// Invariants: a cached texture was rasterised from a map equal in its drawing to the one
// it is drawn for, under an equal key; at most `kKeep` thumbnails are kept, and none
// drawn in the current frame is dropped; at most one request per card is with the
// worker, and only the newest request's result is taken.
// Threading: UI thread only, inside a frame, but for the worker: one thread at a time,
// owned by the context's thumbnails and joined when they go (a job under way is stopped
// at its layout's next check), that takes jobs (each holding everything it reads) from the shared queue and puts
// results in the shared inbox, both under the shared mutex; it touches no ImGui context
// (ImGui's current context is per thread) and no GL.
//
// Index
//   [SECTION] What a thumbnail shows
//   [SECTION] Rasterising
//   [SECTION] Painting a thumbnail
//   [SECTION] The worker
//   [SECTION] The cards' thumbnails
#include <imgui_internal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/home/internal.hpp"
#include "app/media/media.hpp"
#include "app/render/render.hpp"

namespace vornalith::home::detail {

namespace {

// Thumbnails kept for maps not drawn in the current frame: a few screenfuls of cards.
constexpr std::size_t kKeep = 64;
// Maps this small are drawn in the frame that shows them (about 3 ms per 1,000 topics),
// as long as the frame's thumbnails together stay within the second bound.
constexpr std::size_t kInlineTopics = 1000;
constexpr std::size_t kInlineFrameTopics = 3000;

// [SECTION] What a thumbnail shows

// What of a map its thumbnail shows: a copy of the map (copying shares the topic table's
// chunks), compared by the fields drawn.
struct Drawing {
  MindMap map;

  // Assets compare by handle first, as the image cache knows them.
  [[nodiscard]] bool shows(const MindMap& other) const {
    return map.root == other.root && map.layout == other.layout && map.nodes == other.nodes &&
           map.connections == other.connections && map.assets == other.assets;
  }
};

// Everything besides the map that the picture depends on.
struct Look {
  ImVec2 size{0, 0};
  float pixels_per_point = 1;
  Palette palette;
  std::uint64_t fonts = 0;
  bool system_fonts = false;
  std::uint64_t images = 0;

  friend bool operator==(const Look& a, const Look& b) {
    return a.size.x == b.size.x && a.size.y == b.size.y && a.pixels_per_point == b.pixels_per_point &&
           a.palette == b.palette && a.fonts == b.fonts && a.system_fonts == b.system_fonts && a.images == b.images;
  }

  [[nodiscard]] int width() const { return std::max(1, static_cast<int>(std::ceil(size.x * pixels_per_point))); }
  [[nodiscard]] int height() const { return std::max(1, static_cast<int>(std::ceil(size.y * pixels_per_point))); }
};

// [SECTION] Rasterising

struct Pixel {
  float r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..1
};

struct Vertex {
  float x, y;
  float r, g, b, a;  // straight, 0..1
};

Vertex vertex_at(const ImDrawVert& v, float scale) {
  const ImU32 c = v.col;
  return {v.pos.x * scale,
          v.pos.y * scale,
          static_cast<float>((c >> IM_COL32_R_SHIFT) & 0xFF) / 255.0f,
          static_cast<float>((c >> IM_COL32_G_SHIFT) & 0xFF) / 255.0f,
          static_cast<float>((c >> IM_COL32_B_SHIFT) & 0xFF) / 255.0f,
          static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f};
}

float edge(const Vertex& a, const Vertex& b, float px, float py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Whether a pixel centre exactly on the edge from a to b belongs to this triangle: the
// top-left rule of GPUs, so that a centre on an edge two triangles share is drawn once.
// For triangles whose area is positive in this y-down frame.
bool top_left(const Vertex& a, const Vertex& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return (dy == 0 && dx > 0) || dy < 0;
}

void fill_triangle(std::vector<Pixel>& target, int width, const ImVec4& clip, Vertex v0, Vertex v1, Vertex v2) {
  float area = edge(v0, v1, v2.x, v2.y);
  if (area == 0) return;
  if (area < 0) {
    std::swap(v1, v2);
    area = -area;
  }
  const int x0 = std::max(static_cast<int>(std::floor(std::min({v0.x, v1.x, v2.x}))), static_cast<int>(clip.x));
  const int y0 = std::max(static_cast<int>(std::floor(std::min({v0.y, v1.y, v2.y}))), static_cast<int>(clip.y));
  const int x1 = std::min(static_cast<int>(std::ceil(std::max({v0.x, v1.x, v2.x}))), static_cast<int>(clip.z));
  const int y1 = std::min(static_cast<int>(std::ceil(std::max({v0.y, v1.y, v2.y}))), static_cast<int>(clip.w));
  const bool tl0 = top_left(v1, v2), tl1 = top_left(v2, v0), tl2 = top_left(v0, v1);
  for (int y = y0; y < y1; ++y) {
    const float py = static_cast<float>(y) + 0.5f;
    for (int x = x0; x < x1; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float w0 = edge(v1, v2, px, py), w1 = edge(v2, v0, px, py), w2 = edge(v0, v1, px, py);
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
      const float l0 = w0 / area, l1 = w1 / area, l2 = w2 / area;
      const float a = l0 * v0.a + l1 * v1.a + l2 * v2.a;
      if (a <= 0) continue;
      Pixel& p = target[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      const float keep = 1 - a;
      p.r = (l0 * v0.r + l1 * v1.r + l2 * v2.r) * a + p.r * keep;
      p.g = (l0 * v0.g + l1 * v1.g + l2 * v2.g) * a + p.g * keep;
      p.b = (l0 * v0.b + l1 * v1.b + l2 * v2.b) * a + p.b * keep;
      p.a = a + p.a * keep;
    }
  }
}

// The draw list's triangles as a premultiplied image of `width` × `height` pixels, the
// list's points scaled by `scale`.
toolkit::texture::RgbaImage rasterise(const ImDrawList& list, int width, int height, float scale) {
  std::vector<Pixel> target(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (cmd.UserCallback != nullptr || cmd.ElemCount == 0) continue;
    const ImVec4 clip{std::max(0.0f, std::floor(cmd.ClipRect.x * scale)),
                      std::max(0.0f, std::floor(cmd.ClipRect.y * scale)),
                      std::min(static_cast<float>(width), std::ceil(cmd.ClipRect.z * scale)),
                      std::min(static_cast<float>(height), std::ceil(cmd.ClipRect.w * scale))};
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset + i;
      const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
      fill_triangle(target, width, clip, vertex_at(vtx[idx[0]], scale), vertex_at(vtx[idx[1]], scale),
                    vertex_at(vtx[idx[2]], scale));
    }
  }
  toolkit::texture::RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.premultiplied = true;
  image.pixels.resize(target.size() * 4);
  const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
  for (std::size_t i = 0; i < target.size(); ++i) {
    image.pixels[i * 4] = byte(target[i].r);
    image.pixels[i * 4 + 1] = byte(target[i].g);
    image.pixels[i * 4 + 2] = byte(target[i].b);
    image.pixels[i * 4 + 3] = byte(target[i].a);
  }
  return image;
}

// [SECTION] Painting a thumbnail

// The draw list a thumbnail is painted into: over `shared` (the UI context's shared data,
// or a copy of it taken in a frame for a worker), with the settings of the window's lists.
struct ThumbnailList {
  ImDrawList list;

  ThumbnailList(const ImDrawListSharedData* shared, ImTextureID font_texture, ImVec2 size) : list(shared) {
    list._ResetForNewFrame();
    list.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;
    list.PushTextureID(font_texture);
    list.PushClipRect({0, 0}, size);
  }
};

// Paints the map's thumbnail, laid out as `layout`, into a private draw list over
// (0, 0)-`size` and rasterises it.
toolkit::texture::RgbaImage paint_image(render::Ui ui, const ImDrawListSharedData* shared, ImTextureID font_texture,
                                        const MindMap& map, const render::MapLayout& layout, const Look& look) {
  ThumbnailList target(shared, font_texture, look.size);
  render::paint_thumbnail(target.list, ui, map, layout, {{0, 0}, look.size}, look.palette);
  return rasterise(target.list, look.width(), look.height(), look.pixels_per_point);
}

toolkit::texture::RgbaImage paint_image(render::Ui ui, const ImDrawListSharedData* shared, ImTextureID font_texture,
                                        const MindMap& map, const Look& look) {
  return paint_image(ui, shared, font_texture, map, render::layout_map(ui, map, std::nullopt, look.palette), look);
}

// The look's texture size in points.
ImVec2 drawn_size(const Look& look) {
  return {static_cast<float>(look.width()) / look.pixels_per_point,
          static_cast<float>(look.height()) / look.pixels_per_point};
}

// [SECTION] The worker

// Everything a worker reads to make one thumbnail, owned by the job.
struct Job {
  std::uint64_t slot = 0;
  std::uint64_t serial = 0;  // the request's number in its slot
  MindMap map;
  Look look;
  render::KnownImages images;
  // What the worker's text system is made from, and its number: a job with another
  // number than the last one's has the worker make its text system anew.
  std::shared_ptr<const toolkit::text::MeasuringCopy> fonts;
  std::uint64_t fonts_number = 0;
  std::shared_ptr<const ImDrawListSharedData> shared;
  ImTextureID font_texture = nullptr;
};

// A finished job.
struct Done {
  std::uint64_t slot = 0;
  std::uint64_t serial = 0;
  toolkit::texture::RgbaImage image;
  std::vector<AssetHandle> unknown;  // topic images measured without an answer
  // The topics' text sizes, for the UI's text system: opening the map then measures
  // nothing this job measured.
  std::shared_ptr<const toolkit::text::MeasuredSizes> sizes;
};

// A job's text sizes, handed over once its map is laid out, before the picture is made.
struct Measured {
  std::uint64_t slot = 0;
  std::uint64_t serial = 0;
  std::shared_ptr<const toolkit::text::MeasuredSizes> sizes;
};

// The queue and the inbox between the UI thread and the worker.
struct Shared {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Job> jobs;             // Guarded by mutex.
  std::vector<Measured> measured;   // Guarded by mutex.
  std::vector<Done> done;           // Guarded by mutex.
  bool working = false;             // Guarded by mutex: a thread is taking jobs.
  bool closed = false;              // Guarded by mutex: nobody takes results any more.
  // Set with `closed`, read without the lock by the layout under way, which then ends at
  // its next check: the owner joins the thread and must not wait out a large map.
  std::atomic<bool> stop{false};
  toolkit::RepaintHandle repaint;   // Set before the first job; its copies are for any thread.
  // The worker's text system, made from the `MeasuringCopy` numbered `text_number`. Used
  // only by the thread taking jobs: one at a time, each started after the last one let
  // go of `working` under the mutex.
  std::unique_ptr<toolkit::text::TextSystem> text;
  std::uint64_t text_number = 0;
};

// The test hooks' state (`home::detail::thumbnail_threads` and the hold).
std::atomic<std::size_t> g_threads{0};
std::atomic<bool> g_hold{false};
std::atomic<bool> g_held{false};

// Whether the job under way is to stop. While a test holds the workers, waits here until
// it lets go or the job is stopped.
bool stop_asked(const Shared& shared) {
  using namespace std::chrono_literals;
  while (g_hold.load() && !shared.stop.load()) {
    g_held = true;
    std::this_thread::sleep_for(1ms);
  }
  g_held = false;
  return shared.stop.load();
}

// Puts a message in the inbox and asks for a frame; nothing once nobody takes them.
template <class Message>
void deliver(Shared& shared, std::vector<Message> Shared::*inbox, Message message) {
  toolkit::RepaintHandle repaint;
  {
    const std::lock_guard lock(shared.mutex);
    if (shared.closed) return;
    (shared.*inbox).push_back(std::move(message));
    repaint = shared.repaint;
  }
  repaint.request();  // outside the lock: the UI may be taking the inbox right now
}

// The job's picture; none when the worker was told to stop on the way.
std::optional<Done> make(Shared& shared, Job& job) {
  if (!shared.text || shared.text_number != job.fonts_number) {
    shared.text = job.fonts->make();
    shared.text_number = job.fonts_number;
  }
  Done done{job.slot, job.serial, {}, {}, {}};
  const render::Ui ui(*shared.text, job.images);
  const auto stopped = [&shared] { return stop_asked(shared); };
  const render::MapLayout layout = render::layout_map(ui, job.map, std::nullopt, job.look.palette, stopped);
  if (stopped()) return std::nullopt;
  // Measuring is done: a canvas opened on this map waits for these sizes, not for the
  // picture (painting a thumbnail lays out no text).
  deliver(shared, &Shared::measured, Measured{job.slot, job.serial, shared.text->take_measured_sizes()});
  done.image = paint_image(ui, job.shared.get(), job.font_texture, job.map, layout, job.look);
  done.unknown = std::move(job.images.unknown);
  done.sizes = shared.text->take_measured_sizes();
  return done;
}

// Lower than the UI thread: a thumbnail is never urgent, and the frames (the canvas's
// first one when the map is opened meanwhile) go first. On Linux a thread's nice value is
// its own; failing to lower it changes nothing else.
constexpr int kNice = 10;

void work(const std::shared_ptr<Shared>& shared) {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kNice);
  for (;;) {
    Job job;
    {
      const std::lock_guard lock(shared->mutex);
      if (shared->jobs.empty() || shared->closed) {
        shared->jobs.clear();
        shared->working = false;
        shared->idle.notify_all();
        return;
      }
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    if (std::optional<Done> done = make(*shared, job)) deliver(*shared, &Shared::done, std::move(*done));
  }
}

// The UI thread's end of the worker, and the owner of its thread: the thumbnails go with
// the UI context, which the shell takes down before the process ends, so no picture is
// being shaped (HarfBuzz, FreeType) while the process's exit frees those libraries' data.
class Worker {
 public:
  explicit Worker(toolkit::RepaintHandle repaint) { shared_->repaint = std::move(repaint); }
  // Drops what is queued, stops the job under way at its layout's next check, and joins
  // the thread.
  ~Worker() {
    {
      const std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
      shared_->jobs.clear();
      shared_->stop = true;
    }
    if (thread_.joinable()) thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Queues a job, replacing a queued one for the same slot. False when no thread could
  // be started (the caller then makes the thumbnail itself).
  [[nodiscard]] bool submit(Job job) {
    {
      const std::lock_guard lock(shared_->mutex);
      std::erase_if(shared_->jobs, [&](const Job& queued) { return queued.slot == job.slot; });
      shared_->jobs.push_back(std::move(job));
      if (shared_->working) return true;
      shared_->working = true;
    }
    try {
      // The last thread let go of `working` as its final step, so it has ended or is
      // about to: joining it costs nothing. One thread at a time, ending when the queue is
      // empty or nobody wants results.
      if (thread_.joinable()) thread_.join();
      ++g_threads;  // counted before the thread can count itself down
      try {
        thread_ = std::thread([shared = shared_] {
          work(shared);
          --g_threads;
        });
      } catch (const std::system_error&) {
        --g_threads;
        throw;
      }
      return true;
    } catch (const std::system_error&) {
      const std::lock_guard lock(shared_->mutex);
      shared_->working = false;
      shared_->jobs.clear();
      return false;
    }
  }

  // The sizes and the pictures that arrived, in that order.
  [[nodiscard]] std::pair<std::vector<Measured>, std::vector<Done>> take() {
    const std::lock_guard lock(shared_->mutex);
    return {std::exchange(shared_->measured, {}), std::exchange(shared_->done, {})};
  }

  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_for(lock, limit, [&] { return !shared_->working; });
  }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;  // the thread taking jobs now, or the last one (joined before the next)
};

// [SECTION] The cards' thumbnails

struct Thumbnail {
  Drawing drawing;
  Look look;
  toolkit::texture::Handle texture;
  ImVec2 drawn_size{0, 0};  // the texture's size in points
  bool made = false;        // drawing and look are those of a rasterisation (uploaded or not)
  int last_frame = 0;
  // The request with the worker, when `pending`: its number, what it draws, and the
  // image answers given with it (kept for the next request of this card).
  bool pending = false;
  bool measured = false;  // the pending request's text sizes are in
  std::uint64_t serial = 0;
  Drawing asked;
  Look asked_look;
  std::vector<std::pair<AssetHandle, std::optional<ImTextureID>>> answers;
};

// The thumbnails of one UI context, by map id, and its worker.
struct Thumbnails {
  std::unordered_map<std::uint64_t, Thumbnail> by_map;
  std::unique_ptr<Worker> worker;
  // What the worker's text system is made from, for the fonts and scale of `fonts_look`
  // (its `fonts`, `system_fonts` and `pixels_per_point`), and its number.
  std::shared_ptr<const toolkit::text::MeasuringCopy> fonts;
  std::uint64_t fonts_number = 0;
  Look fonts_look;
  int frame = -1;                   // the frame of `inline_topics` and of the last take
  std::size_t inline_topics = 0;    // topics of the thumbnails made in that frame
};

Thumbnails& thumbnails_of(toolkit::Context& ctx) {
  static const toolkit::memory::Id kThumbnailsId = toolkit::memory::Id::of("home::thumbnails");
  return ctx.memory().get_or_insert_with<Thumbnails>(kThumbnailsId, [] { return Thumbnails{}; });
}

void forget_unused(Thumbnails& thumbnails, int frame) {
  if (thumbnails.by_map.size() <= kKeep) return;
  std::vector<std::pair<int, std::uint64_t>> unused;
  for (const auto& [id, t] : thumbnails.by_map) {
    if (t.last_frame < frame) unused.emplace_back(t.last_frame, id);
  }
  std::sort(unused.begin(), unused.end());
  for (const auto& [last, id] : unused) {
    if (thumbnails.by_map.size() <= kKeep) break;
    thumbnails.by_map.erase(id);
  }
}

void upload(toolkit::Context& ctx, std::uint64_t slot, Thumbnail& t, const toolkit::texture::RgbaImage& image) {
  t.texture = toolkit::texture::Handle::upload(ctx.services().textures, "thumbnail-" + std::to_string(slot), image);
  t.drawn_size = drawn_size(t.look);
  t.made = true;
}

// Brings the answers given with the last request up to the cache's current ones.
void ask_again(media::Cache& images, std::vector<std::pair<AssetHandle, std::optional<ImTextureID>>>& answers) {
  for (auto& [asset, answer] : answers) answer = images.texture(asset);
}

bool still_measuring(toolkit::Context& ctx, const MindMap& map);

bool submit(toolkit::Context& ctx, Thumbnails& thumbnails, std::uint64_t slot, Thumbnail& t) {
  if (!thumbnails.worker) {
    thumbnails.worker = std::make_unique<Worker>(ctx.repaint_handle());
    // The context outlives its memory, which holds both the thumbnails and this answer.
    render::measured_elsewhere(ctx).pending = [&ctx](const MindMap& map) { return still_measuring(ctx, map); };
  }
  const Look& look = t.asked_look;
  if (!thumbnails.fonts || thumbnails.fonts_look.fonts != look.fonts ||
      thumbnails.fonts_look.system_fonts != look.system_fonts ||
      thumbnails.fonts_look.pixels_per_point != look.pixels_per_point) {
    thumbnails.fonts = std::make_shared<const toolkit::text::MeasuringCopy>(ctx.text().measuring_copy());
    ++thumbnails.fonts_number;
    thumbnails.fonts_look = look;
  }
  Job job;
  job.slot = slot;
  job.serial = ++t.serial;
  t.measured = false;
  job.map = t.asked.map;
  job.look = look;
  ask_again(*media::cache(ctx), t.answers);
  job.images.answers = t.answers;
  job.fonts = thumbnails.fonts;
  job.fonts_number = thumbnails.fonts_number;
  // A copy taken in the frame: the UI context's own changes at every frame start.
  job.shared = std::make_shared<const ImDrawListSharedData>(*ImGui::GetDrawListSharedData());
  job.font_texture = ImGui::GetIO().Fonts->TexID;
  t.pending = thumbnails.worker->submit(std::move(job));
  return t.pending;
}

// Takes the worker's results in: the text sizes of the newest request of a card still
// kept go to the text system at once; each picture for such a request is uploaded, unless it measured a topic image without an answer that the cache now
// answers with a texture; then it is asked for again with that answer.
void take_results(toolkit::Context& ctx, Thumbnails& thumbnails) {
  if (!thumbnails.worker) return;
  auto [measured, finished] = thumbnails.worker->take();
  for (Measured& m : measured) {
    const auto it = thumbnails.by_map.find(m.slot);
    if (it == thumbnails.by_map.end() || !it->second.pending || m.serial != it->second.serial) continue;
    it->second.measured = true;
    ctx.text().adopt_sizes(std::move(m.sizes));
  }
  for (Done& done : finished) {
    const auto it = thumbnails.by_map.find(done.slot);
    if (it == thumbnails.by_map.end()) continue;
    Thumbnail& t = it->second;
    if (!t.pending || done.serial != t.serial) continue;
    t.pending = false;
    bool again = false;
    for (const AssetHandle& asset : done.unknown) {
      const std::optional<ImTextureID> answer = media::cache(ctx)->texture(asset);
      again = again || answer.has_value();
      t.answers.emplace_back(asset, answer);
    }
    if (again) {
      if (submit(ctx, thumbnails, done.slot, t)) continue;
      t.answers.clear();  // no worker: the next request starts over
      continue;
    }
    t.drawing = std::move(t.asked);
    t.look = t.asked_look;
    upload(ctx, done.slot, t, done.image);
    ctx.text().adopt_sizes(std::move(done.sizes));
  }
}

// Takes the worker's results in and says whether a request still with the worker
// measures `map` as it is now, with the fonts the context has now (sizes measured with
// other fonts are no answer to its text system).
bool still_measuring(toolkit::Context& ctx, const MindMap& map) {
  Thumbnails& thumbnails = thumbnails_of(ctx);
  take_results(ctx, thumbnails);
  for (const auto& [slot, t] : thumbnails.by_map) {
    const Look& look = t.asked_look;
    if (t.pending && !t.measured && look.fonts == ctx.font_generation() &&
        look.system_fonts == ctx.text().system_fonts_loaded() &&
        look.pixels_per_point == ctx.text().pixels_per_point() && t.asked.shows(map))
      return true;
  }
  return false;
}

// The placeholder of a thumbnail not made yet: three dim dots in the middle of `rect`.
void placeholder(ImDrawList& painter, const Rect& rect, const Palette& palette) {
  const ImVec2 c = rect.center();
  for (const float dx : {-12.0f, 0.0f, 12.0f}) painter.AddCircleFilled({c.x + dx, c.y}, 3, palette::at(palette.dim, 0.5f));
}

}  // namespace

toolkit::texture::RgbaImage thumbnail_image(toolkit::Context& ctx, const MindMap& map, ImVec2 size,
                                            const Palette& palette) {
  const Look look{size, ctx.text().pixels_per_point(), palette, 0, false, 0};
  return paint_image(render::Ui(ctx), ImGui::GetDrawListSharedData(), ImGui::GetIO().Fonts->TexID, map, look);
}

bool wait_for_thumbnails(toolkit::Context& ctx, std::chrono::milliseconds limit) {
  Thumbnails& thumbnails = thumbnails_of(ctx);
  return !thumbnails.worker || thumbnails.worker->wait_idle(limit);
}

std::size_t thumbnail_threads() { return g_threads.load(); }
void hold_thumbnail_worker(bool hold) { g_hold = hold; }
bool thumbnail_worker_held() { return g_held.load(); }

std::size_t pending_thumbnails(toolkit::Context& ctx) {
  const Thumbnails& thumbnails = thumbnails_of(ctx);
  return static_cast<std::size_t>(
      std::count_if(thumbnails.by_map.begin(), thumbnails.by_map.end(), [](const auto& t) { return t.second.pending; }));
}

void thumbnail(toolkit::Context& ctx, ImDrawList& painter, const MindMap& map, const Rect& rect,
               const Palette& palette, std::optional<std::uint64_t> key) {
  Thumbnails& thumbnails = thumbnails_of(ctx);
  const int frame = ImGui::GetFrameCount();
  if (thumbnails.frame != frame) {
    thumbnails.frame = frame;
    thumbnails.inline_topics = 0;
    take_results(ctx, thumbnails);
  }
  const Look look{{rect.width(), rect.height()},        ctx.text().pixels_per_point(),
                  palette,                    ctx.font_generation(),
                  ctx.text().system_fonts_loaded(), media::cache(ctx)->generation()};
  const std::uint64_t slot = key.value_or(map.id);
  Thumbnail& t = thumbnails.by_map[slot];
  t.last_frame = frame;
  const bool current = t.made && t.look == look && t.drawing.shows(map);
  if (!current && !(t.pending && t.asked_look == look && t.asked.shows(map))) {
    const std::size_t topics = map.nodes.size();
    bool asked = false;
    if (topics > kInlineTopics || thumbnails.inline_topics + topics > kInlineFrameTopics) {
      t.asked = Drawing{map};
      t.asked_look = look;
      asked = submit(ctx, thumbnails, slot, t);
    }
    if (!asked) {
      // Made here: a request still with the worker is of an older drawing.
      t.pending = false;
      ++t.serial;
      thumbnails.inline_topics += topics;
      t.drawing = Drawing{map};
      t.look = look;
      upload(ctx, slot, t, paint_image(render::Ui(ctx), ImGui::GetDrawListSharedData(), ImGui::GetIO().Fonts->TexID,
                                       map, look));
    }
  }
  // What the card shows: the current texture; while a new one is made, the one it had
  // when it fits the band as it is; else the placeholder.
  const bool fits = t.made && t.look.size.x == look.size.x && t.look.size.y == look.size.y;
  if (t.texture && fits) {
    painter.AddImage(t.texture.id(), rect.min, {rect.min.x + t.drawn_size.x, rect.min.y + t.drawn_size.y});
  } else if (t.made && fits && !t.pending && map.nodes.size() <= kInlineTopics) {
    // The upload failed: a small map is painted directly, as it was before thumbnails
    // were kept, and uploading is tried again when the drawing or the look changes.
    // A large one shows the placeholder: painting it in every frame would stall each.
    render::paint_thumbnail(painter, render::Ui(ctx), map, rect, palette);
  } else {
    placeholder(painter, rect, palette);
  }
  forget_unused(thumbnails, frame);
}

}  // namespace vornalith::home::detail
