// Every way out of the open editor against every change under way: each way listed in
// `kWaysOut` (and a case of it for each way it is reached) is taken while a change of the
// map is held on its worker: a large paste, a large branch deleted, Sort A-Z of many
// children, Copy as text and Cut of a large branch, a file brought in. The worker is let
// go only after the way out was asked, and ends between frames, so that what it made is
// taken either by a frame or by the way out itself. In every pair nothing of the change is
// lost (the map holds it, the clipboard the copied text) and the store holds the map as the
// editor last showed it. A way out added to `WayOut` without a case here fails the table.
// Also: a cut that finished between frames reaches the clipboard when the exit itself
// takes it (a window gone from under the app leaves no frame to take it in).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/actions.hpp"
#include "app/editor/branch_jobs.hpp"
#include "app/platform/import.hpp"
#include "core/library.hpp"
#include "tests/app/app/fixture.hpp"
#include "tests/app/editor/gate.hpp"

namespace vornalith::testing_app {
namespace {

using editor::testing::Gate;

constexpr std::size_t kChildren = editor::kBranchAtOnceTopics + 100;

// "Big": "One" with more children than a frame handles, named so that Sort A-Z reverses
// them, and "Two", a leaf.
MindMap big_map(std::uint64_t id, UnixSeconds now) {
  MindMap map = MindMap::create(id, "Big", now);
  const NodeId one = *map.insert_child(map.root, std::nullopt, "One");
  (void)map.insert_child(map.root, std::nullopt, "Two");
  for (std::size_t i = kChildren; i-- > 0;) {
    std::string digits = std::to_string(i);
    (void)map.insert_child(one, std::nullopt, "item " + std::string(6 - digits.size(), '0') + digits);
  }
  return map;
}

std::optional<NodeId> find_topic(const MindMap& map, std::string_view text) {
  for (const NodeId id : map.children(map.root))
    if (map.node(id) && map.node(id)->text == text) return id;
  return std::nullopt;
}

// The changes under way. `start` starts one, held at the gate; `kept` says whether the map
// (and the clipboard) hold all of it.
struct Change {
  const char* name;
  std::function<void()> start;
  std::function<void(const MindMap&)> kept;
};

// A way out: `ask` asks for it, `taken` says it was taken.
struct Way {
  WayOut way;
  const char* name;
  std::function<void()> ask;
  std::function<bool()> taken;
};

class WaysOut : public AppFixture {
 protected:
  void SetUp() override {
    configure = [this](AppOptions& options) {
      // A cloud that is never reached: every endpoint a closed local port.
      cloud::Endpoints closed;
      closed.identity = closed.token = closed.database = closed.firestore = closed.storage = "http://127.0.0.1:9";
      options.cloud.endpoints = closed;
      options.cloud.restore_session = false;
      // What each editor frame showed, after its edits.
      options.editor_frame = [this, inner = std::move(options.editor_frame)](
                                 editor::Editor& e, toolkit::Context& c, const toolkit::Rect& region, MindMap& map,
                                 const Palette& palette, bool saved, bool grid, store::VersionBook* versions,
                                 collab::Collab* hub) {
        editor::FrameResult result = inner(e, c, region, map, palette, saved, grid, versions, hub);
        if (map.id == big) shown = map;
        return result;
      };
    };
  }

  toolkit::Context& ctx() { return harness->ctx(); }
  editor::Editor& editor() { return *app->screen.editor; }
  MindMap& open() { return *app->open_map(); }
  NodeId one() { return *find_topic(open(), "One"); }
  NodeId two() { return *find_topic(open(), "Two"); }

  void sign_in(std::string uid) {
    cloud::Auth auth;
    auth.session.uid = std::move(uid);
    auth.session.email = "ada@example.com";
    auth.session.name = "Ada";
    auth.session.email_verified = true;
    auth.id_token = "token";
    auth.expires = 1e12;
    app->collab.cloud.auth = std::move(auth);
  }

  // A fresh app signed in as "u1", with the big map open and shown; the editor's workers
  // held at a new gate.
  void begin() {
    if (gate) gate->open();  // a worker a failed pair left held
    stop();
    fs::remove_all(data_dir());
    fs::remove_all(state_file().parent_path());
    shown.reset();
    start(false);
    sign_in("u1");
    frame();
    ASSERT_EQ(app->ns, Namespace::user("u1"));
    app->choose_welcome(ctx(), WelcomeChoice::StartWithExamples);
    big = app->library.take_id();
    app->library.maps.push_back(big_map(big, now));
    copied.clear();
    library::walk(app->library.maps.back(), *find_topic(app->library.maps.back(), "One"), 0, copied);
    app->mark_unsaved(ctx());
    app->open(big);
    ASSERT_TRUE(editor::testing::frames_until(*harness, [&] {
      return !editor().canvas().shows_earlier() && editor().canvas().layout().box(open().root) != nullptr;
    }));
    save();
    gate = std::make_shared<Gate>();
    editor().branch_jobs.make = [gate = gate](editor::BranchResult& out, std::span<const editor::BranchStep> steps,
                                              const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      editor::make_branch_steps(out, steps, cancelled);
    };
    editor().pastes.build = [gate = gate](std::string text, const std::atomic<bool>& cancelled) {
      gate->pass(cancelled);
      return editor::outline_fragment(std::move(text), cancelled);
    };
    harness->clipboard().writes.clear();
  }

  // Whether a worker of the editor is still running (not whether a frame took its result).
  bool worker_running() {
    if (!app->screen.editor) return false;
    const editor::Editor& e = editor();
    return (e.branch_jobs.under_way && !e.branch_jobs.under_way->job->ended()) ||
           (e.pastes.building && !e.pastes.building->job->ended()) || (e.inbox.busy() && !e.inbox.wait_idle({}));
  }
  // Lets the held worker go and waits, without a frame, until it has ended.
  void let_go() {
    gate->open();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (worker_running() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // The maps the store holds for "u1".
  std::optional<MindMap> stored(std::uint64_t id) {
    for (MindMap& m : store::load_maps(app->base.namespaced(Namespace::user("u1").prefix())))
      if (m.id == id) return std::move(m);
    return std::nullopt;
  }

  bool clipboard_got(const std::string& text) {
    const auto& writes = harness->clipboard().writes;
    return std::find(writes.begin(), writes.end(), text) != writes.end();
  }

  // An edit of the editor's own made in a frame, as a panel's command is.
  void command(std::function<void(editor::Editor&, editor::Edits&, MindMap&)> act) {
    frame([this, act](editor::Editor& e, MindMap& m) {
      editor::Edits edits = e.edits(m);
      act(e, edits, m);
      return editor::settle(std::nullopt, false, edits);
    });
  }

  std::vector<Change> changes() {
    return {
        {"a large paste",
         [this] {
           std::string outline = "Pasted\n";
           for (int i = 0; outline.size() <= editor::kPasteAtOnceBytes; ++i) outline += "- p" + std::to_string(i) + "\n";
           pasted_lines = static_cast<std::size_t>(std::count(outline.begin(), outline.end(), '\n')) - 1;
           editor().selection.primary = open().root;
           harness->paste(outline);
           frame();
         },
         [this](const MindMap& m) {
           const std::optional<NodeId> top = find_topic(m, "Pasted");
           ASSERT_TRUE(top) << "the paste is lost";
           EXPECT_EQ(m.children(*top).size(), pasted_lines);
         }},
        {"a large branch deleted",
         [this] {
           editor().selection.primary = one();
           harness->key(toolkit::input::Key::Delete);
           frame();
         },
         [](const MindMap& m) { EXPECT_FALSE(find_topic(m, "One")) << "the deletion is lost"; }},
        {"Sort A-Z of many children",
         [this] {
           editor().selection.primary = one();
           command([](editor::Editor& e, editor::Edits& edits, MindMap&) { e.sort(edits, false); });
         },
         [](const MindMap& m) {
           const std::optional<NodeId> top = find_topic(m, "One");
           ASSERT_TRUE(top);
           EXPECT_EQ(m.node(m.children(*top).front())->text, "item 000000") << "the sort is lost";
         }},
        {"Copy as text of a large branch",
         [this] {
           command([this](editor::Editor& e, editor::Edits& edits, MindMap&) {
             e.copy_as_text(ctx(), edits.live(), one(), "Copied as text");
           });
         },
         [this](const MindMap&) { EXPECT_TRUE(clipboard_got(copied)) << "the copied text never reached the clipboard"; }},
        {"Cut of a large branch",
         [this] {
           editor().selection.primary = one();
           harness->cut();
           frame();
         },
         [this](const MindMap& m) {
           EXPECT_FALSE(find_topic(m, "One")) << "the cut's deletion is lost";
           EXPECT_TRUE(clipboard_got(copied)) << "the cut text never reached the clipboard";
         }},
        {"a file brought in",
         [this] {
           editor().inbox.run([inbox = platform::Inbox(editor().inbox), gate = gate, target = two()] {
             const std::atomic<bool> never{false};
             gate->pass(never);
             inbox.push({target, platform::Incoming::File{"notes.txt", "text/plain", {'a', 'b'}}});
           });
         },
         [](const MindMap& m) {
           const std::optional<NodeId> two = find_topic(m, "Two");
           ASSERT_TRUE(two);
           const auto& files = m.node(*two)->attachments;
           EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const Attachment& a) { return a.name == "notes.txt"; }))
               << "the file is lost";
         }},
    };
  }

  // A frame of the editor whose result asks for `action` (a panel's button: the version
  // history's "Open as a copy", the share panel's "Sign out"), handed to the app as it is.
  void asks(editor::EditorAction action) {
    auto held = std::make_shared<editor::EditorAction>(std::move(action));
    frame([held](editor::Editor&, MindMap&) {
      editor::FrameResult result;
      result.action = std::move(*held);
      return result;
    });
  }

  // The close as the shell makes it: frames while input is under way, then the last save.
  void close_window() {
    while (app->input_under_way() || ctx().paste_under_way()) frame();
    app->save(*storage, true);
    storage->wait_idle();
  }

  std::vector<Way> ways() {
    const auto editor_on = [this](bool want_big) {
      return app->screen.editor && (app->screen.editor->map_id() == big) == want_big;
    };
    return {
        {WayOut::Close, "the close", [] {}, [this] { close_window(); return true; }},
        {WayOut::Back, "Back to all maps",
         [this] { ASSERT_TRUE(harness->click("Back to all maps")); },
         [this] { return !app->screen.editor; }},
        {WayOut::OpenMap, "another map opened by the hub",
         [this] {
           std::vector<collab::Note> notes;
           notes.emplace_back(collab::Note::OpenMap{1});
           app->handle_notes(ctx(), std::move(notes));
         },
         [=] { return editor_on(false); }},
        {WayOut::VersionCopy, "a version's copy opened",
         [this] { asks(editor::EditorAction::copy_as_new_map(*app->find_map(1))); },
         [=] { return editor_on(false); }},
        {WayOut::SignOut, "Sign out",
         [this] { asks(editor::EditorAction::SignOut); },
         [this] { return !app->collab.cloud.auth && app->ns == Namespace::none(); }},
        {WayOut::NamespaceSwitch, "a session that ended by itself",
         [this] { app->collab.cloud.sign_out(); },  // as a refused token refresh does
         [this] { return app->ns == Namespace::none(); }},
        {WayOut::NamespaceSwitch, "another user signed in",
         [this] { sign_in("u2"); },
         [this] { return app->ns == Namespace::user("u2"); }},
        {WayOut::MapGone, "the map gone from the library",
         [this] { std::erase_if(app->library.maps, [&](const MindMap& m) { return m.id == big; }); },
         [this] { return !app->screen.editor; }},
    };
  }

  std::shared_ptr<Gate> gate;
  std::optional<MindMap> shown;
  std::uint64_t big = 0;
  std::string copied;  // the text of "One"'s branch: what Copy as text and Cut copy
  std::size_t pasted_lines = 0;
};

TEST_F(WaysOut, EveryWayOutKeepsEveryChangeUnderWay) {
  const std::vector<Way> all = ways();
  for (const WayOut way : kWaysOut)
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Way& w) { return w.way == way; }))
        << "a way out of the editor without a case here: " << static_cast<int>(way);
  for (const Way& way : all) {
    for (const Change& change : changes()) {
      SCOPED_TRACE(std::string(way.name) + ", " + change.name);
      // One pair; a failed one goes on with the next.
      const auto pair = [&] {
        ASSERT_NO_FATAL_FAILURE(begin());
        ASSERT_NO_FATAL_FAILURE(change.start());
        ASSERT_TRUE(editor::testing::frames_until(*harness, [&] { return gate->reached(); }));
        const MindMap before = open();
        way.ask();
        if (way.way != WayOut::Close && way.way != WayOut::MapGone) {
          for (int i = 0; i < 3; ++i) frame();
          ASSERT_TRUE(app->screen.editor) << "the editor went with its change under way";
          EXPECT_EQ(open(), before) << "the change landed before its worker ended";
        }
        // The worker ends between two frames: a frame or the way out itself takes it.
        let_go();
        if (way.way == WayOut::Close) {
          way.taken();
        } else {
          ASSERT_TRUE(editor::testing::frames_until(*harness, way.taken)) << "the way out was never taken";
        }
        save();
        const std::optional<MindMap> kept = stored(big);
        if (way.way == WayOut::MapGone) {
          // Nothing is left to keep the change in: the map's record goes with it.
          EXPECT_FALSE(kept);
          return;
        }
        ASSERT_TRUE(kept);
        ASSERT_TRUE(shown);
        change.kept(*kept);
        MindMap last = *shown;
        last.modified = kept->modified;
        EXPECT_TRUE(*kept == last) << "the store differs from what the editor showed last";
      };
      pair();
    }
  }
}

// A cut whose worker ended between two frames, taken by the exit itself (a window gone
// from under the app paints no more frames): its text reaches the clipboard, whose owner
// hands it to a clipboard manager at the end, and the store holds the map without it.
TEST_F(WaysOut, ACutFinishedBetweenFramesReachesTheClipboardWhenTheExitTakesIt) {
  ASSERT_NO_FATAL_FAILURE(begin());
  editor().selection.primary = one();
  harness->cut();
  frame();
  ASSERT_TRUE(editor::testing::frames_until(*harness, [&] { return gate->reached(); }));
  let_go();
  app->save(*storage, true);
  storage->wait_idle();
  EXPECT_TRUE(clipboard_got(copied)) << "the cut text never reached the clipboard";
  const std::optional<MindMap> kept = stored(big);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(find_topic(*kept, "One"));
}

}  // namespace
}  // namespace vornalith::testing_app
