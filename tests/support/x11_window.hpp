// The real executable's window on an X display, as the end-to-end tests and the large-map
// measure drive it: found by the process id GLFW puts on it, and sent events addressed to
// that window alone, so other windows on the display neither take them nor matter.
// Threading: one display connection per caller thread.
#pragma once

#include <sys/types.h>

// Xlib last in every includer: it defines macros (None, Status, Bool) that clash with
// ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vornalith::testing::x11 {

// Xlib's default error handler ends the process. Other processes' windows on a shared
// display come and go between listing them and reading their properties (tests run in
// parallel), so an error about a window that vanished is ignored: the call that met it
// simply reports nothing.
inline int ignore_error(Display*, XErrorEvent*) { return 0; }

// The viewable top-level window that process `pid` made; 0 while there is none.
inline Window find_window(Display* display, pid_t pid) {
  XSetErrorHandler(ignore_error);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
        found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

// Sends `event` to `window` alone and flushes it.
inline void send(Display* display, Window window, XEvent& event, long mask) {
  XSendEvent(display, window, True, mask, &event);
  XFlush(display);
}

// The pointer enters the window and moves to (x, y) of it.
inline void move_pointer(Display* display, Window window, int x, int y) {
  XEvent enter{};
  enter.xcrossing = {EnterNotify, 0, True, display, window, DefaultRootWindow(display), 0, CurrentTime,
                     x, y, x, y, NotifyNormal, NotifyAncestor, True, True, 0};
  send(display, window, enter, EnterWindowMask);
  XEvent motion{};
  motion.xmotion = {MotionNotify, 0, True, display, window, DefaultRootWindow(display), 0, CurrentTime,
                    x, y, x, y, 0, NotifyNormal, True};
  send(display, window, motion, PointerMotionMask);
}

// A press of `button` at (x, y) with the modifier `state`; the release is `release_of`.
inline XEvent button_press(Display* display, Window window, int x, int y, unsigned int button, unsigned int state) {
  XEvent press{};
  press.xbutton = {ButtonPress, 0, True, display, window, DefaultRootWindow(display), 0, CurrentTime,
                   x, y, x, y, state, button, True};
  return press;
}
inline XEvent release_of(const XEvent& press) {
  XEvent release = press;
  release.xbutton.type = ButtonRelease;
  release.xbutton.state = press.xbutton.state | (press.xbutton.button == Button1 ? Button1Mask : 0);
  return release;
}

// Asks the window to close, as the window manager's close button does.
inline void close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  send(display, window, event, NoEventMask);
}

}  // namespace vornalith::testing::x11
