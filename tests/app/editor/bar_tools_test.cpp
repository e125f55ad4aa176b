// The topic tools of the context bar (emoji, attachments, link, comments, note) and the
// names and sizes of attached files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
#include "app/editor/files.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::topic;
using toolkit::input::Key;
using toolkit::input::Modifiers;

TEST(AttachedFiles, SizeTextSwitchesUnitsAtWholeKilobytesAndMegabytes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const std::vector<Case> cases{
      {0, "0 B"},           {1023, "1023 B"},         {1024, "1 KB"},
      {1048575, "1024 KB"}, {1572864, "1.5 MB"},      {25ull * 1024 * 1024, "25.0 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(files::size_text(c.bytes), c.text) << c.bytes;
}

class ShortName : public EditorFrames {
 protected:
  std::string shorten(std::string_view name, float width) {
    std::string out;
    h.set_ui([&](toolkit::Context& ctx) { out = files::short_name(ctx, name, format, width); });
    h.frame();
    return out;
  }
  float width_of(std::string_view text) {
    float w = 0;
    h.set_ui([&](toolkit::Context& ctx) { w = ctx.text().size_of(text, format).x; });
    h.frame();
    return w;
  }
  toolkit::text::TextFormat format;
};

TEST_F(ShortName, KeepsShortExtensionsAfterTheEllipsis) {
  format.size = 11.5f;
  EXPECT_EQ(shorten("plan.pdf", 200), "plan.pdf");

  const std::string pdf = shorten("quarterly report final version.pdf", 90);
  EXPECT_TRUE(pdf.starts_with("quar")) << pdf;
  EXPECT_TRUE(pdf.ends_with("….pdf")) << pdf;
  EXPECT_LE(width_of(pdf), 90);
  // One more character of the stem would not fit.
  EXPECT_GT(width_of(pdf.substr(0, pdf.size() - std::string("….pdf").size()) + "r….pdf"), 90);

  // ".markdown" is nine bytes: no extension is kept.
  const std::string md = shorten("meeting notes from the offsite.markdown", 90);
  EXPECT_TRUE(md.ends_with("…")) << md;
  // A name whose only dot is its first byte has no extension either.
  const std::string hidden = shorten(".config-of-the-whole-project", 60);
  EXPECT_TRUE(hidden.starts_with(".conf")) << hidden;
  EXPECT_TRUE(hidden.ends_with("…")) << hidden;
  // Nothing of the stem fits: the ellipsis and the extension; a trailing space goes.
  EXPECT_EQ(shorten("annual budget.xlsx", 1), "….xlsx");
  EXPECT_EQ(shorten("ab cdefghijklmnopqrstuvwxyz.txt", width_of("ab ….txt") + 0.5f), "ab….txt");
}

class TopicTools : public EditorFrames {
 protected:
  void SetUp() override {
    select("Alpha");
    alpha = topic(map, "Alpha");
    beta = topic(map, "Beta");
    h.settle();
  }
  void open(std::string_view button) {
    ASSERT_TRUE(h.click(button)) << button;
    h.leave();
    h.advance(1);
    h.settle();
  }
  const Node& node(NodeId id) { return *map.node(id); }

  NodeId alpha, beta;
};

TEST_F(TopicTools, EmojiTogglesOnEachSelectedTopicInOneStep) {
  editor.selection.extra = {beta};
  map.node_mut(beta)->style.icon = "⭐";
  h.settle();
  open("Emoji");

  // The remove cell follows the bar's topic (Alpha, without emoji): inert.
  const auto* remove = h.find("Remove emoji");
  ASSERT_NE(remove, nullptr);
  EXPECT_FALSE(remove->enabled);
  EXPECT_TRUE(remove->tooltip.empty());
  ASSERT_TRUE(h.click("Remove emoji"));
  EXPECT_EQ(undo_steps(), 0u);
  EXPECT_EQ(node(beta).style.icon, "⭐");

  ASSERT_TRUE(h.click("Emoji ⭐"));
  EXPECT_EQ(node(alpha).style.icon, "⭐");
  EXPECT_FALSE(node(beta).style.icon);
  EXPECT_EQ(undo_steps(), 1u);
  EXPECT_EQ(editor.bar.mode, BarMode::Emoji);  // the tool stays open

  ASSERT_TRUE(h.click("Emoji \u26A0\uFE0F"));
  EXPECT_EQ(node(alpha).style.icon, "\u26A0\uFE0F");
  EXPECT_EQ(node(beta).style.icon, "\u26A0\uFE0F");

  ASSERT_TRUE(h.click("Remove emoji"));
  EXPECT_FALSE(node(alpha).style.icon || node(beta).style.icon);
  EXPECT_EQ(undo_steps(), 3u);
  EXPECT_EQ(bar::emoji().size(), 39u);
}

TEST_F(TopicTools, LinkIsSavedWithASchemeOrNotAtAll) {
  struct Case {
    const char* typed;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases{
      {"example.com", "https://example.com"},
      {"  mailto:a@b.c ", "mailto:a@b.c"},
      {"ftp://h", "ftp://h"},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    map.node_mut(alpha)->link.reset();
    editor.bar.link_text.clear();
    h.settle();
    open("Link");
    ASSERT_TRUE(h.ctx().text_field_focused());
    h.type(c.typed);
    h.settle();
    EXPECT_EQ(h.find("Save link")->enabled, c.stored.has_value());
    h.key(Key::Enter);
    h.settle();
    EXPECT_EQ(node(alpha).link, c.stored);
    if (c.stored) {
      // Saving goes back to the buttons.
      EXPECT_EQ(editor.bar.mode, BarMode::None);
      EXPECT_EQ(editor.bar.prev_mode, BarMode::Link);
    } else {
      // Blank text saves nothing, and with no link there is nothing to remove.
      EXPECT_EQ(editor.bar.mode, BarMode::Link);
      EXPECT_FALSE(h.find("Remove link")->enabled);
      ASSERT_TRUE(h.click("Back"));
    }
    h.advance(1);
    h.settle();
  }
}

TEST_F(TopicTools, CommentsArePostedTrimmedAndBlankOnesAreNot) {
  open("Comments");
  ASSERT_NE(h.find("COMMENTS (0)"), nullptr);
  ASSERT_TRUE(h.ctx().text_field_focused());
  h.type("   ");
  h.key(Key::Enter, Modifiers::cmd());
  h.settle();
  EXPECT_TRUE(node(alpha).comments.empty());
  EXPECT_EQ(undo_steps(), 0u);

  editor.bar.comment_text = "  ship it  ";
  h.settle();
  h.key(Key::Enter, Modifiers::cmd());
  h.settle();
  ASSERT_EQ(node(alpha).comments.size(), 1u);
  EXPECT_EQ(node(alpha).comments[0].text, "ship it");
  EXPECT_GT(node(alpha).comments[0].created, 0u);
  EXPECT_TRUE(editor.bar.comment_text.empty());
  EXPECT_EQ(undo_steps(), 1u);
  EXPECT_NE(h.find("COMMENTS (1)"), nullptr);

  ASSERT_TRUE(h.click("Delete comment 1"));
  EXPECT_TRUE(node(alpha).comments.empty());
  EXPECT_EQ(undo_steps(), 2u);
}

TEST_F(TopicTools, ComposerGrowsWhileTyping) {
  // The composer runs from below the heading (and the list) to 4 under the post
  // button's bottom edge.
  auto composer_height = [&](float above) {
    const auto* heading = h.find(node(alpha).comments.empty() ? "COMMENTS (0)" : "COMMENTS (1)");
    const auto* post = h.find("Post comment");
    return post->rect.max.y + 4 - (heading->rect.max.y + 4 + above);
  };
  struct Case {
    bool with_comment;
    float above;  // the list and its spacing
    float grown;
  };
  for (const Case& c : {Case{false, 0, 96}, Case{true, 26 + 4, 70}}) {
    SCOPED_TRACE(c.with_comment);
    map.node_mut(alpha)->comments.clear();
    if (c.with_comment) map.node_mut(alpha)->comments.push_back({"first", 1700000000});
    editor.bar.comment_text.clear();
    editor.bar.mode = BarMode::None;
    h.advance(1);
    h.settle();
    open("Comments");
    if (!c.with_comment) {
      EXPECT_NEAR(composer_height(0), 32, 1);  // the layout floors the heading's bottom
    }
    h.type("x");
    h.advance(0.3);
    h.settle();
    EXPECT_NEAR(composer_height(c.above), c.grown, 1);
  }
}

// Typing a note marks every frame changed; the typing session is one undo step, taken
// when the field lets go (here the press on Undo) and undone before the older steps.
TEST_F(TopicTools, NoteTypingIsOneUndoStepOfItsOwn) {
  with_edits([&](Edits& e) { e.toggle_bold(); });
  ASSERT_EQ(undo_steps(), 1u);
  bar::choose(editor.bar, BarMode::Note, h.now());
  h.advance(1);
  h.settle();
  ASSERT_NE(h.find("NOTE"), nullptr);
  ASSERT_TRUE(h.ctx().text_field_focused());
  h.type("d");
  h.frame();
  EXPECT_TRUE(result && result->changed);
  h.type("e");
  h.settle();
  EXPECT_EQ(node(alpha).note, "de");
  EXPECT_EQ(undo_steps(), 1u) << "no step per keystroke";

  // Undo takes the note back and leaves the bold; the next Undo takes the bold.
  ASSERT_TRUE(h.click("Undo"));
  h.settle();
  EXPECT_EQ(node(alpha).note, "");
  EXPECT_TRUE(node(alpha).style.bold);
  ASSERT_TRUE(h.click("Undo"));
  h.settle();
  EXPECT_FALSE(node(alpha).style.bold);
  ASSERT_TRUE(h.click("Redo"));
  ASSERT_TRUE(h.click("Redo"));
  h.settle();
  EXPECT_EQ(node(alpha).note, "de");
  EXPECT_TRUE(node(alpha).style.bold);
}

// A session ends when its tool closes; typing after reopening is a step of its own.
TEST_F(TopicTools, EachNoteTypingSessionIsItsOwnStep) {
  for (const char* typed : {"first", " second"}) {
    bar::choose(editor.bar, BarMode::Note, h.now());
    h.advance(1);
    h.settle();
    h.type(typed);
    h.settle();
    h.key(Key::Escape);  // closes the tool
    h.advance(1);
    h.settle();
    EXPECT_EQ(editor.bar.mode, BarMode::None);
  }
  EXPECT_EQ(node(alpha).note.size(), std::string("first second").size());
  EXPECT_EQ(undo_steps(), 2u);
  with_edits([&](Edits& e) { e.undo(); });
  EXPECT_EQ(node(alpha).note, "first");
}

TEST_F(TopicTools, AttachmentCardsShowDownloadAndRemove) {
  const AssetId a = map.add_asset(Asset{"a.txt", "text/plain", {'h', 'i'}});
  const AssetId b = map.add_asset(Asset{"b.pdf", "application/pdf", {'%'}});
  map.node_mut(alpha)->attachments = {{a, "a.txt", "text/plain", 2}, {b, "b.pdf", "application/pdf", 1}};
  h.settle();
  open("Attachments");
  ASSERT_NE(h.find("Show a.txt"), nullptr);

  // Show twice opens and closes the preview; another card moves it.
  ASSERT_TRUE(h.click("Show a.txt"));
  ASSERT_TRUE(editor.files.popover && editor.files.popover->open);
  EXPECT_EQ(editor.files.popover->index, 0u);
  ASSERT_TRUE(h.click("Show b.pdf"));
  EXPECT_EQ(editor.files.popover->index, 1u);
  ASSERT_TRUE(h.click("Show b.pdf"));
  EXPECT_FALSE(editor.files.popover && editor.files.popover->open);

  // A dismissed save panel says nothing.
  ASSERT_TRUE(h.click("Download a.txt"));
  EXPECT_EQ(h.dialogs().save_requests, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(editor.toasts().empty());

  // Any other failure is said.
  h.dialogs().save_answers.push_back(toolkit::DialogFailed{"no panel"});
  ASSERT_TRUE(h.click("Download a.txt"));
  ASSERT_EQ(editor.toasts().size(), 1u);
  EXPECT_EQ(editor.toasts()[0].text, "Download failed: no panel");

  // Removing the previewed file closes its preview, in one undo step.
  ASSERT_TRUE(h.click("Show b.pdf"));
  ASSERT_TRUE(h.click("Remove b.pdf"));
  ASSERT_EQ(node(alpha).attachments.size(), 1u);
  EXPECT_EQ(node(alpha).attachments[0].name, "a.txt");
  EXPECT_FALSE(editor.files.popover);
  EXPECT_EQ(undo_steps(), 1u);
  EXPECT_EQ(editor.bar.mode, BarMode::Attachments);
}

TEST_F(TopicTools, ImageToolPicksAndRemovesTheImageWithItsAsset) {
  open("Image");
  const auto* zone = h.find("Drop image or browse");
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->rect.height(), 252);
  ASSERT_TRUE(h.click("Drop image or browse"));
  ASSERT_EQ(h.dialogs().open_requests.size(), 1u);  // a dismissed panel: nothing arrives
  EXPECT_EQ(h.find("Remove image"), nullptr);

  const AssetId asset = map.add_asset(Asset{"p.png", "image/png", {1, 2, 3}});
  map.node_mut(alpha)->image = TopicImage{asset, 1, 1, ImageSize::Medium, std::nullopt};
  h.settle();
  EXPECT_EQ(h.find("Drop image or browse")->rect.height(), 224);
  // The small glyph button, as tall as the size track beside it.
  const auto* remove = h.find("Remove image");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->rect.width(), 32);
  EXPECT_EQ(remove->rect.height(), 24);
  ASSERT_TRUE(h.click("Remove image"));
  EXPECT_FALSE(node(alpha).image);
  EXPECT_TRUE(map.assets.empty());
  EXPECT_EQ(undo_steps(), 1u);
}

}  // namespace
}  // namespace vornalith::editor
