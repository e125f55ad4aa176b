// X11 selections read whole, and Xlib's error handlers for the shell (see x11.hpp).
//
// Index
//   [SECTION] The record of what went wrong, and the handlers
//   [SECTION] Waiting for one event
//   [SECTION] Reading a selection
//   [SECTION] The shell's clipboard and window
//
// Threading: see x11.hpp.
#include "app/toolkit/x11.hpp"

#include "app/toolkit/x11_connection.hpp"
#include "app/toolkit/x11_owner.hpp"

#include <poll.h>

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// GLFW's X11 access, declared here as glfw3native.h declares it: that header also wants
// the RandR headers, which nothing else here needs.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace vornalith::toolkit::x11 {
namespace {

// [SECTION] The record of what went wrong, and the handlers

struct Record {
  std::atomic<Display*> display{nullptr};
  std::atomic<Window> window{0};
  std::atomic<bool> display_lost{false};
  std::atomic<bool> window_lost{false};
  std::atomic<bool> error_seen{false};
};

// Xlib's handlers get no user data: this is the one place they can write to.
Record& record() {
  static Record r;
  return r;
}

// The workers' own connections (see x11_connection.hpp) and whether each was lost.
struct Connections {
  std::mutex mutex;
  std::vector<std::pair<Display*, bool>> open;  // guarded by mutex
};

Connections& connections() {
  static Connections c;
  return c;
}

// Whether `display`, a worker's own connection, was lost (`mark_lost` records that it
// was); none when it is not one.
std::optional<bool> own_connection(Display* display, bool mark_lost = false) {
  Connections& c = connections();
  const std::lock_guard<std::mutex> lock(c.mutex);
  for (auto& [d, was_lost] : c.open) {
    if (d != display) continue;
    if (mark_lost) was_lost = true;
    return was_lost;
  }
  return std::nullopt;
}

// Whether `display` can no longer be used.
bool lost(Display* display) {
  if (display != nullptr)
    if (const std::optional<bool> own = own_connection(display)) return *own;
  return record().display_lost;
}

int on_error(Display* display, XErrorEvent* error) {
  // A worker's request that failed (a requestor's window destroyed while its text was
  // being handed over) is that worker's affair: the worker sees it by the missing answer.
  if (display != nullptr && display != record().display.load() && own_connection(display).has_value()) {
    spdlog::debug("window system: X error {} on a worker's connection", static_cast<int>(error->error_code));
    return 0;
  }
  Record& r = record();
  // Another client destroying our window shows as BadWindow or BadDrawable on it once we
  // use it (a swap, a cursor, a title); any other error is logged and otherwise ignored,
  // as a toolkit would, rather than ending the process.
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) && error->resourceid == r.window.load())
    r.window_lost = true;
  r.error_seen = true;
  spdlog::warn("window system: X error {} on request {}.{} (resource {:#x})", static_cast<int>(error->error_code),
               static_cast<int>(error->request_code), static_cast<int>(error->minor_code), error->resourceid);
  return 0;
}

int on_io_error(Display* display) {
  // Xlib calls this on the thread whose call failed: a worker's own connection.
  if (display != nullptr && display != record().display.load() && own_connection(display, true).has_value()) return 0;
  if (!record().display_lost.exchange(true)) spdlog::warn("window system: the connection to the display was lost");
  // GLFW's wait asks the dead connection for events without end; its own wake-up (a pipe,
  // no X) ends the wait, and the shell's loop sees the loss.
  glfwPostEmptyEvent();
  return 0;
}

// Returning (rather than exiting, as Xlib's own does) lets the failed call return; every
// later call on the display does nothing, and the shell's loop ends at its next check.
void on_io_exit(Display* /*display*/, void* /*data*/) {}

}  // namespace

OwnConnection::OwnConnection(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (!display_) return;
  // Xlib's own exit on a lost connection would end the process; this worker just stops.
  XSetIOErrorExitHandler(display_, on_io_exit, nullptr);
  // So would its default handlers, on an error of this connection (a requestor's window
  // gone before its answer) met before the shell's window is watched, or with no window
  // at all: the process-wide handlers are the shell's own, set here too.
  XSetErrorHandler(on_error);
  XSetIOErrorHandler(on_io_error);
  Connections& c = connections();
  const std::lock_guard<std::mutex> lock(c.mutex);
  c.open.emplace_back(display_, false);
}

OwnConnection::~OwnConnection() {
  if (!display_) return;
  if (!lost()) XCloseDisplay(display_);
  Connections& c = connections();
  const std::lock_guard<std::mutex> lock(c.mutex);
  std::erase_if(c.open, [this](const auto& entry) { return entry.first == display_; });
}

bool OwnConnection::lost() const { return display_ != nullptr && own_connection(display_).value_or(false); }

namespace {

// [SECTION] Waiting for one event

using Clock = std::chrono::steady_clock;

// How often a wait looks whether its reader was given up.
constexpr auto kGiveUpCheck = std::chrono::milliseconds(100);

// The next queued or arriving event for which `match` holds, taken out of the queue;
// none when the display is lost, `deadline` passes or `given_up` says so first. Other
// events stay queued in their order.
template <class Match>
std::optional<XEvent> wait_for(Display* display, Clock::time_point deadline, const std::function<bool()>& given_up,
                               Match match) {
  const auto predicate = [](Display*, XEvent* event, XPointer arg) -> Bool {
    return (*reinterpret_cast<Match*>(arg))(*event) ? True : False;
  };
  XEvent event;
  for (;;) {
    // Looks through the queue, then reads what the connection has without blocking.
    if (XCheckIfEvent(display, &event, predicate, reinterpret_cast<XPointer>(&match))) return event;
    if (lost(display) || (given_up && given_up())) return std::nullopt;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(left, kGiveUpCheck)).count();
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    (void)poll(&fd, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
  }
}

// [SECTION] Reading a selection

// A window of our own that the owner writes the text into; gone with the read.
struct Requestor {
  Display* display;
  Window window;
  explicit Requestor(Display* d) : display(d) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                           &attributes);
  }
  ~Requestor() {
    if (!lost(display)) XDestroyWindow(display, window);
  }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;
};

struct Property {
  Atom type = 0;
  int format = 0;
  std::string bytes;        // format 8: the text; format 32: the first value as a long
  bool too_large = false;   // more than the limit; `bytes` then holds a part only
  bool failed = false;
};

// Reads the whole property (in bounded requests) and deletes it: for a transfer in pieces
// the deletion asks the owner for the next piece. `room` bounds what is kept.
Property take_property(Display* display, Window window, Atom name, std::size_t room) {
  constexpr long kLongsPerRequest = 1L << 20;  // 4 MiB a request
  Property p;
  long offset = 0;
  for (;;) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, offset, kLongsPerRequest, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success) {
      p.failed = true;
      break;
    }
    p.type = type;
    p.format = format;
    if (data) {
      if (format == 8) {
        if (p.bytes.size() + items > room) {
          p.too_large = true;
        } else {
          p.bytes.append(reinterpret_cast<const char*>(data), items);
        }
      } else if (format == 32 && items > 0 && p.bytes.empty()) {
        p.bytes.assign(reinterpret_cast<const char*>(data), sizeof(long));  // Xlib hands 32-bit values as longs
      }
      XFree(data);
    }
    if (p.too_large || after == 0 || format != 8) break;
    offset += static_cast<long>(items / 4);
  }
  XDeleteProperty(display, window, name);
  XFlush(display);
  return p;
}

std::string latin1_to_utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char c : latin1) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string too_large_reason(std::size_t max_bytes) {
  return "the clipboard holds more than " + std::to_string(max_bytes >> 20) + " MB of text";
}

constexpr const char* kNoAnswer = "the program that holds the clipboard stopped answering";
constexpr const char* kTooSlow = "the program that holds the clipboard took too long to hand it over";
constexpr const char* kLost = "the connection to the display was lost";
constexpr const char* kGivenUp = "the paste was cancelled";

}  // namespace

SelectionText read_selection(Display* display, const char* selection_name, const SelectionLimits& limits,
                             const std::function<bool()>& given_up) {
  if (lost(display)) return ReadFailed{kLost};
  const auto start = Clock::now();
  const auto whole_deadline = start + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(limits.deadline_seconds));
  const auto step_deadline = [&] {
    return std::min(whole_deadline, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(limits.patience_seconds)));
  };
  // Why a wait ended without its event.
  const auto why_not = [&]() -> ReadFailed {
    if (lost(display)) return {kLost};
    if (given_up && given_up()) return {kGivenUp};
    if (Clock::now() >= whole_deadline) return {kTooSlow};
    return {kNoAnswer};
  };
  const Atom selection = XInternAtom(display, selection_name, False);
  if (XGetSelectionOwner(display, selection) == 0) return NoText{};
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  const Atom property = XInternAtom(display, "VORNALITH_SELECTION", False);
  const Requestor requestor(display);
  const Window window = requestor.window;
  const auto new_value = [&](const XEvent& e) {
    return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
           e.xproperty.state == PropertyNewValue;
  };

  for (const Atom target : {utf8, static_cast<Atom>(XA_STRING)}) {
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    const std::optional<XEvent> answer = wait_for(display, step_deadline(), given_up, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window;
    });
    if (!answer) return why_not();
    if (answer->xselection.property == 0) continue;  // the owner has no text of this kind
    // The owner's writing of the property was announced before its answer: that notice
    // must not be taken for the first piece of a transfer in pieces.
    while (wait_for(display, Clock::now(), {}, new_value)) {
    }

    Property first = take_property(display, window, property, limits.max_bytes);
    if (first.failed) return ReadFailed{lost(display) ? kLost : "the clipboard could not be read"};
    if (first.too_large) return ReadFailed{too_large_reason(limits.max_bytes)};
    std::string text;
    if (first.type == incr) {
      // In pieces: the size given is a lower bound of the whole. It is a 32-bit unsigned
      // value, which Xlib hands over sign-extended in a long: 0xffffffff must not read as
      // -1 and slip past the limit.
      long announced = 0;
      if (first.bytes.size() == sizeof(long)) std::memcpy(&announced, first.bytes.data(), sizeof(long));
      if (static_cast<std::uint32_t>(announced) > limits.max_bytes) return ReadFailed{too_large_reason(limits.max_bytes)};
      for (;;) {
        if (!wait_for(display, step_deadline(), given_up, new_value)) return why_not();
        Property piece = take_property(display, window, property, limits.max_bytes - text.size());
        if (piece.failed) return ReadFailed{lost(display) ? kLost : "the clipboard could not be read"};
        if (piece.too_large) return ReadFailed{too_large_reason(limits.max_bytes)};
        if (piece.bytes.empty()) break;  // the empty piece ends the transfer
        text += piece.bytes;
      }
    } else if (first.format == 8) {
      text = std::move(first.bytes);
    } else {
      continue;  // not text after all
    }
    if (target == XA_STRING) return latin1_to_utf8(text);
    return text;
  }
  return NoText{};
}

// [SECTION] The shell's clipboard and window

namespace {

constexpr const char* kClipboard = "CLIPBOARD";

// Reads the clipboard on a connection of its own and ends `read` with what it brought.
void read_on_worker(const std::string& display_name, const SelectionLimits& limits, ClipboardRead& read) {
  SelectionText got;
  {
    const OwnConnection connection(display_name);
    if (!connection.display()) {
      read.finish(ClipboardFailure{"the display could not be reached"});
      return;
    }
    got = read_selection(connection.display(), kClipboard, limits, [&read] { return read.cancelled(); });
  }
  if (auto* text = std::get_if<std::string>(&got)) {
    read.finish(std::move(*text));
  } else if (auto* failed = std::get_if<ReadFailed>(&got)) {
    if (!read.cancelled()) spdlog::warn("window system: the clipboard was not read: {}", failed->reason);
    read.finish(ClipboardFailure{std::move(failed->reason)});
  } else {
    read.finish(NoClipboardText{});
  }
}

class WindowClipboard final : public Clipboard {
 public:
  WindowClipboard(GLFWwindow* window, SelectionLimits limits) : window_(window), limits_(limits) {
    if (!record().display_lost) owner_ = own_selection(DisplayString(glfwGetX11Display()), kClipboard);
    if (!owner_) spdlog::warn("window system: copies are served by the window (no connection of their own)");
  }
  ~WindowClipboard() override {
    for (Worker& w : workers_) w.read->cancel();
    for (Worker& w : workers_) w.thread.join();
  }
  WindowClipboard(const WindowClipboard&) = delete;
  WindowClipboard& operator=(const WindowClipboard&) = delete;

  std::shared_ptr<ClipboardRead> read(std::function<void()> on_finish) override {
    auto read = std::make_shared<ClipboardRead>(std::move(on_finish));
    if (record().display_lost) {
      read->finish(ClipboardFailure{kLost});
      return read;
    }
    Display* display = glfwGetX11Display();
    // Asked before the server: a copy whose offer the owner's worker has yet to make the
    // server's is ours though the server still names the owner before it.
    const bool offering = owner_ && owner_->offer_pending();
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, kClipboard, False));
    if (owner == 0 && !offering) {
      read->finish(NoClipboardText{});
      return read;
    }
    forget_finished_workers();
    // Our own copy is at hand, kept since we put it there: a short one is handed over here,
    // a long one (a large branch's outline, megabytes) copied on a worker, so that the
    // frame of the Ctrl+V does not grow with it.
    if (owner_ && (offering || owner == owner_->window())) {
      const std::shared_ptr<const std::string> own = owner_->text();
      if (!own) {
        read->finish(NoClipboardText{});
      } else if (own->size() <= kOwnCopyAtOnce) {
        read->finish(std::string(*own));
      } else {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([read, done, text = own] {
          if (!read->cancelled()) read->finish(std::string(*text));
          *done = true;
        });
        workers_.push_back({std::move(thread), read, std::move(done)});
      }
      return read;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([read, done, name = std::string(DisplayString(display)), limits = limits_] {
      read_on_worker(name, limits, *read);
      *done = true;
    });
    workers_.push_back({std::move(thread), read, std::move(done)});
    return read;
  }

  void set_text(std::string_view text) override {
    set_shared_text(std::make_shared<const std::string>(text));
  }

  void set_shared_text(std::shared_ptr<const std::string> text) override {
    if (record().display_lost) return;
    // What is served: the text up to a first NUL, if any, as text on the clipboard ends there.
    if (const std::size_t nul = text->find('\0'); nul != std::string::npos)
      text = std::make_shared<const std::string>(text->substr(0, nul));
    // Served from the owner's worker: the frame takes the clipboard and nothing more, and
    // no other program's read of a long text waits for a frame.
    if (owner_ && owner_->offer(text)) return;
    glfwSetClipboardString(window_, text->c_str());
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<ClipboardRead> read;
    std::shared_ptr<std::atomic<bool>> done;  // set by the worker as its last step
  };

  void forget_finished_workers() {
    std::erase_if(workers_, [](Worker& w) {
      if (!*w.done) return false;
      w.thread.join();
      return true;
    });
  }

  GLFWwindow* window_;
  SelectionLimits limits_;
  // Our own copies up to this size are handed over by `read` itself.
  static constexpr std::size_t kOwnCopyAtOnce = std::size_t{64} << 10;
  std::unique_ptr<SelectionOwner> owner_;  // serves our copies; none if it could not start
  std::vector<Worker> workers_;  // UI thread only
};

}  // namespace

std::shared_ptr<Clipboard> window_clipboard(GLFWwindow* window, const SelectionLimits& limits) {
  return std::make_shared<WindowClipboard>(window, limits);
}

void watch(GLFWwindow* glfw_window) {
  Record& r = record();
  Display* display = glfwGetX11Display();
  const Window window = glfwGetX11Window(glfw_window);
  const bool other_window = r.window.exchange(window) != window;
  const bool other_display = r.display.exchange(display) != display;
  if (other_window || other_display) {
    r.display_lost = false;
    r.window_lost = false;
    r.error_seen = false;
  }
  XSetErrorHandler(on_error);
  XSetIOErrorHandler(on_io_error);
  XSetIOErrorExitHandler(display, on_io_exit, nullptr);
}

bool gone() { return record().display_lost || record().window_lost; }
bool error_seen() { return record().error_seen; }

bool check_window() {
  Record& r = record();
  if (r.display_lost || r.window_lost) return false;
  r.error_seen = false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(r.display.load(), r.window.load(), &attributes) && !r.display_lost) r.window_lost = true;
  return !gone();
}

}  // namespace vornalith::toolkit::x11
