// Theme: the system's reduced-motion preference and the application's mark.
//
// The reduced-motion preference is GNOME's "enable-animations" setting, read once on a
// worker thread: `gsettings` may wait on a slow or missing settings service, and the UI
// thread must not wait with it. Until the answer is in, animations run (the preference
// counts as not reduced); the answer never changes afterwards, so changing the setting
// takes effect at the next start. The application makes one `MotionPreference` at
// start-up (`system_motion`) and puts it into the UI context's services, where
// `reduced_motion` asks it; the test harness puts a fake there.
// Invariants: the preference command runs at most once per `MotionPreference`.
// Threading: `MotionPreference` and `reduced_motion` are safe from any thread;
// `paint_logo` runs on the UI thread, as every ImGui call does.
#pragma once

#include <imgui.h>

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/toolkit/services.hpp"

namespace vornalith::theme {

// [SECTION] Reduced motion

// Whether `gsettings get org.gnome.desktop.interface enable-animations` printed a value
// that asks for reduced motion: "false" once white space is trimmed. Anything else,
// empty output of a missing setting included, does not.
[[nodiscard]] bool reduced_from_gsettings(std::string_view output);

// One reading of the preference, as the motion service of the UI context. The reader
// runs the system command and returns its output, or none when the command could not run.
class MotionPreference final : public toolkit::MotionPreference {
 public:
  using Reader = std::function<std::optional<std::string>()>;

  explicit MotionPreference(Reader reader);
  // Waits for a reading under way: the command has its time-out (and is killed at it),
  // so this ends; no reader is left running when the UI context goes at exit.
  ~MotionPreference() override;
  MotionPreference(const MotionPreference&) = delete;
  MotionPreference& operator=(const MotionPreference&) = delete;
  // The service's question: `reduced()`.
  bool reduced_motion() override { return reduced(); }

  // Starts the reading on a worker thread unless it has started already.
  void start();
  // The answer when it is in; false while the reading runs. Starts the reading.
  [[nodiscard]] bool reduced();
  // Starts the reading and waits for its answer.
  [[nodiscard]] bool wait();

 private:
  // Shared with the worker thread.
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;          // Guarded by mutex.
    std::optional<bool> answer;    // Guarded by mutex.
  };
  Reader reader_;
  std::shared_ptr<State> state_;
  std::thread reader_thread_;  // started once, by the call that set `started`
};

// The preference read with the real command (`gsettings`), its reading already started so
// that the answer is in before the first animation. Made once at start-up.
[[nodiscard]] std::shared_ptr<MotionPreference> system_motion();

// Whether the user asked for reduced motion, from the services' motion preference; false
// while it is being read or when there is none.
[[nodiscard]] bool reduced_motion(const toolkit::Services& services);

// [SECTION] The mark

// One shape of the mark: a ring when `stroke` > 0, else a filled dot.
struct LogoShape {
  ImVec2 center;
  float radius = 0;
  float stroke = 0;
  ImU32 color = 0;
};

// The mark's five shapes for the rectangle `min`–`max`, in painting order: two rings,
// violet then teal, then three dots.
[[nodiscard]] std::array<LogoShape, 5> logo_shapes(ImVec2 min, ImVec2 max);

// Adds the mark's shapes to the painter. Later shapes overlap earlier ones.
void paint_logo(ImDrawList& painter, ImVec2 min, ImVec2 max);

}  // namespace vornalith::theme
