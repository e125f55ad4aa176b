// Application shell: GLFW window, GL context, the UI context, the app-state file and the
// event loop that sleeps between frames.
//
// Index
//   [SECTION] GLFW sessions
//   [SECTION] Events: GLFW callbacks -> input queue
//   [SECTION] Measuring: the frame log and the accessibility dump
//   [SECTION] Frames that repeat the picture on screen
//   [SECTION] The event loop
//
// Threading: UI thread only; the repaint waker (glfwPostEmptyEvent) may run on any thread.
#include "app/toolkit/shell.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "app/toolkit/cursor.hpp"
#include "app/toolkit/texture.hpp"
#include "app/toolkit/x11.hpp"

namespace vornalith::toolkit::shell {
namespace {

using input::Key;

// [SECTION] GLFW sessions

std::string& last_glfw_error() {
  static thread_local std::string text;
  return text;
}

void on_glfw_error(int code, const char* description) {
  last_glfw_error() = std::to_string(code) + ": " + (description ? description : "");
  spdlog::warn("window system: {}", last_glfw_error());
}

// Owns GLFW initialisation and the window for the duration of `run`.
struct GlfwSession {
  GLFWwindow* window = nullptr;
  bool initialised = false;
  ~GlfwSession() {
    if (window) glfwDestroyWindow(window);
    if (initialised) glfwTerminate();
  }
};

// [SECTION] Events: GLFW callbacks -> input queue

// What the callbacks write into; the loop reads it between polls.
struct WindowEvents {
  input::Queue queue;
  bool damaged = true;  // the window needs painting (first show, expose, resize)
  // Modifier keys as the queue has them; a modifier pressed while another window had the
  // focus sends us no event, so button and key events reconcile it from GLFW's mods.
  std::array<bool, input::kKeyCount> modifier_down{};
  // Window coordinates per point, as of the last frame: pointer positions arrive in
  // window coordinates and are handed on in points.
  float units_per_point = 1;

  void push_key(Key key, bool down, bool repeat) {
    if (input::is_modifier(key) && !repeat) modifier_down[static_cast<std::size_t>(key)] = down;
    queue.push(input::KeyEvent{key, down, repeat});
  }
  void sync_modifiers(int mods) {
    sync(mods & GLFW_MOD_CONTROL, Key::LeftCtrl, Key::RightCtrl);
    sync(mods & GLFW_MOD_SHIFT, Key::LeftShift, Key::RightShift);
    sync(mods & GLFW_MOD_ALT, Key::LeftAlt, Key::RightAlt);
  }

 private:
  void sync(bool held, Key left, Key right) {
    const bool known = modifier_down[static_cast<std::size_t>(left)] || modifier_down[static_cast<std::size_t>(right)];
    if (held && !known) push_key(left, true, false);
    if (!held && known) {
      if (modifier_down[static_cast<std::size_t>(left)]) push_key(left, false, false);
      if (modifier_down[static_cast<std::size_t>(right)]) push_key(right, false, false);
    }
  }
};

WindowEvents& events_of(GLFWwindow* window) {
  return *static_cast<WindowEvents*>(glfwGetWindowUserPointer(window));
}

Key key_from_glfw(int key) {
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return static_cast<Key>(static_cast<int>(Key::A) + key - GLFW_KEY_A);
  if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)
    return static_cast<Key>(static_cast<int>(Key::Num0) + key - GLFW_KEY_0);
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9)
    return static_cast<Key>(static_cast<int>(Key::Num0) + key - GLFW_KEY_KP_0);
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12)
    return static_cast<Key>(static_cast<int>(Key::F1) + key - GLFW_KEY_F1);
  switch (key) {
    case GLFW_KEY_SPACE: return Key::Space;
    case GLFW_KEY_ENTER: case GLFW_KEY_KP_ENTER: return Key::Enter;
    case GLFW_KEY_TAB: return Key::Tab;
    case GLFW_KEY_ESCAPE: return Key::Escape;
    case GLFW_KEY_BACKSPACE: return Key::Backspace;
    case GLFW_KEY_DELETE: return Key::Delete;
    case GLFW_KEY_INSERT: return Key::Insert;
    case GLFW_KEY_HOME: return Key::Home;
    case GLFW_KEY_END: return Key::End;
    case GLFW_KEY_PAGE_UP: return Key::PageUp;
    case GLFW_KEY_PAGE_DOWN: return Key::PageDown;
    case GLFW_KEY_LEFT: return Key::Left;
    case GLFW_KEY_RIGHT: return Key::Right;
    case GLFW_KEY_UP: return Key::Up;
    case GLFW_KEY_DOWN: return Key::Down;
    case GLFW_KEY_MINUS: case GLFW_KEY_KP_SUBTRACT: return Key::Minus;
    case GLFW_KEY_EQUAL: case GLFW_KEY_KP_EQUAL: return Key::Equals;
    case GLFW_KEY_KP_ADD: return Key::Plus;
    case GLFW_KEY_APOSTROPHE: return Key::Quote;
    case GLFW_KEY_COMMA: return Key::Comma;
    case GLFW_KEY_PERIOD: case GLFW_KEY_KP_DECIMAL: return Key::Period;
    case GLFW_KEY_SLASH: case GLFW_KEY_KP_DIVIDE: return Key::Slash;
    case GLFW_KEY_BACKSLASH: return Key::Backslash;
    case GLFW_KEY_SEMICOLON: return Key::Semicolon;
    case GLFW_KEY_GRAVE_ACCENT: return Key::Grave;
    case GLFW_KEY_LEFT_BRACKET: return Key::LeftBracket;
    case GLFW_KEY_RIGHT_BRACKET: return Key::RightBracket;
    case GLFW_KEY_LEFT_SHIFT: return Key::LeftShift;
    case GLFW_KEY_RIGHT_SHIFT: return Key::RightShift;
    case GLFW_KEY_LEFT_CONTROL: return Key::LeftCtrl;
    case GLFW_KEY_RIGHT_CONTROL: return Key::RightCtrl;
    case GLFW_KEY_LEFT_ALT: return Key::LeftAlt;
    case GLFW_KEY_RIGHT_ALT: return Key::RightAlt;
    case GLFW_KEY_LEFT_SUPER: return Key::LeftSuper;
    case GLFW_KEY_RIGHT_SUPER: return Key::RightSuper;
    default: return Key::None;
  }
}

void install_callbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    WindowEvents& events = events_of(w);
    const float scale = events.units_per_point;
    events.queue.push(input::PointerMoved{{static_cast<float>(x) / scale, static_cast<float>(y) / scale}});
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    if (!entered) events_of(w).queue.push(input::PointerLeft{});
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    input::Button b;
    if (button == GLFW_MOUSE_BUTTON_LEFT) b = input::Button::Primary;
    else if (button == GLFW_MOUSE_BUTTON_RIGHT) b = input::Button::Secondary;
    else if (button == GLFW_MOUSE_BUTTON_MIDDLE) b = input::Button::Middle;
    else return;
    events_of(w).sync_modifiers(mods);
    events_of(w).queue.push(input::ButtonEvent{b, action == GLFW_PRESS});
  });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int /*scancode*/, int action, int mods) {
    const Key k = key_from_glfw(key);
    if (k == Key::None) return;
    // A modifier's own event carries the mods from before it (X11), so only other keys
    // reconcile them.
    if (!input::is_modifier(k)) events_of(w).sync_modifiers(mods);
    events_of(w).push_key(k, action != GLFW_RELEASE, action == GLFW_REPEAT);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
    events_of(w).queue.push(input::TextEvent{std::u32string(1, static_cast<char32_t>(codepoint))});
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
    events_of(w).queue.push(input::WheelEvent{{static_cast<float>(x), static_cast<float>(y)}});
  });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    // Losing the focus releases every key (the input tracker does the same).
    if (!focused) events_of(w).modifier_down.fill(false);
    events_of(w).queue.push(input::FocusEvent{focused != 0});
  });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    input::DropEvent drop;
    for (int i = 0; i < count; ++i) drop.files.push_back({std::filesystem::path(paths[i]), std::nullopt});
    events_of(w).queue.push(std::move(drop));
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { events_of(w).damaged = true; });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { events_of(w).damaged = true; });
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float, float) { events_of(w).damaged = true; });
}

// [SECTION] Measuring: the frame log and the accessibility dump

// Writes the accessibility nodes of frames to a file (see `RunOptions::a11y_dump`),
// only when they changed, so that an idle window writes nothing.
class A11yDump {
 public:
  explicit A11yDump(std::filesystem::path path) : path_(std::move(path)) {}

  // Whether the dump is on: the reader pauses it by removing the file it was given, and
  // resumes it by putting a file back at the path. One look at the file system a frame,
  // made only while the test-only dump was asked for.
  bool on() {
    std::error_code error;
    const bool there = std::filesystem::exists(path_, error);
    if (error) return on_;
    if (on_ && written_ && !there) {
      on_ = false;
    } else if (!on_ && there) {
      on_ = true;
      written_ = false;
      last_.clear();
    }
    return on_;
  }

  void after_frame(const a11y_recorder::Recorder& recorder, int frame) {
    if (!on_) return;
    // The reader may have removed the file during this very frame: the dump pauses now,
    // rather than writing the file back and running on.
    std::error_code look;
    if (written_ && !std::filesystem::exists(path_, look) && !look) {
      on_ = false;
      return;
    }
    std::string nodes;
    for (const a11y_recorder::Node& node : recorder.nodes()) {
      std::string name = node.name;
      std::replace_if(name.begin(), name.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
      nodes += std::string(a11y_recorder::role_name(node.role)) + '\t' + (node.enabled ? '1' : '0') + '\t' +
               std::to_string(node.rect.min.x) + '\t' + std::to_string(node.rect.min.y) + '\t' +
               std::to_string(node.rect.max.x) + '\t' + std::to_string(node.rect.max.y) + '\t' + name + '\n';
    }
    if (written_ && nodes == last_) return;
    const double unix_seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::filesystem::path temp = path_;
    temp += ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << "frame " << frame << ' ' << std::to_string(unix_seconds) << '\n' << nodes;
      if (!out) {
        spdlog::warn("application shell: could not write the accessibility dump");
        return;
      }
    }
    std::error_code error;
    std::filesystem::rename(temp, path_, error);
    if (error) spdlog::warn("application shell: could not write the accessibility dump: {}", error.message());
    last_ = std::move(nodes);
    written_ = true;
  }

 private:
  std::filesystem::path path_;
  std::string last_;
  bool written_ = false;
  bool on_ = true;
};

// [SECTION] Frames that repeat the picture on screen

// The uploader of the shell, counting every change of a texture (see `RepeatFilter`).
class CountingUploader final : public texture::Uploader {
 public:
  explicit CountingUploader(std::shared_ptr<texture::GlUploader> gl) : gl_(std::move(gl)) {}
  ImTextureID upload(std::string_view name, const texture::RgbaImage& image) override {
    ++changes_;
    return gl_->upload(name, image);
  }
  bool update(ImTextureID id, int x, int y, int w, int h, const std::uint8_t* rgba, int stride) override {
    ++changes_;
    return gl_->update(id, x, y, w, h, rgba, stride);
  }
  void release(ImTextureID id) override {
    ++changes_;
    gl_->release(id);
  }
  std::uint64_t changes() const { return changes_; }

 private:
  std::shared_ptr<texture::GlUploader> gl_;
  std::uint64_t changes_ = 0;
};

template <class T>
void append(std::vector<unsigned char>& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <class T>
void append_all(std::vector<unsigned char>& out, const ImVector<T>& values) {
  static_assert(std::has_unique_object_representations_v<T> || std::is_same_v<T, ImDrawVert>);
  append(out, values.Size);
  const auto* bytes = reinterpret_cast<const unsigned char*>(values.Data);
  if (values.Size > 0) out.insert(out.end(), bytes, bytes + sizeof(T) * static_cast<std::size_t>(values.Size));
}

// ImDrawVert is three members with no room between them, so its bytes are its value.
static_assert(sizeof(ImDrawVert) == sizeof(ImVec2) * 2 + sizeof(ImU32));

// [SECTION] The event loop

// Owns the GL back-end and the UI context for the duration of `run`, and takes them down
// in the order the GL context needs: application values, back-end, the context with its
// glyph pages, then the uploader (whatever handle is still held later releases nothing).
struct UiSession {
  std::shared_ptr<texture::GlUploader> uploader = std::make_shared<texture::GlUploader>();
  std::unique_ptr<Context> ctx;
  bool gl = false;
  ~UiSession() {
    if (!ctx) return;
    ctx->repaint().set_waker({});
    ctx->memory().clear();
    ctx->make_current();
    if (gl) ImGui_ImplOpenGL3_Shutdown();
    ctx.reset();
    uploader->shutdown();
  }
};

// The scale of the window as it is now.
Scale current_scale(GLFWwindow* window) {
  int window_w = 0, window_h = 0, width = 0, height = 0;
  float content_x = 1, content_y = 1;
  glfwGetWindowSize(window, &window_w, &window_h);
  glfwGetFramebufferSize(window, &width, &height);
  glfwGetWindowContentScale(window, &content_x, &content_y);
  return window_scale({static_cast<float>(window_w), static_cast<float>(window_h)},
                      {static_cast<float>(width), static_cast<float>(height)}, {content_x, content_y});
}

}  // namespace

bool RepeatFilter::must_paint(const ImDrawData& draw, const std::array<float, 4>& clear,
                              std::uint64_t texture_changes, bool damaged) {
  next_.clear();
  bool calls_back = false;
  append(next_, draw.DisplayPos);
  append(next_, draw.DisplaySize);
  append(next_, draw.FramebufferScale);
  append(next_, clear);
  append(next_, texture_changes);
  append(next_, draw.CmdListsCount);
  for (int i = 0; i < draw.CmdListsCount; ++i) {
    const ImDrawList& list = *draw.CmdLists[i];
    append_all(next_, list.VtxBuffer);
    append_all(next_, list.IdxBuffer);
    append(next_, list.CmdBuffer.Size);
    // Member by member: the struct has padding, whose bytes are anything.
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      append(next_, cmd.ClipRect);
      append(next_, cmd.TextureId);
      append(next_, cmd.VtxOffset);
      append(next_, cmd.IdxOffset);
      append(next_, cmd.ElemCount);
      if (cmd.UserCallback != nullptr && cmd.UserCallback != ImDrawCallback_ResetRenderState) calls_back = true;
      append(next_, cmd.UserCallback);
      append(next_, cmd.UserCallbackData);
    }
  }
  const bool repeat = known_ && !damaged && !calls_back && next_ == shown_;
  if (repeat) return false;
  shown_.swap(next_);
  known_ = true;
  return true;
}

Scale window_scale(ImVec2 window_size, ImVec2 framebuffer_size, ImVec2 content_scale) {
  const auto usable = [](float v) { return std::isfinite(v) && v > 0; };
  Scale scale;
  // Pixels per window unit: 2 where the window system keeps windows in points (macOS on a
  // Retina screen), 1 where it keeps them in pixels (X11).
  const float pixel_ratio =
      usable(window_size.x) && usable(framebuffer_size.x) ? framebuffer_size.x / window_size.x : 1.0f;
  if (usable(content_scale.x) && usable(pixel_ratio))
    scale.units_per_point = std::clamp(content_scale.x / pixel_ratio, 0.5f, 4.0f);
  scale.display_size = {window_size.x / scale.units_per_point, window_size.y / scale.units_per_point};
  if (usable(scale.display_size.x) && usable(scale.display_size.y) && usable(framebuffer_size.x) &&
      usable(framebuffer_size.y))
    scale.framebuffer_scale = {framebuffer_size.x / scale.display_size.x, framebuffer_size.y / scale.display_size.y};
  return scale;
}

std::optional<std::string> run(const WindowOptions& window, const std::function<App(Creation&)>& make_app,
                               const RunOptions& options) {
  glfwSetErrorCallback(on_glfw_error);
  GlfwSession glfw;
  if (!glfwInit()) return "could not start the window system (" + last_glfw_error() + ")";
  glfw.initialised = true;

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // Shown once the first frame is painted (see the loop).
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  // Where windows are measured in pixels, the first size is points of the desktop's scale.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfw.window = glfwCreateWindow(static_cast<int>(window.width), static_cast<int>(window.height),
                                 window.title.c_str(), nullptr, nullptr);
  if (!glfw.window) return "could not create the window (" + last_glfw_error() + ")";
  const float units = current_scale(glfw.window).units_per_point;
  glfwSetWindowSizeLimits(glfw.window, static_cast<int>(std::lround(window.min_width * units)),
                          static_cast<int>(std::lround(window.min_height * units)), GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(glfw.window);
  glfwSwapInterval(1);
  WindowEvents events;
  events.units_per_point = units;
  glfwSetWindowUserPointer(glfw.window, &events);
  install_callbacks(glfw.window);
  x11::watch(glfw.window);

  UiSession ui;
  IMGUI_CHECKVERSION();
  Services services;
  services.clipboard = x11::window_clipboard(glfw.window);
  auto uploads = std::make_shared<CountingUploader>(ui.uploader);
  services.textures = uploads;
  ui.ctx = std::make_unique<Context>(std::move(services));
  Context& ctx = *ui.ctx;
  ctx.make_current();
  ui.gl = ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!ui.gl) return std::string("could not set up OpenGL 3.3 rendering");
  ctx.repaint().set_waker([] { glfwPostEmptyEvent(); });

  // The app-state file; written with its own writer thread, whose failures go to the log.
  const app_state::Environment env = options.environment ? *options.environment : app_state::Environment::from_process();
  std::unique_ptr<app_state::Store> storage;
  if (auto file = app_state::state_file(window.app_id, env)) {
    storage = std::make_unique<app_state::Store>(*file, [](const std::string& error) {
      spdlog::error("application shell: could not write the app-state file: {}", error);
    });
  }
  Creation creation{ctx, storage.get(), app_state::storage_dir(window.app_id, env)};
  App app = make_app(creation);

  cursor::GlfwCursors cursors;
  const bool continuous = options.max_frames >= 0;
  AutoSave auto_save(app.auto_save_interval, glfwGetTime());
  int settle = 0;  // frames still owed after input
  std::optional<std::uint64_t> fonts_uploaded;  // the font generation on the GPU
  bool shown = false;
  RepeatFilter repeats;
  std::string title = window.title;  // what the window shows
  const bool log_frames = spdlog::should_log(spdlog::level::debug);
  std::optional<A11yDump> a11y_dump;
  if (options.a11y_dump) a11y_dump.emplace(*options.a11y_dump);
  // Only the test-only dump reads the accessibility tree of the running app.
  ctx.a11y().set_listening(a11y_dump.has_value());
  // One step: the frame code run once over the next batch of input, without painting.
  const auto step = [&](double now, const Scale& scale) {
    const std::vector<input::RawEvent> batch = events.queue.take_batch(ctx.input_cut());
    ctx.begin_frame(batch, now, scale.display_size, scale.framebuffer_scale);
    if (app.frame) app.frame(ctx);
    return ctx.end_frame();
  };
  // Input that reached the window before it is asked to close is acted on, in order,
  // before the app's last save: steps until none is left, none of them painted. Keys
  // that wait for a frame that can act on them (a map still being laid out) wait here
  // too, for what that frame waits for, within a bound that no layout comes near.
  const auto drain = [&] {
    constexpr double kDrainBound = 300;
    const double until = glfwGetTime() + kDrainBound;
    while (!x11::gone() && (!events.queue.empty() || ctx.input_pending()) && glfwGetTime() < until) {
      if (ctx.keys_waiting() && events.queue.empty()) {
        const double now = glfwGetTime();
        const std::optional<double> at = ctx.repaint().deadline();
        if (!at || *at > now) glfwWaitEventsTimeout(std::clamp(at.value_or(now + 0.05) - now, 0.0, 0.05));
        if (x11::gone()) break;
      }
      step(glfwGetTime(), current_scale(glfw.window));
    }
  };
  // Whether the window closes now: the app may hold it open once more to say why.
  const auto closing = [&] {
    if (x11::gone()) return true;
    if (!ctx.close_requested() && !glfwWindowShouldClose(glfw.window)) return false;
    drain();
    // A paste under way is kept like a key typed before the close: the frames go on (and
    // paint) until its text has arrived and the app has acted on it. Both are bounded:
    // the read by its own limits, the app's work by its worker, which wakes the loop.
    if (!x11::gone() && (ctx.paste_under_way() || (app.input_under_way && app.input_under_way()))) return false;
    if (ctx.close_requested() || x11::gone()) return true;
    if (!app.hold_close || !app.hold_close()) return true;
    glfwSetWindowShouldClose(glfw.window, GLFW_FALSE);
    ctx.request_repaint();
    return false;
  };
  for (int frame = 0; !closing(); ++frame) {
    if (continuous && frame >= options.max_frames) break;
    x11::watch(glfw.window);

    // Sleep until input, a repaint request or its deadline, or the save the app wants,
    // unless a frame is owed.
    const auto save_wake = [&]() -> std::optional<double> {
      if (!storage || !app.save || !app.save_wanted) return std::nullopt;
      return auto_save.wake_at(app.save_wanted());
    };
    const auto save_due = [&](double now) {
      const std::optional<double> at = save_wake();
      return at && *at <= now;
    };
    auto frame_needed = [&](double now) {
      return continuous || settle > 0 || events.damaged || !events.queue.empty() || ctx.repaint().due(now) ||
             save_due(now);
    };
    double now = glfwGetTime();
    while (!frame_needed(now) && !closing()) {
      std::optional<double> deadline = ctx.repaint().deadline();
      if (const std::optional<double> save_at = save_wake()) deadline = std::min(deadline.value_or(*save_at), *save_at);
      if (deadline) {
        glfwWaitEventsTimeout(std::max(*deadline - now, 0.0));
      } else {
        glfwWaitEvents();
      }
      now = glfwGetTime();
      // A wake without anything to paint may be the window's end (another client
      // destroyed it): GLFW says nothing of that, the server does.
      if (!frame_needed(now) || x11::error_seen()) x11::check_window();
    }
    glfwPollEvents();
    if (closing()) break;
    now = glfwGetTime();
    const bool damaged = std::exchange(events.damaged, false);
    const char* woken_by = !events.queue.empty() ? "input"
                           : damaged             ? "damage"
                           : settle > 0          ? "input settling"
                           : ctx.repaint().due(now) ? "a repaint request"
                           : save_due(now)          ? "a save due"
                                                    : "the test's run of frames";
    settle = std::max(settle - 1, 0);

    int width = 0, height = 0;
    glfwGetFramebufferSize(glfw.window, &width, &height);
    const Scale scale = current_scale(glfw.window);
    // Sizes asked of a window that just vanished are garbage: no frame is built on them.
    if (x11::gone()) break;
    // Pointer events still queued were measured at the old scale; a scale changes only
    // when the window moves to another screen or the desktop's setting changes.
    events.units_per_point = scale.units_per_point;

    ctx.make_current();
    ImGui_ImplOpenGL3_NewFrame();  // the first call uploads the font atlas as it stands
    if (!fonts_uploaded) fonts_uploaded = ctx.font_generation();
    if (a11y_dump) ctx.a11y().set_listening(a11y_dump->on());
    // Everything queued is taken in this frame, a step per batch in order, and only the
    // last step is painted: keys that change what the next one acts on (Tab, Return,
    // Escape, arrows) each see the state the one before left, and a slow frame costs one
    // paint, not one per key. Keys the frame code can't act on yet wait in the context.
    if (!events.queue.empty()) settle = 1;
    FrameResult result = step(now, scale);
    int steps = 1;
    while (!events.queue.empty() && !ctx.keys_waiting() && !ctx.close_requested()) {
      result = step(glfwGetTime(), scale);
      ++steps;
    }
    if (!ctx.window_title().empty() && ctx.window_title() != title) {
      title = ctx.window_title();
      glfwSetWindowTitle(glfw.window, title.c_str());
      // Tells a reader of the frame log which frame first shows another screen.
      if (log_frames) spdlog::debug("frame {}: new window title", frame);
    }
    const double built = glfwGetTime();
    float scale_x = 1, scale_y = 1;
    glfwGetWindowContentScale(glfw.window, &scale_x, &scale_y);
    cursors.apply(glfw.window, result.cursor, scale_x);

    if (*fonts_uploaded != ctx.font_generation()) {
      // ImGui's fonts changed during the frame (installed, a new pixel scale, an emoji
      // drawn for the first time): upload them again. The frame just built points into the
      // old texture, so it is not shown; the next one, built on the new atlas, follows at
      // once and the screen keeps its last picture meanwhile.
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
      fonts_uploaded = ctx.font_generation();
      // The new atlas may sit under the old texture's name with other pixels.
      repeats.forget();
      ctx.request_repaint();
      continue;
    }
    const std::array<float, 4> clear = app.clear_color ? app.clear_color() : std::array<float, 4>{0, 0, 0, 1};
    // Asked of every frame, so that a frame painted for any reason is the picture it
    // remembers. A frame that repeats the picture on screen is neither painted nor
    // swapped: the front buffer goes on showing it.
    const bool new_picture = repeats.must_paint(*ImGui::GetDrawData(), clear, uploads->changes(), damaged);
    const bool painting = new_picture || !shown || options.after_paint;
    const auto paint = [&] {
      glViewport(0, 0, width, height);
      glClearColor(clear[0], clear[1], clear[2], clear[3]);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    };
    if (painting) {
      paint();
      if (options.after_paint) options.after_paint(width, height);
      glfwSwapBuffers(glfw.window);
    }
    if (!shown) {
      // The first picture exists: show the window. What a hidden window was painted with is
      // not kept, so the same frame is painted again into the shown one at once.
      glfwShowWindow(glfw.window);
      shown = true;
      paint();
      glfwSwapBuffers(glfw.window);
    }
    // The save runs before the frame's line is written, so the line counts it: whatever
    // the save does on this thread holds the window as long as the frame does.
    const double painted = glfwGetTime();
    bool saved = false;
    if (storage && app.save &&
        auto_save.after_frame(painted, app.save_wanted ? app.save_wanted() : SaveWanted::No)) {
      app.save(*storage);
      saved = true;
    }
    if (log_frames) {
      const double ended = glfwGetTime();
      const std::string save_part = saved ? fmt::format(", save {:.3f} ms", (ended - painted) * 1e3) : std::string();
      const std::string steps_part = steps > 1 ? fmt::format(" in {} steps", steps) : std::string();
      if (painting)
        spdlog::debug("frame {}: {:.3f} ms, woken by {}{} (ui {:.3f} ms, paint {:.3f} ms{})", frame,
                      (ended - now) * 1e3, woken_by, steps_part, (built - now) * 1e3, (painted - built) * 1e3,
                      save_part);
      else
        spdlog::debug("frame {}: {:.3f} ms, woken by {}{}: the picture on screen, not painted{}", frame,
                      (ended - now) * 1e3, woken_by, steps_part, save_part);
    }
    if (a11y_dump) a11y_dump->after_frame(ctx.a11y(), frame);

    if (x11::error_seen()) x11::check_window();
  }

  // A window destroyed by another client, or a display connection that closed, ends the
  // run as a close does: the app saves what it holds (the text being typed is already in
  // its map). Nothing of X is touched afterwards: the window, the GL context and GLFW are
  // left to the process's end.
  if (x11::gone()) {
    spdlog::warn("application shell: the window is gone; saving and closing");
    if (app.hold_close) (void)app.hold_close();  // lets writes under way land; nothing can be shown now
    ui.gl = false;
    glfw.window = nullptr;
    glfw.initialised = false;
  }

  if (storage && app.last_save)
    app.last_save(*storage);
  else if (storage && app.save)
    app.save(*storage);
  if (storage) storage->flush();
  // The close is decided, every key was acted on and the last save has landed: the window
  // goes now. What the app still does (its leave from shared maps, joining its network
  // workers as it is dropped) is no reason to keep a window on screen that no longer
  // answers. It is only hidden (GLFW sends the unmap at once): GL stays alive for the
  // app's textures.
  if (glfw.window) glfwHideWindow(glfw.window);
  if (app.on_exit) app.on_exit();
  app = App{};       // drops the application (its closures own it) while GL is alive
  storage.reset();   // waits for the last write
  return std::nullopt;
}

}  // namespace vornalith::toolkit::shell
