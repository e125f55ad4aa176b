// Ctrl+V on the canvas when the clipboard's owner is slow: the text goes, once it arrives,
// under the topic that was selected at the Ctrl+V (whatever is selected then), nowhere
// when that topic is gone, and a clipboard that can't be read whole is said in a toast,
// at once or late. Driven by the harness, whose clipboard holds its reads until the test
// ends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::topic;
using toolkit::input::Key;
using toolkit::input::Modifiers;

class SlowCanvasPaste : public EditorFrames {
 protected:
  void SetUp() override {
    h.settle();
    h.clipboard().hold = true;
    h.clipboard().value = "Late idea";
  }
  void ctrl_v_on(const char* text) {
    select(text);
    h.key(Key::V, Modifiers::cmd());
    h.settle();
  }
  void arrive() {
    h.clipboard().finish_reads();
    h.settle();
  }
  std::vector<std::string> toast_texts() const {
    std::vector<std::string> out;
    for (const Toast& t : editor.toasts()) out.push_back(t.text);
    return out;
  }
};

TEST_F(SlowCanvasPaste, TheTextGoesUnderTheTopicSelectedAtTheCtrlV) {
  const std::size_t before = map.children(topic(map, "Alpha")).size();
  ctrl_v_on("Alpha");
  EXPECT_EQ(map.children(topic(map, "Alpha")).size(), before);  // nothing yet
  select("Beta");
  arrive();
  const std::span<const NodeId> children = map.children(topic(map, "Alpha"));
  ASSERT_EQ(children.size(), before + 1);
  EXPECT_EQ(map.node(children.back())->text, "Late idea");
  EXPECT_EQ(editor.selection.primary, children.back());
  EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(SlowCanvasPaste, ATopicThatIsGoneTakesNothing) {
  ctrl_v_on("Two");
  const NodeId two = topic(map, "Two");
  map.remove(two);  // as an undo or a peer's change would take it
  editor.selection.primary.reset();
  const std::size_t topics = map.nodes.size();
  arrive();
  EXPECT_EQ(map.nodes.size(), topics);
}

TEST_F(SlowCanvasPaste, AClipboardThatCannotBeReadWholeIsSaid) {
  const std::string reason = "the clipboard holds more than 256 MB of text";
  h.clipboard().failure = reason;
  const std::size_t topics = map.nodes.size();
  ctrl_v_on("Alpha");
  EXPECT_TRUE(toast_texts().empty());
  arrive();
  EXPECT_EQ(toast_texts(), std::vector<std::string>{"Could not paste: " + reason + "."});
  EXPECT_EQ(map.nodes.size(), topics);

  // A read that fails at once says so at once.
  h.clipboard().hold = false;
  ctrl_v_on("Beta");
  EXPECT_EQ(toast_texts().size(), 2u);
  EXPECT_EQ(map.nodes.size(), topics);
}

}  // namespace
}  // namespace vornalith::editor
