// A worker's own connection to the X display (the clipboard's readers and its owner), kept
// apart from the shell's: Xlib's handlers are process-wide, and a worker's lost connection
// or a protocol error on it (a requestor's window gone mid-transfer) must end that worker's
// work only, never mark the shell's window or display as gone.
#pragma once
#include <memory>
#include <string>

struct _XDisplay;  // Xlib's Display; its header stays out of here (its macros clash)

namespace vornalith::toolkit::x11 {

class OwnConnection {
 public:
  // Opens a connection to `display_name`; `display()` is null when it could not.
  explicit OwnConnection(const std::string& display_name);
  // Closes it, unless it was lost (a lost connection is left alone, as the shell's is).
  ~OwnConnection();
  OwnConnection(const OwnConnection&) = delete;
  OwnConnection& operator=(const OwnConnection&) = delete;

  [[nodiscard]] _XDisplay* display() const { return display_; }
  // Whether the connection was lost: every later Xlib call on it does nothing.
  [[nodiscard]] bool lost() const;

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace vornalith::toolkit::x11
