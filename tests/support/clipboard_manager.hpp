// A stand-in for a desktop's clipboard manager on the test run's display: it owns the
// CLIPBOARD_MANAGER selection, and when an owner of the clipboard asks it to keep the text
// (SAVE_TARGETS, at the owner's exit) it reads the clipboard on a connection of its own and
// answers. `kept()` is the last text it kept. Also the retrying display connection the
// tests that serve or read a selection share.
// Threading: the manager serves on a thread of its own, started and joined by the object;
// `kept` may be called from any thread.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/toolkit/x11.hpp"

// Xlib last in every includer: it defines macros (None, Status, Bool) that clash with
// ordinary names.
#include <X11/Xlib.h>

namespace vornalith::testing {

// A connection to the test run's display. A loaded server may turn a connection away for
// a moment (its queue of new clients full): it is asked again for a while.
inline Display* open_display() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

class ClipboardManager {
 public:
  // Returns once the manager owns CLIPBOARD_MANAGER (or could not open the display).
  ClipboardManager() {
    std::promise<void> ready;
    std::future<void> owned = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { run(ready); });
    owned.wait();
  }
  ~ClipboardManager() {
    stop_ = true;
    thread_.join();
  }
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  // The text it was last asked to keep and read whole; none before.
  std::optional<std::string> kept() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }

 private:
  void run(std::promise<void>& ready) {
    Display* d = open_display();
    Display* reader = open_display();
    const Window w = d ? XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0) : 0;
    if (d) {
      XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD_MANAGER", False), w, CurrentTime);
      XSync(d, False);
    }
    ready.set_value();
    while (d && reader && !stop_) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      if (XPending(d) == 0) (void)poll(&fd, 1, 20);
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != SelectionRequest) continue;
        const toolkit::x11::SelectionText text = toolkit::x11::read_selection(reader, "CLIPBOARD");
        if (const auto* got = std::get_if<std::string>(&text)) {
          const std::lock_guard<std::mutex> lock(mutex_);
          kept_ = *got;
        }
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XEvent reply{};
        reply.xselection = {SelectionNotify, 0, True, d, r.requestor, r.selection, r.target, r.property, r.time};
        XSendEvent(d, r.requestor, False, 0, &reply);
        XFlush(d);
      }
    }
    if (reader) XCloseDisplay(reader);
    if (d) XCloseDisplay(d);
  }

  std::mutex mutex_;
  std::optional<std::string> kept_;  // Guarded by mutex_.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vornalith::testing
