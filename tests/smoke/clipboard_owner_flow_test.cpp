// Pastes from clipboard owners that are slow or lie, in the real executable: an owner on a
// connection of the test's own that trickles its text one byte at a time without end, or
// announces 0xffffffff bytes. While such an owner runs the window goes on answering (a
// click closes the import dialog, Escape reaches the app); Escape gives the paste up and
// closes nothing else; a paste whose text arrives late lands where it was meant to (the
// import field, the topic selected at the Ctrl+V), and keys typed on the canvas after its
// Ctrl+V wait for it; and the
// editor says why a clipboard could not be read whole, on the canvas and in a topic's
// text field. The owner sees the app's reader
// give up: the window the app's worker reads through is destroyed.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "core/model.hpp"
// Last: it brings Xlib, whose macros (None, Status, Bool) clash with ordinary names.
#include "one_window.hpp"

namespace vornalith {
namespace {

using namespace std::chrono_literals;
using smoke::eventually;

// Owns the CLIPBOARD selection on a connection of its own, served by a thread of its own.
// Every request is answered as a transfer in pieces: a trickling owner sends one byte a
// while after each piece was taken (line breaks before the text), until `finish` lets it
// send the rest and the empty piece that ends the transfer; a lying one announces
// 0xffffffff bytes.
class SlowOwner {
 public:
  enum class Kind { Trickle, AllOnes };

  SlowOwner(std::string text, Kind kind) : text_(std::string(kPadding, '\n') + text), kind_(kind) {
    std::promise<bool> ready;
    std::future<bool> owned = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable { serve(ready); });
    owns_ = owned.get();
  }
  ~SlowOwner() {
    stop_ = true;
    thread_.join();
  }
  SlowOwner(const SlowOwner&) = delete;
  SlowOwner& operator=(const SlowOwner&) = delete;

  bool owns() const { return owns_; }
  // Requests the app made, and the bytes handed over to the latest one.
  int requests() const { return requests_; }
  std::size_t bytes_sent() const { return sent_; }
  // Whether the window of the latest request is gone: its reader gave up (or finished).
  bool reader_gone() const { return reader_gone_; }
  // Hands the rest of the text over at the next piece, then ends the transfer.
  void finish() { finish_ = true; }

 private:
  void serve(std::promise<bool>& ready) {
    Display* d = nullptr;
    for (int attempt = 0; attempt < 100 && !d; ++attempt) {
      d = XOpenDisplay(nullptr);
      if (!d) std::this_thread::sleep_for(100ms);
    }
    if (!d) {
      ready.set_value(false);
      return;
    }
    XSetErrorHandler(smoke_ignore_error);  // the reader's window may vanish under a reply
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    ready.set_value(XGetSelectionOwner(d, clipboard) == w);
    Window requestor = 0;
    Atom property = 0;
    bool sending = false;
    constexpr auto kNever = std::chrono::steady_clock::time_point::max();
    auto next_piece = kNever;
    while (!stop_) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      if (XPending(d) == 0) (void)poll(&fd, 1, 20);
      if (std::chrono::steady_clock::now() >= next_piece) {
        next_piece = kNever;
        std::string piece;
        if (finish_) {
          piece = sent_ < text_.size() ? text_.substr(sent_) : std::string();
          if (piece.empty()) sending = false;
        } else {
          piece = text_.substr(std::min<std::size_t>(sent_, kPadding - 1), 1);
        }
        sent_ += piece.size();
        XChangeProperty(d, requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        XFlush(d);
      }
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
          const XSelectionRequestEvent& r = e.xselectionrequest;
          XEvent reply{};
          reply.xselection = {SelectionNotify, 0, True, d, r.requestor, r.selection, r.target, 0, r.time};
          if (r.target == utf8) {
            ++requests_;
            requestor = r.requestor;
            property = r.property;
            sent_ = 0;
            reader_gone_ = false;
            sending = true;
            next_piece = kNever;
            XSelectInput(d, requestor, PropertyChangeMask | StructureNotifyMask);
            const long announced = kind_ == Kind::AllOnes ? 0xffffffffL : static_cast<long>(text_.size());
            XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&announced), 1);
            reply.xselection.property = r.property;
          }
          XSendEvent(d, r.requestor, False, 0, &reply);
          XFlush(d);
        }
        if (e.type == DestroyNotify && e.xdestroywindow.window == requestor) {
          reader_gone_ = true;
          sending = false;
          next_piece = kNever;
        }
        if (e.type == PropertyNotify && sending && e.xproperty.window == requestor && e.xproperty.atom == property &&
            e.xproperty.state == PropertyDelete && kind_ == Kind::Trickle)
          next_piece = std::chrono::steady_clock::now() + 300ms;
      }
    }
    XCloseDisplay(d);
  }

  static int smoke_ignore_error(Display*, XErrorEvent*) { return 0; }

  // The text goes after this many line breaks, which a trickle hands over one by one (an
  // hour's worth) and every reader of a pasted outline skips.
  static constexpr std::size_t kPadding = 12000;

  std::string text_;
  Kind kind_;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finish_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::size_t> sent_{0};
  std::atomic<bool> reader_gone_{false};
  std::thread thread_;
};

using ClipboardOwnerFlow = smoke::OneWindowTest;

TEST_F(ClipboardOwnerFlow, ATrickleHoldsNoFrameEscapeGivesItUpAndAWholeTextLands) {
  ASSERT_TRUE(start()) << "no window";
  SlowOwner owner("# Trickled\n\n- One\n- Two\n", SlowOwner::Kind::Trickle);
  ASSERT_TRUE(owner.owns());
  const auto paste_under_way = [&](int request) {
    return eventually(30s, [&] { return owner.requests() == request && owner.bytes_sent() >= 2; });
  };

  // Pasted into the import field; while the owner trickles, Cancel closes the dialog, and
  // with the field gone the app's reader gives up.
  ASSERT_TRUE(app.click_until("Import…", [&] { return app.shows("Outline or JSON to import"); }));
  ASSERT_TRUE(app.click("Outline or JSON to import"));
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  ASSERT_TRUE(paste_under_way(1)) << "the app did not start reading";
  ASSERT_TRUE(app.click("Cancel"));
  EXPECT_TRUE(app.goes("Import a map", 30s)) << "the window did not answer while the owner trickled";
  EXPECT_TRUE(eventually(30s, [&] { return owner.reader_gone(); })) << "the paste went on after its field was gone";

  // Escape gives the paste up and closes nothing else; the next Escape closes the dialog.
  ASSERT_TRUE(app.click_until("Import…", [&] { return app.shows("Outline or JSON to import"); }));
  ASSERT_TRUE(app.click("Outline or JSON to import"));
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  ASSERT_TRUE(paste_under_way(2)) << "the app did not start reading";
  ASSERT_TRUE(app.keys({"Escape"}));
  EXPECT_TRUE(eventually(30s, [&] { return owner.reader_gone(); })) << "Escape did not give the paste up";
  EXPECT_TRUE(app.shows("Import a map")) << "the Escape that gave the paste up also closed the dialog";
  app.keep_picture("clipboard-owner-flow-trickling.png");
  ASSERT_TRUE(app.keys({"Escape"}));
  EXPECT_TRUE(app.goes("Import a map", 30s));

  // Once the owner hands the rest over, the whole text lands in the field and imports.
  ASSERT_TRUE(app.click_until("Import…", [&] { return app.shows("Outline or JSON to import"); }));
  ASSERT_TRUE(app.click("Outline or JSON to import"));
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  ASSERT_TRUE(paste_under_way(3)) << "the app did not start reading";
  owner.finish();
  ASSERT_TRUE(eventually(30s, [&] { return owner.reader_gone(); })) << "the transfer did not end";
  ASSERT_TRUE(app.click_until("Import", [&] { return app.shows("Topic: Trickled"); }, 30s))
      << "the pasted outline did not arrive whole: " << app.names();
  ASSERT_TRUE(app.close());
  const std::optional<MindMap> map = stored_map("Trickled");
  ASSERT_TRUE(map) << "the imported map is not in the store";
  EXPECT_EQ(map->nodes.size(), 3u);
}

TEST_F(ClipboardOwnerFlow, ALatePasteGoesUnderTheTopicSelectedAtTheCtrlVAndTheKeysAfterItWait) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  SlowOwner owner("Pasted late", SlowOwner::Kind::Trickle);
  ASSERT_TRUE(owner.owns());
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  ASSERT_TRUE(eventually(30s, [&] { return owner.requests() == 1 && owner.bytes_sent() >= 2; }))
      << "the app did not start reading";
  // The window paints on while the owner trickles, and the keys typed after the Ctrl+V
  // wait for the paste, as they would after a paste at once: a child of the pasted topic
  // is typed once it is there.
  ASSERT_TRUE(app.keys({"Tab"}));
  ASSERT_TRUE(app.type("Typed meanwhile"));
  ASSERT_TRUE(app.keys({"Return"}));
  EXPECT_FALSE(app.shows("Topic text"));
  EXPECT_FALSE(owner.reader_gone());

  owner.finish();
  ASSERT_TRUE(eventually(30s, [&] { return app.shows("Topic: Pasted late"); })) << app.names();
  ASSERT_TRUE(eventually(30s, [&] { return app.shows("Topic: Typed meanwhile") && !app.shows("Topic text"); }))
      << "the typed topic did not show\n" << app.names();
  ASSERT_TRUE(app.close());
  const std::optional<MindMap> map = stored_map("Project plan");
  ASSERT_TRUE(map);
  std::optional<NodeId> goals, pasted, pasted_parent, typed_parent;
  for (const auto& [id, node] : map->nodes) {
    if (node.text == "Goals") goals = id;
    if (node.text == "Pasted late") {
      pasted = id;
      pasted_parent = node.parent;
    }
    if (node.text == "Typed meanwhile") typed_parent = node.parent;
  }
  ASSERT_TRUE(goals && pasted && pasted_parent && typed_parent);
  EXPECT_EQ(*pasted_parent, *goals);
  EXPECT_EQ(*typed_parent, *pasted);
}

TEST_F(ClipboardOwnerFlow, TheEditorSaysWhyAClipboardCouldNotBeReadWhole) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  SlowOwner owner("# Never", SlowOwner::Kind::AllOnes);
  ASSERT_TRUE(owner.owns());
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  EXPECT_TRUE(app.comes("Could not paste: the clipboard holds more than 256 MB of text.", 30s)) << app.names();
  app.keep_picture("clipboard-owner-flow-refused.png");
}

TEST_F(ClipboardOwnerFlow, ATopicsTextFieldSaysWhyAClipboardCouldNotBeReadWhole) {
  ASSERT_TRUE(start_on_map("Project plan", "Topic: Goals"));
  SlowOwner owner("# Never", SlowOwner::Kind::AllOnes);
  ASSERT_TRUE(owner.owns());
  ASSERT_TRUE(app.click("Topic: Goals")) << "Topic: Goals did not settle";
  ASSERT_TRUE(app.keys({"F2"}));
  ASSERT_TRUE(eventually(30s, [&] { return app.shows("Topic text"); })) << "F2 opened no inline field";
  ASSERT_TRUE(app.keys({"ctrl+v"}));
  EXPECT_TRUE(app.comes("Could not paste: the clipboard holds more than 256 MB of text.", 30s)) << app.names();
  EXPECT_TRUE(app.shows("Topic text")) << "the edit ended";
  app.keep_picture("clipboard-owner-flow-refused-in-field.png");
  ASSERT_TRUE(app.keys({"Escape"}));
  ASSERT_TRUE(app.close());
  const std::optional<MindMap> map = stored_map("Project plan");
  ASSERT_TRUE(map);
  const bool kept = std::any_of(map->nodes.begin(), map->nodes.end(),
                                [](const auto& entry) { return entry.second.text == "Goals"; });
  EXPECT_TRUE(kept) << "the topic's text changed";
}

}  // namespace
}  // namespace vornalith
