// The X11 pieces of the shell on the test run's display: the clipboard read whole from a
// real owner on another connection (in one piece, in pieces, too large, an owner that stops
// answering, one that trickles or sends pieces without end, Latin-1 only), read by the
// shell's clipboard on a worker while the caller's thread goes on, and a window destroyed
// by another client seen as gone instead of Xlib ending the process.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/toolkit/x11.hpp"
#include "app/toolkit/x11_owner.hpp"
#include "tests/support/clipboard_manager.hpp"

// GLFW's X11 access, declared here as glfw3native.h declares it: that header also wants
// the RandR headers, which nothing else here needs.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace vornalith::toolkit {
namespace {

using testing::open_display;

// How the fake owner hands its text over.
enum class Serve {
  Whole,       // one property change
  Pieces,      // the transfer in pieces, each after the reader deleted the last
  Stalls,      // in pieces, but no piece after the first
  Silent,      // never answers a request
  Latin1Only,  // refuses UTF-8; hands the text over as Latin-1 in one piece
  Trickle,     // in pieces of one byte, each a while after the reader asked, without end
  Endless,     // in pieces, at once each time, without end
};

// How long a trickling owner waits before each byte: well within the reader's patience.
constexpr auto kTrickleGap = std::chrono::milliseconds(200);

// Owns the CLIPBOARD selection on a connection of its own, served by a thread of its own,
// for as long as it lives.
class FakeOwner {
 public:
  FakeOwner(std::string text, Serve serve, std::size_t piece = 64 << 10, long announced = 0)
      : text_(std::move(text)), serve_(serve), piece_(piece), announced_(announced) {
    std::promise<void> ready;
    std::future<void> owned = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { serve_loop(ready); });
    owned.wait();
  }
  ~FakeOwner() {
    stop_ = true;
    thread_.join();
  }
  FakeOwner(const FakeOwner&) = delete;
  FakeOwner& operator=(const FakeOwner&) = delete;

  // Trickle: the bytes handed over so far.
  std::size_t trickled() const { return trickled_; }

 private:
  void serve_loop(std::promise<void>& ready) {
    Display* d = open_display();
    if (!d) {
      ready.set_value();
      return;
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    ready.set_value();
    Window requestor = 0;
    Atom property = 0, type = 0;
    std::size_t sent = 0;
    bool sending = false;
    int pieces = 0;
    constexpr auto kNever = std::chrono::steady_clock::time_point::max();
    auto next_byte = kNever;  // Trickle: when the next byte goes
    while (!stop_) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      if (XPending(d) == 0) (void)poll(&fd, 1, 20);
      if (std::chrono::steady_clock::now() >= next_byte) {
        next_byte = kNever;
        const char byte = text_[sent++ % text_.size()];
        ++trickled_;
        XChangeProperty(d, requestor, property, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(&byte),
                        1);
        XFlush(d);
      }
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest && serve_ != Serve::Silent) {
          const XSelectionRequestEvent& r = e.xselectionrequest;
          const Atom wanted = serve_ == Serve::Latin1Only ? XA_STRING : utf8;
          XEvent reply{};
          reply.xselection = {SelectionNotify, 0, True, d, r.requestor, r.selection, r.target, 0, r.time};
          if (r.target == wanted) {
            reply.xselection.property = r.property;
            if (serve_ == Serve::Pieces || serve_ == Serve::Stalls || serve_ == Serve::Trickle ||
                serve_ == Serve::Endless) {
              XSelectInput(d, r.requestor, PropertyChangeMask);
              XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(&announced_), 1);
              requestor = r.requestor;
              property = r.property;
              type = r.target;
              sent = 0;
              pieces = 0;
              sending = true;
            } else {
              XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
            }
          }
          XSendEvent(d, r.requestor, False, 0, &reply);
          XFlush(d);
        }
        if (e.type == PropertyNotify && sending && e.xproperty.window == requestor && e.xproperty.atom == property &&
            e.xproperty.state == PropertyDelete) {
          if (serve_ == Serve::Stalls && pieces == 1) continue;
          if (serve_ == Serve::Trickle) {
            next_byte = std::chrono::steady_clock::now() + kTrickleGap;
            continue;
          }
          if (serve_ == Serve::Endless) sent %= text_.size();
          const std::size_t n = std::min(piece_, text_.size() - sent);
          XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text_.data() + sent), static_cast<int>(n));
          XFlush(d);
          sent += n;
          ++pieces;
          if (n == 0 && serve_ != Serve::Endless) sending = false;  // the empty piece ended it
        }
      }
    }
    XCloseDisplay(d);
  }

  std::string text_;
  Serve serve_;
  std::size_t piece_;
  long announced_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> trickled_{0};
  std::thread thread_;
};

// An outline of `bytes` bytes whose every line differs, so a cut or a repeated piece shows.
std::string outline(std::size_t bytes) {
  std::string out = "# Large\n";
  for (int i = 0; out.size() < bytes; ++i) out += "- topic " + std::to_string(i) + "\n";
  out.resize(bytes);
  return out;
}

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
    display = open_display();
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }
  Display* display = nullptr;
};

TEST_F(X11Clipboard, ReadsTheWholeTextOrSaysWhyNot) {
  const std::string mib = outline(std::size_t{1} << 20);
  struct Case {
    const char* name;
    std::string text;
    Serve serve;
    std::size_t max_bytes;
    long announced;
    std::variant<std::string, x11::NoText, x11::ReadFailed> expected;
    double deadline_seconds = 60;
  };
  const x11::ReadFailed too_large{"the clipboard holds more than 1 MB of text"};
  const x11::ReadFailed no_answer{"the program that holds the clipboard stopped answering"};
  const x11::ReadFailed too_slow{"the program that holds the clipboard took too long to hand it over"};
  // The size announced is 32-bit unsigned: 0xffffffff reads as more than the limit.
  const long all_ones = 0xffffffffL;
  const Case cases[] = {
      {"one piece", "# Short\n- one", Serve::Whole, x11::kMaxSelectionBytes, 0, std::string("# Short\n- one")},
      {"1 MiB in pieces", mib, Serve::Pieces, x11::kMaxSelectionBytes, 0, mib},
      {"pieces up to the limit exactly", mib, Serve::Pieces, mib.size(), 0, mib},
      {"pieces past the limit", mib + "x", Serve::Pieces, mib.size(), 0, too_large},
      {"announced past the limit", mib + "x", Serve::Pieces, mib.size(), static_cast<long>(mib.size() + 1),
       too_large},
      {"one piece past the limit", mib + "x", Serve::Whole, mib.size(), 0, too_large},
      {"an owner that stops between pieces", mib, Serve::Stalls, x11::kMaxSelectionBytes, 0, no_answer},
      {"an owner that never answers", "never", Serve::Silent, x11::kMaxSelectionBytes, 0, no_answer},
      {"Latin-1 only", "caf\xE9", Serve::Latin1Only, x11::kMaxSelectionBytes, 0, std::string("caf\xC3\xA9")},
      {"announced as 0xffffffff bytes", "# Short", Serve::Pieces, x11::kMaxSelectionBytes, all_ones,
       x11::ReadFailed{"the clipboard holds more than 256 MB of text"}},
      {"pieces without end", mib, Serve::Endless, mib.size(), 0, too_large},
      {"a trickle past the whole read's deadline", "slow", Serve::Trickle, x11::kMaxSelectionBytes, 0, too_slow, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeOwner owner(c.text, c.serve, std::size_t{64} << 10, c.announced);
    const x11::SelectionText got =
        x11::read_selection(display, "CLIPBOARD",
                            {.max_bytes = c.max_bytes, .patience_seconds = 1, .deadline_seconds = c.deadline_seconds});
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got).size(), text->size());
      EXPECT_TRUE(std::get<std::string>(got) == *text);
    } else if (const auto* failed = std::get_if<x11::ReadFailed>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<x11::ReadFailed>(got));
      EXPECT_EQ(std::get<x11::ReadFailed>(got).reason, failed->reason);
    }
  }
}

// The reader is asked, while it waits, whether it was given up; from the third time on it
// says yes, long before an owner that never answers would have run out of patience.
TEST_F(X11Clipboard, AReadGivenUpWhileWaitingEndsThen) {
  const FakeOwner owner("never", Serve::Silent);
  int asked = 0;
  const x11::SelectionText got = x11::read_selection(
      display, "CLIPBOARD", {.patience_seconds = 600, .deadline_seconds = 600}, [&] { return ++asked >= 3; });
  ASSERT_TRUE(std::holds_alternative<x11::ReadFailed>(got));
  EXPECT_EQ(std::get<x11::ReadFailed>(got).reason, "the paste was cancelled");
  EXPECT_GE(asked, 3);
}

TEST_F(X11Clipboard, NoOwnerIsNoText) {
  XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), 0, CurrentTime);
  XSync(display, False);
  EXPECT_TRUE(std::holds_alternative<x11::NoText>(x11::read_selection(display, "CLIPBOARD")));
}

// Waits for `done`, looking every hundredth of a second, for at most a minute.
template <class Done>
bool eventually(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The CLIPBOARD's owner as the server names it to `d`. A copy's offer is made the server's
// by the clipboard's own worker, a moment after the copy returns: another program that
// reads it at once waits for that.
Window clipboard_owner(Display* d) { return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)); }

// The shell's clipboard on a hidden window of this thread, which stands for the UI thread.
class X11ClipboardWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
    ASSERT_TRUE(glfwInit());
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    window = glfwCreateWindow(100, 80, "clipboard", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    x11::watch(window);
    clipboard = x11::window_clipboard(window, {.patience_seconds = 5, .deadline_seconds = 600});
  }
  void TearDown() override {
    clipboard.reset();  // waits for its workers
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
  // Starts a read and counts its ends.
  std::shared_ptr<ClipboardRead> read() {
    return clipboard->read([this] { ++finished; });
  }

  GLFWwindow* window = nullptr;
  std::shared_ptr<Clipboard> clipboard;
  std::atomic<int> finished{0};
};

TEST_F(X11ClipboardWorker, TheTextOrTheReasonArrivesFromAWorker) {
  const std::string mib = outline(std::size_t{1} << 20);
  struct Case {
    const char* name;
    std::string text;
    Serve serve;
    long announced;
    ClipboardResult expected;
  };
  const Case cases[] = {
      {"one piece", "# Short", Serve::Whole, 0, std::string("# Short")},
      {"1 MiB in pieces", mib, Serve::Pieces, 0, mib},
      {"announced as 0xffffffff bytes", "# Short", Serve::Pieces, 0xffffffffL,
       ClipboardFailure{"the clipboard holds more than 256 MB of text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finished = 0;
    const FakeOwner owner(c.text, c.serve, std::size_t{64} << 10, c.announced);
    const std::shared_ptr<ClipboardRead> r = read();
    ASSERT_TRUE(eventually([&] { return r->over(); }));
    EXPECT_EQ(finished, 1);
    const ClipboardResult got = *r->take();
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_TRUE(std::get<std::string>(got) == *text);
    } else {
      ASSERT_TRUE(std::holds_alternative<ClipboardFailure>(got));
      EXPECT_EQ(std::get<ClipboardFailure>(got).reason, std::get<ClipboardFailure>(c.expected).reason);
    }
  }
}

// While an owner trickles its text to the worker, this thread's window goes on serving
// another program: it takes the clipboard and hands its own text to a reader on another
// connection. The trickle has no end; cancelling the read ends its worker.
TEST_F(X11ClipboardWorker, TheWindowServesOthersWhileATrickleIsReadAndCancelEndsIt) {
  std::optional<FakeOwner> owner;
  owner.emplace("trickle", Serve::Trickle);
  const std::shared_ptr<ClipboardRead> r = read();
  EXPECT_FALSE(r->over());
  ASSERT_TRUE(eventually([&] { return owner->trickled() >= 2; })) << "the worker did not start reading";

  Display* other = open_display();
  ASSERT_NE(other, nullptr);
  const Window before = clipboard_owner(other);
  clipboard->set_text("served while reading");
  ASSERT_TRUE(eventually([&] { return clipboard_owner(other) != before; }));
  std::future<x11::SelectionText> served =
      std::async(std::launch::async, [other] { return x11::read_selection(other, "CLIPBOARD"); });
  while (served.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) glfwPollEvents();
  const x11::SelectionText got = served.get();
  XCloseDisplay(other);
  ASSERT_TRUE(std::holds_alternative<std::string>(got));
  EXPECT_EQ(std::get<std::string>(got), "served while reading");
  EXPECT_FALSE(r->over()) << "the trickle has no end: the read is still under way";

  r->cancel();
  ASSERT_TRUE(eventually([&] { return r->over(); }));
  const std::optional<ClipboardResult> cancelled = r->take();
  ASSERT_TRUE(cancelled && std::holds_alternative<ClipboardFailure>(*cancelled));
  EXPECT_EQ(std::get<ClipboardFailure>(*cancelled).reason, "the paste was cancelled");
  owner.reset();

  // The app's own copy is at hand: that read is over at once.
  const std::shared_ptr<ClipboardRead> own = read();
  ASSERT_TRUE(own->over());
  const std::optional<ClipboardResult> copied = own->take();
  ASSERT_TRUE(copied && std::holds_alternative<std::string>(*copied));
  EXPECT_EQ(std::get<std::string>(*copied), "served while reading");
}

// Asks the CLIPBOARD's owner for `target` on `d` and reads the answer when it comes in one
// piece: its type and bytes (32-bit values as Xlib gives them, longs); none when refused.
struct Answer {
  Atom type = 0;
  std::string bytes;
};
std::optional<Answer> ask(Display* d, const char* target) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(d, "ANSWER", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, target, False), property, w, CurrentTime);
  XFlush(d);
  XEvent e{};
  const bool answered = eventually([&] {
    return XCheckTypedWindowEvent(d, w, SelectionNotify, &e) == True;
  });
  std::optional<Answer> got;
  if (answered && e.xselection.property != 0) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1L << 20, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success) {
      const std::size_t unit = format == 32 ? sizeof(long) : format / 8;
      got = Answer{type, data ? std::string(reinterpret_cast<const char*>(data), items * unit) : ""};
      if (data) XFree(data);
    }
  }
  XDestroyWindow(d, w);
  return got;
}

// The app's copy is served by the clipboard's own worker: other programs get it while the
// window's thread handles no event at all (the UI thread painting a long frame, or asleep).
// A long text goes in pieces, to two readers at once; the targets are listed, and a reader
// that wants Latin-1 gets it, with "?" for what Latin-1 lacks.
TEST_F(X11ClipboardWorker, ACopyIsServedWithoutTheWindowsThread) {
  const std::string large = outline(std::size_t{3} << 20);
  clipboard->set_shared_text(std::make_shared<const std::string>(large));
  Display* first = open_display();
  Display* second = open_display();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(eventually([&] { return clipboard_owner(first) != 0; }));
  const auto read = [](Display* d) { return x11::read_selection(d, "CLIPBOARD"); };
  std::future<x11::SelectionText> a = std::async(std::launch::async, read, first);
  std::future<x11::SelectionText> b = std::async(std::launch::async, read, second);
  // No glfwPollEvents here: the window's thread takes part in nothing.
  for (std::future<x11::SelectionText>* got : {&a, &b}) {
    const x11::SelectionText text = got->get();
    ASSERT_TRUE(std::holds_alternative<std::string>(text));
    EXPECT_TRUE(std::get<std::string>(text) == large) << "the large copy came back cut or changed";
  }

  clipboard->set_text("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93");  // "Grüße ✓"
  const std::optional<Answer> targets = ask(first, "TARGETS");
  ASSERT_TRUE(targets);
  std::vector<std::string> names;
  for (std::size_t at = 0; at + sizeof(long) <= targets->bytes.size(); at += sizeof(long)) {
    long atom = 0;
    std::memcpy(&atom, targets->bytes.data() + at, sizeof(long));
    char* name = XGetAtomName(first, static_cast<Atom>(atom));
    names.emplace_back(name ? name : "");
    if (name) XFree(name);
  }
  for (const char* wanted : {"UTF8_STRING", "STRING", "TARGETS"})
    EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
  const std::optional<Answer> latin1 = ask(first, "STRING");
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->type, XA_STRING);
  EXPECT_EQ(latin1->bytes, "Gr\xFC\xDF" "e ?");
  EXPECT_FALSE(ask(first, "image/png")) << "a target it doesn't offer is refused";
  XCloseDisplay(first);
  XCloseDisplay(second);
}

// A copy outlives the app where a clipboard manager runs: the clipboard's end hands the
// text, however long, to the manager before it goes.
TEST_F(X11ClipboardWorker, TheEndHandsTheCopyToAClipboardManager) {
  testing::ClipboardManager manager;
  const std::string large = outline(std::size_t{1} << 20);
  clipboard->set_shared_text(std::make_shared<const std::string>(large));
  clipboard.reset();
  const std::optional<std::string> kept = manager.kept();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == large);
}

// Another program asking for the copy faster than it is answered: MULTIPLE requests (the
// text and the list of targets at once) from a connection of its own, all naming one
// window, whose answers it counts. While it holds the server (a grab), the owner can
// answer nothing, so what the owner answers between two counts is known exactly.
class Flood {
 public:
  Flood() : d_(open_display()) {
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    multiple_ = XInternAtom(d_, "MULTIPLE", False);
    pairs_ = XInternAtom(d_, "PAIRS", False);
    const Atom pairs[] = {XInternAtom(d_, "UTF8_STRING", False), XInternAtom(d_, "FIRST", False),
                          XInternAtom(d_, "TARGETS", False), XInternAtom(d_, "SECOND", False)};
    XChangeProperty(d_, w_, pairs_, XInternAtom(d_, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs), 4);
    XSync(d_, False);
  }
  ~Flood() {
    if (d_) XCloseDisplay(d_);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  [[nodiscard]] bool ready() const { return d_ != nullptr; }
  [[nodiscard]] Window owner() const { return XGetSelectionOwner(d_, clipboard_); }
  void send(int requests) {
    for (int i = 0; i < requests; ++i) XConvertSelection(d_, clipboard_, multiple_, pairs_, w_, CurrentTime);
    XFlush(d_);
    sent_ += requests;
  }
  // The requests answered so far; after a round trip, so that every answer the server
  // has delivered is counted.
  int answered() {
    XSync(d_, False);
    XEvent e;
    while (XCheckTypedWindowEvent(d_, w_, SelectionNotify, &e)) ++answered_;
    return answered_;
  }
  [[nodiscard]] int sent() const { return sent_; }
  void hold_server() {
    XGrabServer(d_);
    XSync(d_, False);
  }
  void let_server_go() {
    XUngrabServer(d_);
    XFlush(d_);
  }
  // Floods until the owner is at least `behind` requests behind, and holds the server
  // then: the owner's worker is in the middle of its backlog, unable to answer more.
  bool hold_server_with_backlog(int behind) {
    for (int batch = 256; batch <= (1 << 16); batch *= 2) {
      send(batch);
      hold_server();
      if (sent() - answered() >= behind) return true;
      let_server_go();
    }
    return false;
  }

 private:
  Display* d_;
  Window w_ = 0;
  Atom clipboard_ = 0, multiple_ = 0, pairs_ = 0;
  int sent_ = 0, answered_ = 0;
};

// How far behind the flood the owner is when the server is held: enough that an owner
// which answers its whole backlog before a copy or an end answers far more than one.
constexpr int kBehind = 16;

// The UI thread's copy and its read of its own copy wait for nothing another program
// asks: with the owner's worker stuck in a backlog of a flood (the server held), both
// return having let none of the flood be answered, and the copy is what is read at once
// and what is served once the server goes on.
TEST(X11SelectionOwner, ACopyAndAReadOfItsOwnTextWaitForNoFlood) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  std::unique_ptr<x11::SelectionOwner> owner = x11::own_selection(std::getenv("DISPLAY"), "CLIPBOARD");
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->offer(std::make_shared<const std::string>("first copy")));
  Flood flood;
  ASSERT_TRUE(flood.ready());
  ASSERT_TRUE(eventually([&] { return flood.owner() == owner->window(); }));
  ASSERT_TRUE(flood.hold_server_with_backlog(kBehind)) << "the owner kept up with every flood";

  const int before = flood.answered();
  std::atomic<bool> returned{false};
  std::shared_ptr<const std::string> read;
  std::thread ui([&] {
    (void)owner->offer(std::make_shared<const std::string>("second copy"));
    read = owner->text();
    returned = true;
  });
  // The flood goes on while the UI thread copies and reads.
  const bool while_held = eventually([&] {
    flood.send(1);
    return returned.load();
  });
  const int at_return = flood.answered();
  flood.let_server_go();
  while (!returned) (void)flood.answered();  // an owner that waits for its backlog ends it here
  const int after_wait = flood.answered();
  ui.join();
  EXPECT_TRUE(while_held) << "the copy or the read waited for the flood's requests";
  EXPECT_LE((while_held ? at_return : after_wait) - before, 1)
      << "the flood's requests answered while the UI thread copied and read";
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "second copy");

  // Once the server goes on, the copy is what others get, flood or not.
  Display* other = open_display();
  ASSERT_NE(other, nullptr);
  flood.send(64);
  const std::optional<Answer> served = ask(other, "UTF8_STRING");
  XCloseDisplay(other);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, "second copy");
  EXPECT_FALSE(owner->offer_pending());
}

// A request naming a window that is gone (its requestor closed before the answer) ends
// nothing: the owner, with no window of the shell's watched, meets the error and goes on
// serving others. Xlib's default handler would end the process at the answer.
TEST(X11SelectionOwner, ARequestorGoneBeforeItsAnswerEndsNothing) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  std::unique_ptr<x11::SelectionOwner> owner = x11::own_selection(std::getenv("DISPLAY"), "CLIPBOARD");
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->offer(std::make_shared<const std::string>("still here")));
  Display* gone = open_display();
  ASSERT_NE(gone, nullptr);
  ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(gone, XInternAtom(gone, "CLIPBOARD", False)) == owner->window(); }));
  const Window requestor = XCreateSimpleWindow(gone, DefaultRootWindow(gone), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(gone, requestor);
  XEvent request{};
  request.xselectionrequest.type = SelectionRequest;
  request.xselectionrequest.owner = owner->window();
  request.xselectionrequest.requestor = requestor;
  request.xselectionrequest.selection = XInternAtom(gone, "CLIPBOARD", False);
  request.xselectionrequest.target = XInternAtom(gone, "UTF8_STRING", False);
  request.xselectionrequest.property = XInternAtom(gone, "VORNALITH_GONE", False);
  request.xselectionrequest.time = CurrentTime;
  ASSERT_NE(XSendEvent(gone, owner->window(), False, NoEventMask, &request), 0);
  XSync(gone, False);
  XCloseDisplay(gone);

  // Answered after the failed one: the owner's worker is past it.
  Display* other = open_display();
  ASSERT_NE(other, nullptr);
  const std::optional<Answer> served = ask(other, "UTF8_STRING");
  XCloseDisplay(other);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, "still here");
}

// Whether thread `tid` of this process sleeps in a wait (its state in /proc).
bool sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

// At the end, requests still waiting are dropped: the end answers at most the request at
// hand when it came, however long the backlog (no clipboard manager runs here, so nothing
// else is waited for).
TEST(X11SelectionOwner, TheEndDropsTheRequestsStillWaiting) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  std::unique_ptr<x11::SelectionOwner> owner = x11::own_selection(std::getenv("DISPLAY"), "CLIPBOARD");
  ASSERT_TRUE(owner);
  ASSERT_TRUE(owner->offer(std::make_shared<const std::string>("copy")));
  Flood flood;
  ASSERT_TRUE(flood.ready());
  ASSERT_TRUE(eventually([&] { return flood.owner() == owner->window(); }));
  ASSERT_TRUE(flood.hold_server_with_backlog(kBehind)) << "the owner kept up with every flood";

  std::atomic<pid_t> tid{0};
  std::atomic<bool> ended{false};
  std::thread ui([&] {
    tid = gettid();
    owner.reset();
    ended = true;
  });
  // The end has begun once the UI thread sleeps: it waits for the worker.
  ASSERT_TRUE(eventually([&] { return tid != 0 && (ended || sleeping(tid)); }));
  const int before = flood.answered();
  flood.let_server_go();
  while (!ended) (void)flood.answered();
  ui.join();
  // One answer may have been on its way to the server when it was held, and one request
  // at hand: no more.
  EXPECT_LE(flood.answered() - before, 2) << "the end answered the requests still waiting";
}

// Xlib's own handler ends the process on the BadWindow that follows; the shell's handlers
// record the window as gone and let the program go on.
TEST(X11Window, AWindowDestroyedByAnotherClientIsGoneAndTheProcessLivesOn) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the test run starts Xvfb and sets DISPLAY";
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* window = glfwCreateWindow(100, 80, "doomed", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  x11::watch(window);
  EXPECT_TRUE(x11::check_window());
  EXPECT_FALSE(x11::gone());

  Display* other = open_display();
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, glfwGetX11Window(window));
  XSync(other, False);
  XCloseDisplay(other);

  glfwSetWindowTitle(window, "still here?");  // a request on the vanished window
  EXPECT_FALSE(x11::check_window());
  EXPECT_TRUE(x11::gone());
  // Not destroyed here: that would ask the server again. GLFW goes at the process's end.
}

}  // namespace
}  // namespace vornalith::toolkit
