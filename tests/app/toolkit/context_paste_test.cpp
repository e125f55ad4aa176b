// Pastes whose text arrives frames after their Ctrl+V (a slow clipboard owner): the frames
// go on, the text lands in the field it was aimed at (or where the frame code aimed it),
// Escape or a field that is gone gives the paste up, a later Ctrl+V replaces it, and a
// clipboard that can't be read whole is reported to the field it was meant for. Driven by
// the headless harness, whose clipboard holds its reads until the test ends them.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/context.hpp"
#include "app/toolkit/text_field.hpp"
#include "tests/support/harness.hpp"

namespace vornalith::toolkit {
namespace {

using input::ClipboardKind;
using input::Key;
using input::Modifiers;
using testing::Harness;

// Two single-line fields, "a" above "b", each fed from the context as the app's are; the
// frame code sees every clipboard event and every Escape left to it.
struct TwoFields {
  std::string a, b;
  bool draw_b = true;
  std::optional<std::string> failure_a, failure_b;
  std::vector<input::ClipboardEvent> events;
  std::vector<const char*> pasted_at;  // where each pasted text's bytes lay, as handed to the frame
  int escapes = 0;
  // Set: the frame code aims every started paste there, as the editor aims at a topic.
  std::optional<memory::Id> aim;

  void draw(Context& ctx) {
    testing::RootWindow root;
    for (const input::ClipboardEvent& e : ctx.input().clipboard) {
      events.push_back(e);
      if (e.kind == ClipboardKind::Paste) pasted_at.push_back(e.text.data());
      if (e.kind == ClipboardKind::PasteStarted && aim) ctx.aim_paste(*aim);
    }
    if (ctx.consume_key({}, Key::Escape)) ++escapes;
    field(ctx, "a", a, {20, 20}, failure_a);
    if (draw_b) field(ctx, "b", b, {20, 80}, failure_b);
  }

  static void field(Context& ctx, const char* id, std::string& text, ImVec2 at, std::optional<std::string>& failure) {
    text::FieldInput input = ctx.field_input();
    text::FieldStyle style;
    style.width = 300;
    style.position = at;
    const text::FieldResult r = text::text_field(ctx.text(), input, ImGui::GetID(id), text, style);
    if (r.paste_failure) failure = r.paste_failure;
  }
};

class SlowFieldPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    h.settle();
    h.clipboard().hold = true;
    h.clipboard().value = "pasted";
  }
  void paste() {
    h.key(Key::V, Modifiers::cmd());
    h.settle();
  }
  // A frame of its own for `text` typed, as a person who goes on while the paste is read.
  void type(std::string_view text) {
    h.type(text);
    h.settle();
  }
  bool any(ClipboardKind kind) const {
    for (const auto& e : fields.events)
      if (e.kind == kind) return true;
    return false;
  }

  TwoFields fields;
  Harness h{[this](Context& ctx) { fields.draw(ctx); }};
};

TEST_F(SlowFieldPaste, TheWindowGoesOnAndTheTextLandsInTheFieldItWasMeantFor) {
  h.click_at({40, 30});
  paste();
  EXPECT_TRUE(h.ctx().paste_under_way());
  EXPECT_TRUE(any(ClipboardKind::PasteStarted));
  EXPECT_EQ(fields.a, "");

  // The user goes on: types into "a", then moves to "b" and types there.
  type("x");
  h.click_at({40, 90});
  type("y");
  EXPECT_EQ(fields.a, "x");
  EXPECT_EQ(fields.b, "y");
  ASSERT_EQ(h.clipboard().reads_under_way(), 1u);

  h.clipboard().finish_reads();
  h.settle();
  EXPECT_EQ(fields.a, "xpasted");  // where the caret of "a" stood
  EXPECT_EQ(fields.b, "y");
  EXPECT_FALSE(h.ctx().paste_under_way());
}

// The text that arrives late reaches the frame code in the buffer it was read into: it is
// handed over, not copied on the UI thread, where a paste of megabytes would cost a copy
// of its size in the frame it lands in.
TEST_F(SlowFieldPaste, ALateTextIsHandedOverNotCopied) {
  h.click_at({40, 30});
  paste();
  ASSERT_EQ(h.clipboard().reads_under_way(), 1u);
  std::string text(4096, 'x');
  const char* const read_into = text.data();
  h.clipboard().reads.back()->finish(std::move(text));
  h.settle();
  ASSERT_EQ(fields.pasted_at.size(), 1u);
  EXPECT_EQ(fields.pasted_at[0], read_into);
  EXPECT_EQ(fields.a.size(), 4096u);
}

TEST_F(SlowFieldPaste, EscapeGivesThePasteUpAndGoesNoFurther) {
  h.click_at({40, 30});
  paste();
  h.key(Key::Escape);
  h.settle();
  EXPECT_FALSE(h.ctx().paste_under_way());
  EXPECT_EQ(h.clipboard().reads_under_way(), 0u);  // the read was cancelled
  EXPECT_EQ(fields.escapes, 0);
  h.clipboard().finish_reads();
  h.settle();
  EXPECT_EQ(fields.a, "");

  // With nothing under way, Escape is the frame's again.
  h.key(Key::Escape);
  h.settle();
  EXPECT_EQ(fields.escapes, 1);
}

TEST_F(SlowFieldPaste, AFieldThatIsGoneTakesNothing) {
  h.click_at({40, 90});
  paste();
  fields.draw_b = false;
  h.ctx().request_repaint();
  h.settle();
  EXPECT_FALSE(h.ctx().paste_under_way());
  EXPECT_EQ(h.clipboard().reads_under_way(), 0u);
  fields.draw_b = true;
  h.clipboard().finish_reads();
  h.settle();
  EXPECT_EQ(fields.a, "");
  EXPECT_EQ(fields.b, "");
}

TEST_F(SlowFieldPaste, NothingToPasteIntoGivesItUpAndTheFrameCodeMayAimIt) {
  paste();  // no field has the focus, no frame code aims it
  EXPECT_FALSE(h.ctx().paste_under_way());
  EXPECT_EQ(h.clipboard().reads_under_way(), 0u);

  const memory::Id topic = memory::Id::of("a topic");
  fields.aim = topic;
  paste();
  h.clipboard().finish_reads();
  h.settle();
  ASSERT_FALSE(fields.events.empty());
  const input::ClipboardEvent& last = fields.events.back();
  EXPECT_EQ(last.kind, ClipboardKind::Paste);
  EXPECT_EQ(last.text, "pasted");
  EXPECT_EQ(last.target, topic);
  EXPECT_EQ(fields.a + fields.b, "");  // a paste aimed elsewhere is no field's
}

TEST_F(SlowFieldPaste, ALaterPasteReplacesTheOneUnderWay) {
  h.click_at({40, 30});
  paste();
  h.click_at({40, 90});
  paste();
  ASSERT_EQ(h.clipboard().reads.size(), 2u);
  EXPECT_TRUE(h.clipboard().reads[0]->cancelled());
  h.clipboard().finish_reads();
  h.settle();
  EXPECT_EQ(fields.a, "");
  EXPECT_EQ(fields.b, "pasted");
}

TEST_F(SlowFieldPaste, AClipboardThatCannotBeReadWholeIsReportedToItsField) {
  const std::string reason = "the program that holds the clipboard stopped answering";
  h.clipboard().failure = reason;
  h.click_at({40, 30});
  paste();
  h.click_at({40, 90});
  h.clipboard().finish_reads();
  h.settle();
  EXPECT_EQ(fields.failure_a, reason);
  EXPECT_EQ(fields.failure_b, std::nullopt);
  EXPECT_EQ(fields.a, "");

  // One that fails at once goes to the focused field in the frame of its Ctrl+V.
  h.clipboard().hold = false;
  paste();
  EXPECT_EQ(fields.failure_b, reason);
}

}  // namespace
}  // namespace vornalith::toolkit
