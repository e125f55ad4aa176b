// The app's copied text served from a worker (see x11_owner.hpp).
//
// Index
//   [SECTION] Latin-1 for requestors that ask for it
//   [SECTION] The owner
//   [SECTION] Answering a request
//   [SECTION] Transfers in pieces
//   [SECTION] The end: a clipboard manager keeps the text
#include "app/toolkit/x11_owner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/toolkit/x11_connection.hpp"

namespace vornalith::toolkit::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// The most one property change carries; a longer text goes over in pieces of this size.
// Well within what one request may carry, and small, so that an offer made while a piece
// is written waits little.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
// How long a transfer in pieces waits for its requestor to take the next piece.
constexpr auto kTransferPatience = std::chrono::seconds(10);
// The most transfers under way at once, and the most requests one MULTIPLE may carry:
// what other programs ask of us is bounded.
constexpr std::size_t kMaxTransfers = 32;
constexpr long kMaxMultiple = 64;
// How long the end waits for a clipboard manager: for its next step, and in all.
constexpr auto kManagerPatience = std::chrono::seconds(2);
constexpr auto kManagerDeadline = std::chrono::seconds(10);

// [SECTION] Latin-1 for requestors that ask for it

// `utf8` as Latin-1: a character Latin-1 lacks, or a malformed sequence, becomes "?".
std::string to_latin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto follows = [&](std::size_t i) {
    return i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && follows(i + 1)) {  // U+0080 to U+00FF
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      i += 2;
    } else {
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      ++i;
      for (std::size_t k = 1; k < length && follows(i); ++k) ++i;
      out += '?';
    }
  }
  return out;
}

// [SECTION] The owner

using Text = std::shared_ptr<const std::string>;

class Owner final : public SelectionOwner {
 public:
  Owner(std::unique_ptr<OwnConnection> connection, const char* selection)
      : connection_(std::move(connection)), display_(connection_->display()) {
    Display* d = display_;
    window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    selection_ = XInternAtom(d, selection, False);
    targets_ = XInternAtom(d, "TARGETS", False);
    multiple_ = XInternAtom(d, "MULTIPLE", False);
    utf8_ = XInternAtom(d, "UTF8_STRING", False);
    text_target_ = XInternAtom(d, "TEXT", False);
    incr_ = XInternAtom(d, "INCR", False);
    atom_pair_ = XInternAtom(d, "ATOM_PAIR", False);
    manager_ = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    save_targets_ = XInternAtom(d, "SAVE_TARGETS", False);
    XFlush(d);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_ = ends[0];
      wake_write_ = ends[1];
    }
    // From here on the connection is the worker's alone.
    worker_ = std::thread([this] { run(); });
  }

  ~Owner() override {
    stopping_ = true;
    wake();
    worker_.join();
    if (wake_read_ >= 0) close(wake_read_);
    if (wake_write_ >= 0) close(wake_write_);
    // The window goes with the connection.
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  bool offer(Text text) override {
    if (connection_->lost()) return false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // The text it replaces is let go on the worker: freeing megabytes is not the frame's work.
      retired_.push_back(std::exchange(text_, std::move(text)));
      ++offered_;
    }
    wake();
    return true;
  }

  [[nodiscard]] bool offer_pending() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return offered_ != taken_;
  }

  [[nodiscard]] unsigned long window() const override { return window_; }

  [[nodiscard]] Text text() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    Text bytes;  // what this transfer hands over, kept though a newer copy replaced it
    std::size_t sent = 0;
    Clock::time_point last;
  };

  void wake() const {
    if (wake_write_ >= 0) (void)!write(wake_write_, "w", 1);
  }

  [[nodiscard]] Text current_text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

  // Waits for an event, a wake-up or `timeout_ms` (-1: no end): an idle owner uses no CPU.
  void wait(int timeout_ms) {
    if (XQLength(display_) > 0) return;  // a flush read events into the queue: no wait for the socket
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    (void)poll(fds, wake_read_ >= 0 ? 2 : 1, timeout_ms);
    char drained[64];
    while (wake_read_ >= 0 && read(wake_read_, drained, sizeof drained) > 0) {
    }
  }

  // Frees, out of the lock, what the UI thread let go, and the Latin-1 form of a text no
  // longer served.
  void let_go() {
    std::vector<Text> garbage;
    Text served;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      garbage.swap(retired_);
      served = text_;
    }
    if (latin1_of_ && latin1_of_ != served) {
      latin1_of_ = nullptr;
      latin1_ = nullptr;
    }
  }

  // Takes the selection for the latest offer, if the worker has not yet: before any
  // request is answered, so that what an offer promised is what is served. The server
  // has the ownership when this returns (a round trip), so `offer_pending` turns false
  // only once the server names our window.
  void take_offer() {
    std::uint64_t offered = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (offered_ == taken_) return;
      offered = offered_;
    }
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    XSync(display_, False);
    const std::lock_guard<std::mutex> lock(mutex_);
    taken_ = offered;
  }

  // One event at a time, each after the latest offer was taken: an offer never waits for
  // what others asked before it, and the end (`stopping_`) comes after the event at hand.
  void run() {
    for (;;) {
      take_offer();
      while (!stopping_ && !connection_->lost() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        take_offer();
        handle(event);
        let_go();
      }
      drop_stale();
      let_go();
      if (stopping_ || connection_->lost()) break;
      wait(transfers_.empty() ? -1 : 1000);
    }
    if (connection_->lost()) return;
    take_offer();  // a copy made just before the end is the one a manager keeps
    hand_to_manager();
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest: answer(event.xselectionrequest); break;
      case SelectionClear:
        if (event.xselectionclear.selection == selection_) cleared();
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) next_piece(event.xproperty.window, event.xproperty.atom);
        break;
      default: break;
    }
  }

  // Another program took the selection: the text is no longer asked of us. A clear sent
  // before our latest ownership changes nothing, and neither does one followed by an offer
  // not yet taken: that offer takes the selection back.
  void cleared() {
    std::uint64_t taken = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (offered_ != taken_) return;
      taken = taken_;
    }
    if (XGetSelectionOwner(display_, selection_) == window_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (offered_ == taken) retired_.push_back(std::exchange(text_, nullptr));
  }

  // [SECTION] Answering a request

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = 0;  // refused
    // An old requestor names no property: the target's name stands for it.
    const Atom property = request.property != 0 ? request.property : request.target;
    const Text text = current_text();
    if (request.selection == selection_ && request.owner == window_ && text &&
        convert(request.requestor, request.target, property, text))
      reply.xselection.property = property;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  // Writes `text` as `target` into the requestor's `property`; false when that can't be.
  bool convert(Window requestor, Atom target, Atom property, const Text& text) {
    if (target == targets_) {
      const Atom offered[] = {targets_, multiple_, utf8_, text_target_, XA_STRING};
      XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), static_cast<int>(std::size(offered)));
      return true;
    }
    if (target == multiple_) return convert_each(requestor, property, text);
    if (target == utf8_ || target == text_target_) return put(requestor, property, utf8_, text);
    if (target == XA_STRING) {
      if (latin1_of_ != text) {
        latin1_ = std::make_shared<const std::string>(to_latin1(*text));
        latin1_of_ = text;
      }
      return put(requestor, property, XA_STRING, latin1_);
    }
    return false;
  }

  // MULTIPLE: the property holds pairs of target and property; each is answered in turn,
  // and a pair that can't be has its property set to none.
  bool convert_each(Window requestor, Atom property, const Text& text) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, requestor, property, 0, kMaxMultiple * 2, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success)
      return false;
    if (!data) return false;
    std::vector<Atom> pairs;
    if (format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);  // Xlib hands 32-bit values as longs
      pairs.assign(atoms, atoms + (count - count % 2));
    }
    XFree(data);
    if (pairs.empty()) return false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i] == multiple_ || pairs[i + 1] == 0 || !convert(requestor, pairs[i], pairs[i + 1], text))
        pairs[i + 1] = 0;
    }
    XChangeProperty(display_, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  // [SECTION] Transfers in pieces

  bool put(Window requestor, Atom property, Atom type, const Text& bytes) {
    if (bytes->size() <= kPieceBytes) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()));
      return true;
    }
    // A second request for the same property starts the transfer over.
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (transfers_.size() >= kMaxTransfers) return false;
    // The requestor's deletions of the property ask for each next piece.
    XSelectInput(display_, requestor, PropertyChangeMask);
    // A lower bound of the size, a 32-bit value; Xlib takes 32-bit values as longs.
    const long announced = static_cast<long>(std::min<std::size_t>(bytes->size(), UINT32_MAX));
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&announced), 1);
    transfers_.push_back({requestor, property, type, bytes, 0, Clock::now()});
    return true;
  }

  void next_piece(Window requestor, Atom property) {
    const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (it == transfers_.end()) return;
    const std::size_t length = std::min(kPieceBytes, it->bytes->size() - it->sent);
    XChangeProperty(display_, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->bytes->data() + it->sent), static_cast<int>(length));
    it->sent += length;
    it->last = Clock::now();
    if (length == 0) end_transfer(it);  // the empty piece ends it
    XFlush(display_);
  }

  void end_transfer(std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers_.erase(it);
    const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                  [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) XSelectInput(display_, requestor, NoEventMask);  // a window gone meanwhile: an error, logged
  }

  // A requestor that stopped taking pieces (gone, or silent) is given up.
  void drop_stale() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now - it->last < kTransferPatience) {
        ++it;
        continue;
      }
      spdlog::info("window system: a program stopped taking the copied text; its transfer was given up");
      const auto at = it - transfers_.begin();
      end_transfer(it);
      it = transfers_.begin() + at;
    }
  }

  // [SECTION] The end: a clipboard manager keeps the text

  // The requests that came before the end and are still waiting are dropped: their
  // requestors give up on their own, and the end waits for no backlog. Only what was
  // read already is dropped, so that this ends whatever others keep sending.
  void drop_waiting() {
    const int waiting = XEventsQueued(display_, QueuedAfterReading);
    int dropped = 0;
    XEvent event;
    for (int i = 0; i < waiting && XCheckTypedEvent(display_, SelectionRequest, &event); ++i) ++dropped;
    if (dropped > 0) spdlog::debug("window system: {} requests for the copied text dropped at the end", dropped);
  }

  void hand_to_manager() {
    const Text text = current_text();
    if (!text || XGetSelectionOwner(display_, selection_) != window_) return;
    if (XGetSelectionOwner(display_, manager_) == 0) return;
    drop_waiting();
    XConvertSelection(display_, manager_, save_targets_, 0, window_, CurrentTime);
    XFlush(display_);
    const auto deadline = Clock::now() + kManagerDeadline;
    auto quiet_until = Clock::now() + kManagerPatience;
    for (;;) {
      while (!connection_->lost() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionNotify && event.xselection.selection == manager_) return;
        handle(event);
        quiet_until = Clock::now() + kManagerPatience;
        if (Clock::now() >= deadline) break;
      }
      drop_stale();
      const auto now = Clock::now();
      if (connection_->lost() || now >= std::min(deadline, quiet_until)) {
        spdlog::info("window system: the clipboard manager did not take the copied text in time");
        return;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, quiet_until) - now);
      wait(static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    }
  }

  std::unique_ptr<OwnConnection> connection_;
  Display* display_;  // the worker's alone once it started
  Window window_ = 0;
  Atom selection_ = 0, targets_ = 0, multiple_ = 0, utf8_ = 0, text_target_ = 0, incr_ = 0, atom_pair_ = 0,
       manager_ = 0, save_targets_ = 0;
  int wake_read_ = -1, wake_write_ = -1;
  std::atomic<bool> stopping_{false};

  // Shared by the UI thread and the worker; held for a few pointer and count moves, never
  // across an Xlib call or a free.
  mutable std::mutex mutex_;
  Text text_;                  // guarded by mutex_; what is served; none once another program took it
  std::vector<Text> retired_;  // guarded by mutex_; let go, to be freed by the worker out of the lock
  std::uint64_t offered_ = 0;  // guarded by mutex_; offers made
  std::uint64_t taken_ = 0;    // guarded by mutex_; the offers for which the server names our window

  // The worker's alone.
  Text latin1_of_, latin1_;    // the Latin-1 form of the last text asked for as such
  std::vector<Transfer> transfers_;

  std::thread worker_;
};

}  // namespace

std::unique_ptr<SelectionOwner> own_selection(const std::string& display_name, const char* selection) {
  auto connection = std::make_unique<OwnConnection>(display_name);
  if (!connection->display()) return nullptr;
  return std::make_unique<Owner>(std::move(connection), selection);
}

}  // namespace vornalith::toolkit::x11
