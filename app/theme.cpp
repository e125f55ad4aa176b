// The reduced-motion preference and the application's mark.
// Threading: see theme.hpp.
#include "app/theme.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "app/platform/platform.hpp"

namespace vornalith::theme {

// [SECTION] Reduced motion

namespace {

// A settings service that does not answer in this time is not going to.
constexpr std::chrono::milliseconds kPreferenceTimeout{10000};

// Strips the space character and the range tab to carriage return, which also takes in newline,
// vertical tab and form feed: "false\n" becomes "false". The result is a view into the caller's
// text, so it must not outlive that text.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// None means that the command did not start or timed out. `start` turns that into "not reduced",
// just as it does for unexpected output, so animations stay on.
std::optional<std::string> read_gsettings() {
  platform::ProcessOptions options;
  options.capture_output = true;
  options.max_output = 4096;
  options.timeout = kPreferenceTimeout;
  // The exit status is not consulted: only a printed "false" asks for reduced motion.
  platform::ProcessResult run = platform::run_process(
      {"gsettings", "get", "org.gnome.desktop.interface", "enable-animations"}, options);
  if (run.state == platform::ProcessResult::State::NotStarted ||
      run.state == platform::ProcessResult::State::TimedOut) {
    return std::nullopt;
  }
  return std::move(run.output);
}

}  // namespace

bool reduced_from_gsettings(std::string_view output) { return trim(output) == "false"; }

MotionPreference::MotionPreference(Reader reader)
    : reader_(std::move(reader)), state_(std::make_shared<State>()) {}

// Destroying a `std::thread` that is still joinable ends the process, so the join comes first. The
// thread isn't joinable when `start` never ran or could not make one.
MotionPreference::~MotionPreference() {
  if (reader_thread_.joinable()) reader_thread_.join();
}

void MotionPreference::start() {
  {
    // Test and set under one lock: of several simultaneous callers just one gets past here, so
    // `reader_thread_` is assigned once. The lock ends with this block because `finish` takes the
    // same mutex, also on this thread when no worker can be made.
    const std::lock_guard lock(state_->mutex);
    if (state_->started) return;
    state_->started = true;
  }
  const auto finish = [](State& state, bool answer) {
    {
      const std::lock_guard lock(state.mutex);
      state.answer = answer;
    }
    // Notified after the lock is released, so that a woken `wait` can take the mutex straight
    // away.
    state.done.notify_all();
  };
  try {
    // The thread holds its own copies of the state pointer and the reader and uses nothing through
    // `this`.
    reader_thread_ = std::thread([state = state_, reader = reader_, finish] {
      // The reader runs without the mutex; `reduced` can therefore answer at once while the
      // command is still waiting.
      const std::optional<std::string> output = reader();
      finish(*state, output && reduced_from_gsettings(*output));
    });
  } catch (const std::system_error&) {
    // An answer has to be stored here as well, or `wait` would block for ever.
    finish(*state_, false);  // no thread to read it with: keep the animations
  }
}

bool MotionPreference::reduced() {
  start();
  const std::lock_guard lock(state_->mutex);
  return state_->answer.value_or(false);
}

bool MotionPreference::wait() {
  start();
  std::unique_lock lock(state_->mutex);
  // The predicate also covers an answer that came before this call, when no notification will
  // follow.
  state_->done.wait(lock, [&] { return state_->answer.has_value(); });
  return *state_->answer;
}

std::shared_ptr<MotionPreference> system_motion() {
  auto preference = std::make_shared<MotionPreference>(read_gsettings);
  preference->start();
  return preference;
}

bool reduced_motion(const toolkit::Services& services) {
  return services.motion && services.motion->reduced_motion();
}

// [SECTION] The mark

namespace {

constexpr ImU32 kViolet = IM_COL32(0x5B, 0x4B, 0xF5, 0xFF);
constexpr ImU32 kTeal = IM_COL32(0x14, 0xC8, 0xB4, 0xFF);

}  // namespace

// For a square from (0, 0) to (100, 100), r is 22, the stroke 9 and the dot radius 9.24. The ring
// centres lie at x = 29.1 and 70.9, 41.8 apart, which is less than two radii, so the rings
// interlock.
std::array<LogoShape, 5> logo_shapes(ImVec2 min, ImVec2 max) {
  const float width = max.x - min.x;
  const float height = max.y - min.y;
  const float cx = (min.x + max.x) * 0.5f;
  const float cy = (min.y + max.y) * 0.5f;
  const float r = 0.22f * std::min(width, height);
  // The floor takes over below a width of about 16.7: at 16, 0.09 gives 1.44 and 1.5 is used. It
  // also keeps the stroke above 0, by which `paint_logo` tells a ring from a dot.
  const float stroke = std::max(0.09f * width, 1.5f);
  const float dot = 0.42f * r;
  return {{
      {ImVec2(cx - 0.95f * r, cy), r, stroke, kViolet},
      {ImVec2(cx + 0.95f * r, cy), r, stroke, kTeal},
      {ImVec2(cx - 1.95f * r, cy), dot, 0, kViolet},
      {ImVec2(cx + 1.6f * r, cy - 1.1f * r), dot, 0, kTeal},
      {ImVec2(cx + 1.6f * r, cy + 1.1f * r), dot, 0, kTeal},
  }};
}

void paint_logo(ImDrawList& painter, ImVec2 min, ImVec2 max) {
  for (const LogoShape& shape : logo_shapes(min, max)) {
    if (shape.stroke > 0) {
      // A segment count of 0 lets ImGui choose one to suit the radius.
      painter.AddCircle(shape.center, shape.radius, shape.color, 0, shape.stroke);
    } else {
      painter.AddCircleFilled(shape.center, shape.radius, shape.color);
    }
  }
}

}  // namespace vornalith::theme
