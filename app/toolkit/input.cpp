// Frame input: batching of raw events and the per-frame pointer and key state.
// Threading: UI thread only.
#include "app/toolkit/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>

namespace vornalith::toolkit::input {

// [SECTION] Keys and modifiers

bool is_modifier(Key key) {
  switch (key) {
    case Key::LeftShift: case Key::RightShift: case Key::LeftCtrl: case Key::RightCtrl:
    case Key::LeftAlt: case Key::RightAlt: case Key::LeftSuper: case Key::RightSuper:
      return true;
    default:
      return false;
  }
}

bool is_editing_key(Key key) {
  switch (key) {
    case Key::Backspace: case Key::Delete: case Key::Enter: case Key::Tab: case Key::Escape:
    case Key::Left: case Key::Right: case Key::Up: case Key::Down: case Key::Home:
    case Key::End: case Key::PageUp: case Key::PageDown: case Key::Insert:
      return true;
    default:
      return false;
  }
}

bool binding_matches(Modifiers binding, Modifiers pressed) {
  if (binding.command && !pressed.command) return false;
  if (binding.ctrl && !pressed.ctrl) return false;
  if (binding.shift && !pressed.shift) return false;
  if (binding.alt && !pressed.alt) return false;
  if (!binding.command && !binding.ctrl && (pressed.command || pressed.ctrl)) return false;
  return true;
}

// [SECTION] Raw events and the queue

ReadResult read_dropped(const DroppedFile& file, std::uint64_t max_bytes) {
  if (file.bytes) {
    if (file.bytes->size() > max_bytes) return ReadError{"too large", true, file.bytes->size()};
    return *file.bytes;
  }
  auto error = [](int code) { return ReadError{std::generic_category().message(code), false, 0}; };
  // Opened without waiting: opening a pipe for reading would otherwise wait for a writer
  // that may never come, and only the regular file checked below is read. A link the user
  // dropped or picked is followed: the file it names is the one they chose.
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return error(errno);
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return error(code);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) {
    ::close(fd);
    return ReadError{"too large", true, size};
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return error(code);
    }
    if (n == 0) break;  // the file shrank while it was read
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  // A file that grew while it was read is cut at the size that was checked.
  ::close(fd);
  return bytes;
}

bool types_only(Key key, const std::array<bool, kKeyCount>& held) {
  if (key == Key::None || is_modifier(key) || is_editing_key(key)) return false;
  if (key >= Key::F1 && key <= Key::F12) return false;
  const auto down = [&](Key k) { return held[static_cast<std::size_t>(k)]; };
  return !down(Key::LeftCtrl) && !down(Key::RightCtrl) && !down(Key::LeftAlt) && !down(Key::RightAlt) &&
         !down(Key::LeftSuper) && !down(Key::RightSuper);
}

namespace {

bool is_shift(Key key) { return key == Key::LeftShift || key == Key::RightShift; }

// What a batch under construction already holds, for the rules of `Queue::take_batch`.
struct BatchState {
  Cut cut = Cut::Keys;
  std::array<bool, kKeyCount> held{};  // modifier keys down, as of the events admitted
  bool moved = false;
  bool button = false;
  bool wheel = false;
  bool modifier_sensitive = false;  // button transition, key press, wheel or typed text
  bool text = false;
  bool key_pressed = false;         // a non-modifier key press or repeat
  bool only_typing = true;          // every press so far only typed (into a field)
  bool editing_key = false;
  std::array<bool, kKeyCount> key_changed{};

  // Whether `e` may join the batch; records it when it does.
  bool admit(const RawEvent& e) {
    if (std::holds_alternative<PointerMoved>(e) || std::holds_alternative<PointerLeft>(e)) {
      if (button) return false;
      moved = true;
      return true;
    }
    if (std::holds_alternative<ButtonEvent>(e)) {
      // A click commits or moves what the keys act on, so it keeps its place among them.
      if (moved || button || key_pressed || text) return false;
      button = true;
      modifier_sensitive = true;
      return true;
    }
    if (const auto* k = std::get_if<KeyEvent>(&e)) return admit_key(*k);
    if (std::holds_alternative<TextEvent>(e)) {
      if (editing_key) return false;
      // Typing reads the modifiers (Ctrl held: no typing), so they may not change after it.
      text = modifier_sensitive = true;
      return true;
    }
    if (std::holds_alternative<WheelEvent>(e)) {
      wheel = modifier_sensitive = true;
      return true;
    }
    if (const auto* f = std::get_if<FocusEvent>(&e); f && !f->focused) held.fill(false);
    return true;  // focus, drops
  }

 private:
  bool admit_key(const KeyEvent& k) {
    const auto index = static_cast<std::size_t>(k.key);
    if (index == 0 || index >= kKeyCount) return true;
    const bool into_field = cut == Cut::IntoField;
    const bool typing = into_field && types_only(k.key, held);
    const bool press = k.down && !is_modifier(k.key);
    if (typing) {
      // Into a focused field such a key is its text and nothing more: any number of them,
      // their releases and repeats share the batch, unless a key that does more is in it.
      if (!press) return true;
      if (button || !only_typing) return false;
      // Control may not go down after it: the next press would be read without it.
      key_pressed = modifier_sensitive = true;
      return true;
    }
    if (into_field && is_shift(k.key) && only_typing && !button && !wheel) {
      // Shift only changes the characters typed, which their text carries.
      if (!k.repeat) held[index] = k.down;
      return true;
    }
    // One press per batch: bindings act once per step, and the text field applies a
    // step's typed text before its keys.
    if (press && (key_pressed || text || button)) return false;
    if (k.repeat) {
      // A repeat is one more press of a held key; it changes no state.
      if (!press) return true;
      key_pressed = modifier_sensitive = true;
      only_typing = false;
      if (is_editing_key(k.key)) editing_key = true;
      return true;
    }
    if (key_changed[index]) return false;
    if (is_modifier(k.key)) {
      if (modifier_sensitive) return false;
      held[index] = k.down;
    } else if (press) {
      key_pressed = modifier_sensitive = true;
      only_typing = false;
      if (is_editing_key(k.key)) editing_key = true;
    }
    key_changed[index] = true;
    return true;
  }
};

}  // namespace

Queue::Queue() : clock_(&glfwGetTime) {}

std::vector<RawEvent> Queue::take_batch(Cut cut) {
  std::vector<RawEvent> batch;
  BatchState state;
  state.cut = cut;
  state.held = held_;
  while (!events_.empty()) {
    if (!state.admit(events_.front()) && !batch.empty()) break;
    batch.push_back(std::move(events_.front()));
    events_.pop_front();
  }
  // The modifiers as the batch leaves them (a first event that the rules refuse is taken
  // anyway, so they are followed here rather than in `admit`).
  for (const RawEvent& e : batch) {
    if (const auto* k = std::get_if<KeyEvent>(&e); k && is_modifier(k->key) && !k->repeat)
      held_[static_cast<std::size_t>(k->key)] = k->down;
    if (const auto* f = std::get_if<FocusEvent>(&e); f && !f->focused) held_.fill(false);
  }
  return batch;
}

void Queue::put_back(std::vector<RawEvent> batch, const std::array<bool, kKeyCount>& held_before) {
  events_.insert(events_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  held_ = held_before;
}

// [SECTION] The frame's input

bool consume_key(Frame& frame, Modifiers binding, Key key) {
  auto matches = [&](const KeyPress& p) { return p.key == key && binding_matches(binding, p.modifiers); };
  auto it = std::remove_if(frame.presses.begin(), frame.presses.end(), matches);
  const bool found = it != frame.presses.end();
  frame.presses.erase(it, frame.presses.end());
  return found;
}

namespace {

// The first piece of `frame`'s text that is not only white space; end() when there is
// none or Command or Control is held.
std::vector<std::u32string>::const_iterator first_typed(const Frame& frame) {
  if (frame.modifiers.command || frame.modifiers.ctrl) return frame.text.end();
  // White space as the text fields treat it: the ASCII blanks and the Unicode spaces.
  auto blank = [](char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' ||
           c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  return std::find_if(frame.text.begin(), frame.text.end(),
                      [&](const std::u32string& piece) { return !std::all_of(piece.begin(), piece.end(), blank); });
}

}  // namespace

std::optional<std::u32string> typed_text(const Frame& frame) {
  const auto it = first_typed(frame);
  if (it == frame.text.end()) return std::nullopt;
  return *it;
}

std::optional<std::u32string> take_typed_text(Frame& frame) {
  const auto it = first_typed(frame);
  if (it == frame.text.end()) return std::nullopt;
  std::u32string piece = *it;
  frame.text.erase(frame.text.begin(), std::next(it));
  return piece;
}

// [SECTION] Tracker (raw batches -> frame input)

namespace {

float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

Modifiers modifiers_from(const std::array<bool, kKeyCount>& keys) {
  auto held = [&](Key k) { return keys[static_cast<std::size_t>(k)]; };
  Modifiers m;
  m.shift = held(Key::LeftShift) || held(Key::RightShift);
  m.ctrl = held(Key::LeftCtrl) || held(Key::RightCtrl);
  m.alt = held(Key::LeftAlt) || held(Key::RightAlt);
  m.command = m.ctrl;
  return m;
}

}  // namespace

void Tracker::begin(double now, bool had_events) {
  Frame next;
  next.time = now;
  next.dt = started_ ? std::max(0.0, now - last_time_) : 0.0;
  next.had_events = had_events;
  frame_ = std::move(next);
  frame_.focused = focused_;
  frame_.keys_down = keys_down_;
  frame_.modifiers = modifiers_from(keys_down_);
  frame_.pointer.pos = pos_;
  frame_.pointer.down = down_;
  frame_.pointer.dragging = dragging_;
  frame_.pointer.press_time = press_time_;
  frame_.pointer.press_modifiers = press_modifiers_;
  if (!down_[0]) press_origin_.reset();  // the release frame has passed
  frame_.pointer.press_origin = press_origin_;
  wheel_ = {0, 0};
  zoom_notches_ = 0;
  started_ = true;
}

void Tracker::apply_key(const KeyEvent& e) {
  const auto index = static_cast<std::size_t>(e.key);
  if (index == 0 || index >= kKeyCount) return;
  if (!e.repeat) keys_down_[index] = e.down;
  frame_.keys_down = keys_down_;
  if (is_modifier(e.key)) {
    frame_.modifiers = modifiers_from(keys_down_);
    return;
  }
  if (e.down) frame_.presses.push_back({e.key, frame_.modifiers, e.repeat});
}

void Tracker::move_to(std::optional<ImVec2> pos) {
  if (pos && (!pos_ || pos->x != pos_->x || pos->y != pos_->y)) frame_.pointer.moved = true;
  if (pos && pos_) {
    frame_.pointer.delta.x += pos->x - pos_->x;
    frame_.pointer.delta.y += pos->y - pos_->y;
  }
  pos_ = pos;
  frame_.pointer.pos = pos;
  if (down_[0] && !dragging_ && press_origin_ && pos &&
      distance(*pos, *press_origin_) > settings_.drag_distance) {
    dragging_ = true;
    frame_.pointer.dragging = true;
    frame_.pointer.drag_started = true;
  }
}

void Tracker::start_drag_if_due(double known) {
  if (down_[0] && !dragging_ && known - press_time_ > settings_.drag_hold_time) {
    dragging_ = true;
    frame_.pointer.dragging = true;
    frame_.pointer.drag_started = true;
  }
}

void Tracker::click(double time) {
  if (last_click_ && time - *last_click_ < settings_.double_click_time && click_count_ < 3) {
    ++click_count_;
  } else {
    click_count_ = 1;
  }
  last_click_ = time;
  frame_.pointer.clicked = true;
  frame_.pointer.double_clicked = click_count_ == 2;
  frame_.pointer.triple_clicked = click_count_ == 3;
}

void Tracker::apply_other(const RawEvent& e, double time) {
  if (const auto* m = std::get_if<PointerMoved>(&e)) {
    move_to(m->pos);
  } else if (std::holds_alternative<PointerLeft>(e)) {
    move_to(std::nullopt);
  } else if (const auto* b = std::get_if<ButtonEvent>(&e)) {
    const auto i = static_cast<std::size_t>(b->button);
    if (i >= kButtonCount || down_[i] == b->down) return;
    down_[i] = b->down;
    frame_.pointer.down[i] = b->down;
    (b->down ? frame_.pointer.pressed : frame_.pointer.released)[i] = true;
    if (i == 0 && b->down) {
      press_origin_ = pos_;
      press_time_ = time;
      press_modifiers_ = frame_.modifiers;
      dragging_ = false;
      frame_.pointer.press_origin = press_origin_;
      frame_.pointer.press_time = time;
      frame_.pointer.press_modifiers = press_modifiers_;
      frame_.pointer.dragging = false;
    } else if (i == 0) {
      // A press held past the hold time is a drag even when no frame saw it become one.
      if (!dragging_ && time - press_time_ > settings_.drag_hold_time) {
        dragging_ = true;
        frame_.pointer.drag_started = true;
      }
      if (dragging_) {
        frame_.pointer.drag_stopped = true;
      } else {
        click(time);
      }
      dragging_ = false;
      frame_.pointer.dragging = false;
    } else if (i == 1) {
      frame_.pointer.secondary_clicked = true;
    }
  } else if (const auto* w = std::get_if<WheelEvent>(&e)) {
    if (frame_.modifiers.ctrl) {
      zoom_notches_ += w->notches.y;
    } else {
      ImVec2 n = w->notches;
      // Shift turns a vertical wheel sideways, as on every desktop without a tilt wheel.
      if (frame_.modifiers.shift && n.x == 0) n = {n.y, 0};
      wheel_.x += n.x;
      wheel_.y += n.y;
      scroll_pending_.x += n.x * settings_.scroll_points_per_notch;
      scroll_pending_.y += n.y * settings_.scroll_points_per_notch;
    }
  } else if (const auto* t = std::get_if<TextEvent>(&e)) {
    if (!t->text.empty()) frame_.text.push_back(t->text);
  } else if (const auto* f = std::get_if<FocusEvent>(&e)) {
    focused_ = f->focused;
    frame_.focused = focused_;
    if (!focused_) {
      // Keys released while another window had the focus never reach us.
      keys_down_.fill(false);
      frame_.keys_down = keys_down_;
      frame_.modifiers = {};
    }
  } else if (const auto* d = std::get_if<DropEvent>(&e)) {
    frame_.dropped.insert(frame_.dropped.end(), d->files.begin(), d->files.end());
  }
}

void Tracker::finish(double now, double known) {
  start_drag_if_due(known);
  frame_.wheel_notches = wheel_;
  frame_.zoom_factor = zoom_notches_ == 0 ? 1.0f : std::pow(settings_.zoom_per_notch, zoom_notches_);

  // Smoothed scrolling: release a share of the pending distance that depends on the time
  // step (capped, so the first frame after an idle spell does not jump), and the rest once
  // less than half a point is left.
  const double step = std::clamp(frame_.dt, 1.0 / 240.0, 1.0 / 30.0);
  const auto share = static_cast<float>(1.0 - std::pow(0.1, step / settings_.scroll_settle_time));
  ImVec2 release{scroll_pending_.x * share, scroll_pending_.y * share};
  if (std::abs(scroll_pending_.x - release.x) < 0.5f) release.x = scroll_pending_.x;
  if (std::abs(scroll_pending_.y - release.y) < 0.5f) release.y = scroll_pending_.y;
  scroll_pending_.x -= release.x;
  scroll_pending_.y -= release.y;
  frame_.scroll_delta = release;
  last_time_ = now;
}

std::optional<double> Tracker::wake_time() const {
  if (scroll_pending_.x != 0 || scroll_pending_.y != 0) return last_time_;
  if (down_[0] && !dragging_) {
    // Strictly after the hold time, so the frame then sees it as passed.
    return press_time_ + settings_.drag_hold_time + 0.001;
  }
  return std::nullopt;
}

}  // namespace vornalith::toolkit::input
