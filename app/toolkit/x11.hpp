// What the GLFW shell needs of X11 beyond GLFW 3.3: reading a selection (the clipboard)
// whole, and outliving a window or a display connection that goes away.
//
// Selections: a selection's owner hands its text over in one property change, or, when
// the text is larger than one request may carry, piece by piece (the INCR transfer: the
// reader deletes the property after each piece and the owner writes the next one, an
// empty piece ending it). GLFW 3.3 does not take part in that exchange correctly (a long
// text hangs the UI thread or comes back cut), so the shell reads selections here. A read
// never waits without end and never holds more than a limit: an owner that stops
// answering, one that takes longer than the whole read's deadline (a trickle of bytes, or
// pieces without end) or a text over the limit gives a failure with the reason, never a
// part. Sizes on the wire are 32-bit unsigned values, and are read as such.
//
// The shell's clipboard reads on a worker with an X connection of its own, so that no
// owner, however slow, holds the window: the UI thread goes on painting, taking input and
// answering the window manager while the worker waits.
//
// Errors: Xlib's own handlers end the process on any protocol error (a BadWindow after
// another client destroyed our window) and when the connection closes (the server died,
// the client was killed). `Watch` replaces them for the shell: it records what happened
// and lets the Xlib call return, so that the shell's loop can end as a close does (the
// app saves) and exit without touching X again. Xlib's handlers take no user data, so what
// they learn lives in one process-wide record; at most one shell runs per process.
//
// Threading: `read_selection` runs on the thread that owns the display it is given: the
// clipboard's workers each open a connection of their own. The handlers run on whichever
// thread made the failing Xlib call; the record they write is atomic, and a worker's lost
// connection is recorded for that worker alone.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "app/toolkit/services.hpp"

struct _XDisplay;  // Xlib's Display; its header stays out of here (its macros clash)
struct GLFWwindow;

namespace vornalith::toolkit::x11 {

// The most text a paste may carry: the import limit. A larger clipboard is refused whole.
inline constexpr std::size_t kMaxSelectionBytes = std::size_t{256} << 20;

struct SelectionLimits {
  std::size_t max_bytes = kMaxSelectionBytes;
  // The longest the owner may keep us waiting for its answer or its next piece.
  double patience_seconds = 5;
  // The longest the whole read may take, however often the owner answers in time.
  double deadline_seconds = 30;
};

struct NoText {};                          // no owner, or the owner offers no text
struct ReadFailed { std::string reason; };  // text was there but could not be read whole
using SelectionText = std::variant<std::string, NoText, ReadFailed>;

// Reads the selection named `selection` ("CLIPBOARD") as UTF-8 text, asking its owner for
// UTF-8 and, failing that, Latin-1 text. Blocks the calling thread for at most
// `patience_seconds` per step of the exchange and `deadline_seconds` in all; `given_up`,
// asked at least every tenth of a second while waiting, ends the read early (with a
// failure nobody shows). Events of other windows stay queued for their reader. The owner
// must not be a window served by this thread (it could not answer while we wait).
[[nodiscard]] SelectionText read_selection(_XDisplay* display, const char* selection,
                                           const SelectionLimits& limits = {},
                                           const std::function<bool()>& given_up = {});

// The shell's clipboard: its text read whole through `read_selection` on a worker with a
// connection of its own (the shell's own text, after a copy, at hand), and text put on it
// served by a worker of its own (see x11_owner.hpp). The worker of a cancelled read stops
// at its next check; the clipboard's end waits for its workers.
[[nodiscard]] std::shared_ptr<Clipboard> window_clipboard(GLFWwindow* window, const SelectionLimits& limits = {});

// Replaces Xlib's error handlers for the shell's window (see the file comment) and clears
// what an earlier window recorded. Safe to call again: GLFW 3.3 puts Xlib's default error
// handler back after some of its own calls, so the shell calls it before each frame.
void watch(GLFWwindow* window);

// Whether the watched window or the display connection is gone: the shell closes, and no
// Xlib call may be made any more.
[[nodiscard]] bool gone();
// Whether an X error arrived since the last `check_window`: the window may be gone.
[[nodiscard]] bool error_seen();
// Asks the server whether the watched window still exists (one round trip) and records
// the answer; true while it does.
bool check_window();

}  // namespace vornalith::toolkit::x11
