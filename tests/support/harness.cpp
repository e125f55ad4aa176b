// Headless test harness and its fakes.
// Threading: one thread (the test's).
#include "tests/support/harness.hpp"

#include <imgui_internal.h>
#include <cstdlib>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>

#include "app/toolkit/fonts.hpp"
#include "tests/support/ui_reads.hpp"

namespace vornalith::toolkit::testing {

// [Fakes]

ImTextureID FakeTextures::upload(std::string_view name, const texture::RgbaImage& image) {
  // A refusal records nothing, so `uploads` and `live()` stay as they were and a test sees just
  // the null id.
  if (fail || !image.valid()) return nullptr;
  // Ids that no real texture pointer uses, counting up from 0x1000.
  auto* id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(0x1000 + uploads.size()));
  // The image is stored with its id, and later updates change this stored image. The count taken
  // before the push keeps ids distinct while nothing is removed from `uploads`: the first is
  // 0x1000, the third 0x1002.
  uploads.push_back({std::string(name), image, id});
  return id;
}

// Replaces a rectangle inside the stored image. `release` leaves the entry in `uploads`, so a
// released id is still found here and by `find`.
bool FakeTextures::update(ImTextureID id, int x, int y, int w, int h, const std::uint8_t* rgba, int stride) {
  for (Upload& u : uploads) {
    if (u.id != id) continue;
    texture::RgbaImage& image = u.image;
    // The rectangle must lie wholly inside the image, and nothing is clipped: x = 6 with w = 4 on
    // an image 8 wide ends at 10 and is refused, leaving pixels and `updates` unchanged.
    if (!rgba || x < 0 || y < 0 || w <= 0 || h <= 0 || stride < w * 4 ||
        static_cast<std::uint32_t>(x + w) > image.width || static_cast<std::uint32_t>(y + h) > image.height) {
      return false;
    }
    for (int row = 0; row < h; ++row) {
      // Rows are copied one at a time because the source steps by `stride` bytes, which may exceed
      // w * 4, while the image is tightly packed. With width 8, x = 2 and y = 1, row 0 lands at
      // byte (8 + 2) * 4 = 40.
      std::memcpy(&image.pixels[(static_cast<std::size_t>(y + row) * image.width + static_cast<std::size_t>(x)) * 4],
                  rgba + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride),
                  static_cast<std::size_t>(w) * 4);
    }
    ++u.updates;
    return true;
  }
  return false;
}

const FakeTextures::Upload* FakeTextures::find(std::string_view name) const {
  for (const Upload& u : uploads)
    if (u.name == name) return &u;
  return nullptr;
}

const FakeTextures::Upload* FakeTextures::find(ImTextureID id) const {
  for (const Upload& u : uploads)
    if (u.id == id) return &u;
  return nullptr;
}

DialogResult FakeDialogs::open_file(const std::optional<FileFilter>& filter, std::string_view title,
                                    StartFolder folder) {
  // The request is recorded before the answer is looked up, so dismissed panels are recorded too.
  open_requests.push_back(filter);
  open_titles.emplace_back(title);
  open_folders.push_back(folder);
  if (open_answers.empty()) return Dismissed{};
  // The answer is moved out before `pop_front` destroys the element it came from.
  DialogResult answer = std::move(open_answers.front());
  open_answers.pop_front();
  return answer;
}

DialogResult FakeDialogs::save_file(std::string_view suggested_name, std::string_view title) {
  save_requests.emplace_back(suggested_name);
  save_titles.emplace_back(title);
  // This runs before `save_answers` is looked at, so the callback can still add the answer this
  // panel returns.
  if (while_saving) while_saving();
  if (save_answers.empty()) return Dismissed{};
  DialogResult answer = std::move(save_answers.front());
  save_answers.pop_front();
  return answer;
}

// [Harness]

namespace {

// A path no other harness of any process uses: "Vornalith" inside a fresh private folder
// of the system's temporary folder (the folder itself is not made; opening a file does).
std::filesystem::path fresh_attachments_dir() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // `mkdtemp` replaces the six X's in place, which is why the path is first built as a writable
  // string.
  std::string pattern = (temp / "vornalith-harness-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};  // opening files then fails
  return std::filesystem::path(pattern) / "Vornalith";
}

}  // namespace

// The context shares the fakes with the harness, so a test that changes a fake through an accessor
// changes what the UI sees. Fonts have to be installed before `upload_fonts`, which reads the
// atlas built from them.
Harness::Harness(Ui ui, HarnessOptions options)
    : ui_(std::move(ui)), options_(options), attachments_dir_(fresh_attachments_dir()), now_(options.start_time) {
  Services services;
  services.clipboard = clipboard_;
  services.textures = textures_;
  services.dialogs = dialogs_;
  services.launcher = launcher_;
  services.motion = motion_;
  services.attachments_dir = attachments_dir_;
  ctx_ = std::make_unique<Context>(std::move(services));
  // Input is stamped with the harness's time, as the shell's queue stamps it with its clock.
  queue_ = input::Queue([this] { return now_; });
  // The application's fonts, as its start-up installs them.
  ctx_->install_fonts(fonts::app_definitions());
  upload_fonts();
}

Harness::~Harness() {
  // The context's memory and the font texture are let go while the context still exists, and the
  // context goes before the folder is deleted.
  ctx_->memory().clear();
  font_texture_ = {};
  ctx_.reset();
  // The path is empty when no private folder could be made. Otherwise its parent, the
  // `vornalith-harness-` folder, is removed with all its contents; the error code keeps a failed
  // removal from throwing in a destructor.
  if (!attachments_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(attachments_dir_.parent_path(), ec);
  }
}

void Harness::upload_fonts() {
  // Runs after each frame, so it returns early unless the font generation has moved on since the
  // last upload.
  if (font_texture_ && uploaded_fonts_ == ctx_->font_generation()) return;
  // `ImGui::GetIO` reads the current context, so this one must be current first.
  ctx_->make_current();
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
  texture::RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  // The atlas owns `pixels`, so they are copied, four bytes to a pixel.
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  image.premultiplied = false;
  font_texture_ = texture::Handle::upload(textures_, "font-atlas", image);
  atlas.SetTexID(font_texture_.id());
  uploaded_fonts_ = ctx_->font_generation();
}

std::shared_ptr<ClipboardRead> FakeClipboard::read(std::function<void()> on_finish) {
  auto read = std::make_shared<ClipboardRead>(std::move(on_finish));
  // The read is listed before it finishes, so `reads` already holds it when `finish` runs. With
  // `hold` set it is returned unfinished.
  reads.push_back(read);
  if (!hold) read->finish(result());
  return read;
}

void FakeClipboard::finish_reads() {
  for (const auto& read : reads)
    if (!read->over()) read->finish(result());
}

std::size_t FakeClipboard::reads_under_way() const {
  return static_cast<std::size_t>(std::count_if(reads.begin(), reads.end(), [](const auto& read) {
    return !read->over() && !read->cancelled();
  }));
}

// A failure wins over a value, so a test can set `failure` without clearing the text. An empty
// string still counts as text; just an unset `value` gives `NoClipboardText`.
ClipboardResult FakeClipboard::result() const {
  if (failure) return ClipboardFailure{*failure};
  if (value) return *value;
  return NoClipboardText{};
}

void Harness::move(ImVec2 pos) { queue_.push(input::PointerMoved{pos}); }
void Harness::leave() { queue_.push(input::PointerLeft{}); }
void Harness::press(input::Button button) { queue_.push(input::ButtonEvent{button, true}); }
void Harness::release(input::Button button) { queue_.push(input::ButtonEvent{button, false}); }
void Harness::key_down(input::Key key) { queue_.push(input::KeyEvent{key, true}); }
void Harness::key_up(input::Key key) { queue_.push(input::KeyEvent{key, false}); }

void Harness::key(input::Key key, input::Modifiers modifiers) {
  using input::Key;
  std::vector<Key> mods;
  // Ctrl and Command both map to the left Ctrl key, which is pressed once even if both are set.
  if (modifiers.ctrl || modifiers.command) mods.push_back(Key::LeftCtrl);
  if (modifiers.shift) mods.push_back(Key::LeftShift);
  if (modifiers.alt) mods.push_back(Key::LeftAlt);
  for (Key m : mods) key_down(m);
  key_down(key);
  key_up(key);
  // Modifiers come up in reverse order: Ctrl+Shift+V ends with V up, Shift up, Ctrl up.
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) key_up(*it);
}

// The whole string becomes one text event of code points, with no key events: "é" is two bytes but
// one character.
void Harness::type(std::string_view utf8) {
  std::u32string text;
  const char* p = utf8.data();
  const char* end = utf8.data() + utf8.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    // Stops when the decoder makes no progress, which would otherwise loop forever.
    if (n <= 0) break;
    text.push_back(static_cast<char32_t>(c));
    p += n;
  }
  queue_.push(input::TextEvent{std::move(text)});
}

void Harness::paste(std::string_view text) {
  // Set directly rather than through `set_text`, so `writes` keeps listing just what was copied by
  // other means.
  clipboard_->value = std::string(text);
  key(input::Key::V, input::Modifiers::cmd());
}

void Harness::zoom(float notches) {
  key_down(input::Key::LeftCtrl);
  queue_.push(input::WheelEvent{{0, notches}});
  key_up(input::Key::LeftCtrl);
}

void Harness::scroll(ImVec2 notches) { queue_.push(input::WheelEvent{notches}); }
void Harness::drop(std::vector<input::DroppedFile> files) { queue_.push(input::DropEvent{std::move(files)}); }
void Harness::focus(bool focused) { queue_.push(input::FocusEvent{focused}); }

void Harness::frame() { run_frame(queue_.take_batch(ctx_->input_cut())); }

// At least one frame runs, even with an empty queue. Each step is a full frame that moves the
// clock on; when keys are waiting, the rest of the queue stays for later frames.
int Harness::frame_in_steps() {
  int steps = 0;
  do {
    frame();
    ++steps;
  } while (!queue_.empty() && !ctx_->keys_waiting());
  return steps;
}

void Harness::frame_with_all_queued() {
  std::vector<input::RawEvent> all;
  while (!queue_.empty()) {
    // Batches are joined in the order taken, so the events keep their order across the batch
    // boundaries.
    std::vector<input::RawEvent> batch = queue_.take_batch();
    all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
  run_frame(std::move(all));
}

void Harness::run_frame(std::vector<input::RawEvent> batch) {
  // A frame is UI work: what it reads of the store counts against the guard's bound.
  const UiWork work("frame");
  ctx_->make_current();
  ctx_->begin_frame(batch, now_, options_.display_size);
  if (ui_) ui_(*ctx_);
  last_result_ = ctx_->end_frame();
  // As the shell does before rendering: a rebuilt font atlas goes to the GPU again.
  upload_fonts();
  ++frames_;
  // The clock moves last, so the whole frame sees one time and input queued afterwards carries the
  // next frame's time.
  now_ += options_.frame_step;
}

// The repaint check uses the clock already advanced by `frame`, that is, the next frame's time. If
// the third frame leaves nothing to do, a fourth runs and 4 is returned; if the limit is reached
// first, there is no extra frame.
int Harness::settle(int max_frames) {
  int run = 0;
  do {
    frame();
    ++run;
  } while (run < max_frames && (!queue_.empty() || ctx_->repaint().due(now_)));
  if (run < max_frames) {
    frame();
    ++run;
  }
  return run;
}

const a11y_recorder::Node* Harness::find(std::string_view name) const { return ctx_->a11y().find(name); }

void Harness::click_at(ImVec2 pos) {
  // The move is queued first so that the press lands at `pos`.
  move(pos);
  press();
  release();
  settle();
}

bool Harness::click(std::string_view name) {
  const a11y_recorder::Node* node = find(name);
  if (!node) return false;
  // The centre is worked out before `click_at` runs new frames, and `node` is not used after them.
  click_at(node->rect.center());
  return true;
}

}  // namespace vornalith::toolkit::testing
