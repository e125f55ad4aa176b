// Random sequences of what a user and the other participants do to a topic's text, run
// through the whole app frame: open the field (F2), type (ASCII, accented letters, CJK,
// emoji), paste into the field, BackSpace, Ctrl+Home and Ctrl+End, the field's undo and
// redo (Ctrl+Z, Ctrl+Shift+Z), commit (Return or Escape, which commits too), the canvas's
// undo and redo, a remote change of the topic's text (the hub's note, as the app handles
// it), a remote deletion and a local one. After every step nothing has thrown, and the
// field's text, the topic's text and the map's title agree with a small model of the
// field and of the undo history; then the save tick runs as the shell runs it with no
// input coming (a save only when the app wants one), and the record the store holds
// shows what the window shows. Short texts with several fixed seeds, and a root of
// megabytes with one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/store/store.hpp"
#include "app/toolkit/shell.hpp"
#include "core/diff.hpp"
#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

using toolkit::input::Key;
using toolkit::input::Modifiers;

// The texts of the topics the sequences touch, by id; a topic left out is deleted.
using Texts = std::map<NodeId, std::string>;

// The start of the code point before `at` (the texts hold no combining sequences, so a
// code point is a cluster).
std::size_t before(const std::string& text, std::size_t at) {
  do --at;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  return at;
}

std::string trimmed(const std::string& text) {
  const std::size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// What the text field does with the keys of the sequences: one undo step per run of
// typing or of deleting, a new one for a deleted selection; a caret move ends a run.
struct FieldModel {
  enum Run { kNone, kTyping, kDeleting, kOther };
  struct Step {
    std::string text;
    std::size_t caret, anchor;
  };
  NodeId node;
  std::string text, old_text;
  std::size_t caret = 0, anchor = 0;
  std::vector<Step> undo, redo;
  Run last = kNone;

  void open(Run kind) {
    if (kind == kOther || kind != last || undo.empty()) {
      undo.push_back({text, caret, anchor});
      if (undo.size() > 100) undo.erase(undo.begin());
      redo.clear();
    }
    last = kind;
  }
  void type(const std::string& typed, Run kind = kTyping) {
    const std::size_t b = std::min(caret, anchor), e = std::max(caret, anchor);
    open(kind);
    text.replace(b, e - b, typed);
    caret = anchor = b + typed.size();
  }
  // A paste is a step of its own.
  void paste(const std::string& pasted) { type(pasted, kOther); }
  // Another participant gave the topic `base`: the field's undo starts over from it.
  void restart_from(const std::string& base) {
    undo.clear();
    redo.clear();
    if (base != text) undo.push_back({base, base.size(), base.size()});
    last = kNone;
  }
  void backspace() {
    const std::size_t b = std::min(caret, anchor), e = std::max(caret, anchor);
    if (b != e) {
      open(kOther);
      text.erase(b, e - b);
      caret = anchor = b;
    } else if (caret > 0) {
      open(kDeleting);
      const std::size_t from = before(text, caret);
      text.erase(from, caret - from);
      caret = anchor = from;
    }
  }
  void move(std::size_t to) {
    caret = anchor = to;
    last = kNone;
  }
  void restore(std::vector<Step>& from, std::vector<Step>& to) {
    if (from.empty()) return;
    to.push_back({text, caret, anchor});
    text = from.back().text;
    caret = from.back().caret;
    anchor = from.back().anchor;
    from.pop_back();
    last = kNone;
  }
};

// The undo history of whole states, as far as the touched topics go.
struct Model {
  Texts texts;  // the topics' own texts (an edit's typed text is the field's)
  std::vector<Texts> undo, redo;
  std::optional<FieldModel> field;

  void record(const Texts& state) {
    if (!undo.empty() && undo.back() == state) return;
    undo.push_back(state);
    redo.clear();
  }
  // What the topic shows: the field's text while it is edited.
  std::optional<std::string> shown(NodeId id) const {
    if (field && field->node == id) return field->text;
    const auto it = texts.find(id);
    return it == texts.end() ? std::nullopt : std::optional(it->second);
  }
};

class TopicTextUndo : public AppFixture {
 protected:
  static constexpr std::uint64_t kMap = 1;

  MindMap& map() {
    for (MindMap& m : app->library.maps)
      if (m.id == kMap) return m;
    ADD_FAILURE() << "the map is gone";
    return app->library.maps.front();
  }
  editor::Editor& editor() { return *app->screen.editor; }

  // Opens the Welcome map with its root holding `root_text` and its first child `child_text`.
  void open(const std::string& root_text, const std::string& child_text) {
    start();
    frame();
    MindMap& m = map();
    root = m.root;
    child = m.children(root).front();
    m.node_mut(root)->text = m.title = root_text;
    m.node_mut(child)->text = child_text;
    // The app stamps every edit with the (frozen) clock: so does the opened map, so that
    // states equal by their texts are equal maps, as the history compares them.
    m.modified = now;
    app->open(kMap);
    settle();
    // The texts were put in behind the app's back: stored once, so that the store starts
    // out showing what the window shows.
    save();
    model.texts = {{root, root_text}, {child, child_text}};
  }

  void settle() { harness->settle(12); }
  void key(Key k, Modifiers mods = {}) {
    harness->key(k, mods);
    settle();
  }

  // A remote participant's change, as the hub hands it over: the merged map is put into
  // the library, then the app gets the note with the patch.
  void remote(const std::function<void(MindMap&)>& change) {
    MindMap& m = map();
    MindMap merged = m;
    change(merged);
    const Patch patch = diff::diff(m, merged);
    m = std::move(merged);
    std::vector<collab::Note> notes;
    notes.emplace_back(collab::Note::RemoteChange{patch, std::nullopt, kMap});
    app->handle_notes(harness->ctx(), std::move(notes));
    settle();
  }

  // The field, the topics, the title and the stored record agree with the model.
  void check(const std::string& step) {
    SCOPED_TRACE(step);
    const auto& editing = editor().interaction.editing;
    ASSERT_EQ(editing.has_value(), model.field.has_value());
    if (editing) {
      ASSERT_EQ(editing->node, model.field->node);
      ASSERT_TRUE(editing->text == model.field->text) << "field: " << editing->text.substr(0, 80);
    }
    const auto agree = [&](const MindMap& m, const char* what) {
      for (const NodeId id : {root, child}) {
        const Node* node = m.node(id);
        const std::optional<std::string> want = model.shown(id);
        ASSERT_EQ(node != nullptr, want.has_value()) << what << " topic " << id.value;
        if (node) {
          ASSERT_TRUE(node->text == *want) << what << " topic " << id.value << ": " << node->text.substr(0, 80);
        }
      }
      ASSERT_TRUE(m.title == *model.shown(root)) << what << " title";
    };
    agree(map(), "live");
    ASSERT_EQ(editor().history().undo_stack.size(), model.undo.size());
    ASSERT_EQ(editor().history().redo_stack.size(), model.redo.size());
    // The save tick of a shell that waits for input: it wakes for a save only when the app
    // wants one, so a change the app did not mark stays off the disk for as long as no
    // input comes (a crash then loses it).
    if (app->save_wanted() != toolkit::shell::SaveWanted::No) save();
    const std::optional<store::Bytes> bytes = app->store.get("map/" + std::to_string(kMap));
    ASSERT_TRUE(bytes);
    const std::optional<MindMap> stored = store::read_map(app->store, *bytes);
    ASSERT_TRUE(stored);
    agree(*stored, "stored");
  }

  // Another participant gives the topic a new text: of the shown text's length (which
  // may land in the same buffer) or another.
  std::string remote_text(std::mt19937& random, NodeId id, bool huge) {
    const std::string shown = *model.shown(id);
    std::string text;
    if (huge && id == root) {
      text = model.texts.at(root) + " remote";
    } else if (random() % 2 == 0) {
      std::size_t cut = shown.size() > 3 ? shown.size() - 3 : 0;
      while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
      text = shown.substr(0, cut) + std::string(shown.size() - cut, 'R');
    } else {
      text = "Remote " + std::to_string(random() % 100) + " \u00e9";
    }
    if (text == shown) return "no remote change";
    remote([&](MindMap& m) {
      m.node_mut(id)->text = text;
      if (id == m.root) m.title = text;
    });
    model.texts[id] = text;
    for (std::vector<Texts>* stack : {&model.undo, &model.redo})
      for (Texts& state : *stack)
        if (state.contains(id)) state[id] = text;
    // The text others gave the topic is the one from before the edit under way, and the
    // furthest back the field's undo goes.
    if (model.field && model.field->node == id) {
      model.field->old_text = text;
      model.field->restart_from(text);
    }
    return "remote text of the " + std::string(id == root ? "root" : "child");
  }

  std::string remote_deletion() {
    if (!model.texts.contains(child)) return "no remote deletion";
    remote([&](MindMap& m) { m.remove(child); });
    model.texts.erase(child);
    for (std::vector<Texts>* stack : {&model.undo, &model.redo})
      for (Texts& state : *stack) state.erase(child);
    // An edit of the deleted topic ends without a commit.
    if (model.field && model.field->node == child) model.field.reset();
    return "remote deletion of the child";
  }

  // One random step of what may be done now; returns what it did.
  std::string step(std::mt19937& random, bool huge) {
    static const std::vector<std::string> kPieces = {"a", "xy", " ", "Zz 9", "\u00e9", "\u4e2d", "\U0001F44B", " \U0001F680!"};
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const auto some_topic = [&] { return model.texts.contains(child) && pick(2) == 0 ? child : root; };
    if (model.field) {
      FieldModel& f = *model.field;
      switch (pick(13)) {
        case 0: case 1: case 2: {
          const std::string& piece = kPieces[pick(kPieces.size())];
          harness->type(piece);
          settle();
          f.type(piece);
          return "type \"" + piece + "\"";
        }
        case 12: {
          const std::string& piece = kPieces[pick(kPieces.size())];
          harness->paste(piece);
          settle();
          f.paste(piece);
          return "paste \"" + piece + "\"";
        }
        case 3:
          key(Key::Backspace);
          f.backspace();
          return "BackSpace";
        case 4: {
          const bool home = pick(2) == 0;
          key(home ? Key::Home : Key::End, Modifiers::cmd());
          f.move(home ? 0 : f.text.size());
          return home ? "Ctrl+Home" : "Ctrl+End";
        }
        case 5: case 6:
          key(Key::Z, Modifiers::cmd());
          f.restore(f.undo, f.redo);
          return "field Ctrl+Z";
        case 7:
          key(Key::Z, Modifiers::cmd_shift());
          f.restore(f.redo, f.undo);
          return "field Ctrl+Shift+Z";
        case 8:
          return remote_text(random, some_topic(), huge);
        case 9:
          // Rare: the child never comes back from a remote deletion.
          return pick(4) == 0 ? remote_deletion() : "no remote deletion";
        default: {
          const bool escape = pick(2) == 0;
          key(escape ? Key::Escape : Key::Enter);
          const std::string text = trimmed(f.text);
          if (model.texts.contains(f.node) && !text.empty() && text != f.old_text) {
            Texts before = model.texts;
            before[f.node] = f.old_text;
            model.record(before);
            model.texts[f.node] = text;
          }
          model.field.reset();
          return escape ? "Escape" : "Return";
        }
      }
    }
    switch (pick(9)) {
      case 0: case 1: case 2: {
        const NodeId id = some_topic();
        editor().selection.primary = id;
        editor().selection.extra.clear();
        key(Key::F2);
        FieldModel f;
        f.node = id;
        f.text = f.old_text = model.texts.at(id);
        f.caret = f.text.size();
        model.field = std::move(f);
        return id == root ? "F2 on the root" : "F2 on the child";
      }
      case 3:
        key(Key::Z, Modifiers::cmd());
        if (!model.undo.empty()) {
          model.redo.push_back(model.texts);
          model.texts = model.undo.back();
          model.undo.pop_back();
        }
        return "canvas Ctrl+Z";
      case 4:
        key(Key::Z, Modifiers::cmd_shift());
        if (!model.redo.empty()) {
          model.undo.push_back(model.texts);
          model.texts = model.redo.back();
          model.redo.pop_back();
        }
        return "canvas Ctrl+Shift+Z";
      case 5:
        return remote_text(random, some_topic(), huge);
      case 6:
        return pick(4) == 0 ? remote_deletion() : "no remote deletion";
      default:
        if (!model.texts.contains(child)) return "no local deletion";
        editor().selection.primary = child;
        editor().selection.extra.clear();
        key(Key::Delete);
        model.record(model.texts);
        model.texts.erase(child);
        return "Delete on the child";
    }
  }

  void run(std::uint32_t seed, int steps, bool huge) {
    std::mt19937 random(seed);
    std::vector<std::string> done;
    for (int i = 0; i < steps && !HasFatalFailure(); ++i) {
      std::string what;
      ASSERT_NO_THROW(what = step(random, huge));
      done.push_back(what);
      std::string trace = "seed " + std::to_string(seed) + ", steps:";
      for (const std::string& d : done) trace += "\n  " + d;
      check(trace);
    }
  }

  NodeId root, child;
  Model model;
};

TEST_F(TopicTextUndo, RandomSequencesOnShortTexts) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    open("Welcome to Vornalith \U0001F44B", "Caf\u00e9 \u4e2d");
    run(seed, 120, false);
    stop();
    model = {};
    if (HasFatalFailure()) return;
  }
}

TEST_F(TopicTextUndo, RandomSequencesOnAMultiMegabyteRoot) {
  std::string huge;
  for (int k = 0; huge.size() < 2'000'000; ++k) huge += "w" + std::to_string(k) + (k % 9 == 0 ? " \u00e9\U0001F44B " : " ");
  huge += "end";
  open(huge, "Short");
  run(7, 30, true);
}

}  // namespace
}  // namespace vornalith::testing_app
