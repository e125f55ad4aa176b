// The shell's side of a copy: the app's text served to other programs from a worker with a
// connection of its own, so that handing over a large text (a big branch's outline, tens
// of megabytes) never holds the window, and taking the clipboard costs the UI thread one
// request whatever the text's size.
//
// The owner offers the text as UTF-8 (UTF8_STRING, TEXT) and as Latin-1 (STRING), lists
// its targets (TARGETS) and takes several requests at once (MULTIPLE). A text larger than
// one piece goes over in pieces (the INCR transfer): the requestor deletes the property
// after each piece and the owner writes the next, an empty piece ending it. A transfer that
// stops (its requestor gone, or silent) is dropped after a while. When another program
// takes the clipboard the text is let go. At the end, while the clipboard is still ours and
// a clipboard manager runs, the manager is asked to keep the text (for a bounded time), so
// that a copy outlives the app as users expect.
//
// Threading: `offer`, `offer_pending` and `text` are called on the UI thread; the worker
// does all else, and is the only one to use the connection. The UI thread and the worker
// share a few pointers and counts under a lock that is never held across an Xlib call or
// a free, so what other programs ask (a flood of requests, a requestor that stalls) never
// holds a copy or a paste: an offer is handed to the worker, which takes the selection
// for it before it answers anything more. At the end, requests still waiting are dropped;
// the end waits for the request being answered and the manager's bounded hand-over.
#pragma once
#include <memory>
#include <string>

namespace vornalith::toolkit::x11 {

class SelectionOwner {
 public:
  virtual ~SelectionOwner() = default;
  // Takes the selection for `text` (shared, never copied here): from now on `text` returns
  // it, and the worker takes the selection before it answers another request. A later
  // offer always wins over an earlier one. False when the connection is gone.
  virtual bool offer(std::shared_ptr<const std::string> text) = 0;
  // Whether an offer is still on its way to the server: until the worker has taken the
  // selection for it, the server may name another owner, yet the clipboard is ours. Ask
  // before asking the server: once this is false, the server's answer stands.
  [[nodiscard]] virtual bool offer_pending() const = 0;
  // The window that owns the selection while the text is ours (as the server names it).
  [[nodiscard]] virtual unsigned long window() const = 0;
  // The text served now (or about to be, see `offer_pending`); none once another program
  // took the selection after the last offer.
  [[nodiscard]] virtual std::shared_ptr<const std::string> text() const = 0;
};

// Starts the owner of the selection named `selection` ("CLIPBOARD") on a connection of its
// own to `display_name`; none when the display can't be reached. Its end hands the text to
// a clipboard manager (see above) and joins the worker.
[[nodiscard]] std::unique_ptr<SelectionOwner> own_selection(const std::string& display_name, const char* selection);

}  // namespace vornalith::toolkit::x11
