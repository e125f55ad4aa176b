// The add buttons' keyboard hint: where its rows stand and that none covers a topic.
#include "app/editor/adders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/editor/frames.hpp"

namespace vornalith::editor {
namespace {

using testing::EditorFrames;
using testing::topic;

class AdderHint : public EditorFrames {
 protected:
  AdderHint() { h.settle(); }

  std::vector<toolkit::Rect> topic_rects() const {
    std::vector<toolkit::Rect> out;
    for (const auto& [id, box] : editor.canvas().layout().boxes) out.push_back(editor.view.transform().to_screen(box));
    return out;
  }
  std::vector<adders::Button> buttons_of(std::string_view text) {
    select(text);
    h.settle();
    return adders::buttons(editor, map, editor.canvas().layout());
  }
};

bool overlaps(const toolkit::Rect& a, const toolkit::Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

TEST_F(AdderHint, RowsStandBesideTheFirstButtonAndNeverCoverATopic) {
  // A leaf far from the others: both rows, 30 apart around the child button, key caps
  // 24 beyond it on its side.
  const std::vector<adders::Button> leaf = buttons_of("Two");
  ASSERT_EQ(leaf.size(), 2u);
  const std::vector<adders::HintRow> free_rows = adders::hint_rows(h.ctx(), leaf, {});
  ASSERT_EQ(free_rows.size(), 2u);
  const adders::Button& first = leaf.front();
  EXPECT_NEAR(free_rows[0].cap.center().y, first.centre.y - 15, 0.01);
  EXPECT_NEAR(free_rows[1].cap.center().y, first.centre.y + 15, 0.01);
  if (first.side == Side::Right) {
    EXPECT_NEAR(free_rows[0].cap.min.x, first.centre.x + 24, 0.01);
  } else {
    EXPECT_NEAR(free_rows[0].rect.max.x, first.centre.x - 24, 0.01);
  }

  // Alpha's children stand where its hint would go: the rows that would cover them are
  // left out, and whatever is drawn covers no topic.
  for (const char* text : {"Alpha", "Beta", "One", "Two", "Plan"}) {
    SCOPED_TRACE(text);
    const std::vector<adders::Button> buttons = buttons_of(text);
    ASSERT_FALSE(buttons.empty());
    const std::vector<toolkit::Rect> topics = topic_rects();
    for (const adders::HintRow& row : adders::hint_rows(h.ctx(), buttons, topics))
      for (const toolkit::Rect& t : topics) EXPECT_FALSE(overlaps(row.rect, t));
  }
  const std::vector<adders::Button> alpha = buttons_of("Alpha");
  const std::vector<toolkit::Rect> topics = topic_rects();
  const std::vector<adders::HintRow> all = adders::hint_rows(h.ctx(), alpha, {});
  ASSERT_EQ(all.size(), 2u);
  bool some_covered = false;
  for (const adders::HintRow& row : all)
    for (const toolkit::Rect& t : topics) some_covered = some_covered || overlaps(row.rect, t);
  ASSERT_TRUE(some_covered) << "the fixture no longer puts Alpha's children under its hint";
  EXPECT_LT(adders::hint_rows(h.ctx(), alpha, topics).size(), 2u);
}

// Siblings stand close together: below the middle of One lies Two's text. The sibling
// button then moves beside the bottom corner or is left out; it never covers a topic.
TEST_F(AdderHint, TheSiblingButtonNeverCoversAnotherTopic) {
  bool moved_or_left_out = false;
  for (const float zoom : {0.5f, 1.0f, 2.0f}) {
    editor.view.zoom = zoom;
    for (const char* text : {"Alpha", "Beta", "One", "Two"}) {
      SCOPED_TRACE(std::string(text) + " at zoom " + std::to_string(zoom));
      const std::vector<adders::Button> buttons = buttons_of(text);
      ASSERT_FALSE(buttons.empty());
      EXPECT_EQ(buttons.front().kind, adders::Add::Child);
      const toolkit::Rect own = editor.view.transform().to_screen(*editor.canvas().layout().box(topic(map, text)));
      const ImVec2 usual{own.center().x, own.max.y + 22};
      const std::vector<toolkit::Rect> topics = topic_rects();
      const bool usual_covers = std::any_of(topics.begin(), topics.end(), [&](const toolkit::Rect& t) {
        return overlaps(adders::square(usual), t);
      });
      const auto sibling = std::find_if(buttons.begin(), buttons.end(),
                                        [](const adders::Button& b) { return b.kind == adders::Add::Sibling; });
      if (!usual_covers) {
        ASSERT_NE(sibling, buttons.end());
        EXPECT_EQ(sibling->centre.x, usual.x);
        EXPECT_EQ(sibling->centre.y, usual.y);
      }
      if (sibling == buttons.end()) {
        moved_or_left_out = true;
        continue;
      }
      moved_or_left_out = moved_or_left_out || sibling->centre.y != usual.y;
      for (const toolkit::Rect& t : topics) EXPECT_FALSE(overlaps(adders::square(sibling->centre), t));
    }
  }
  EXPECT_TRUE(moved_or_left_out) << "the fixture no longer puts a sibling under the usual place";
}

// A hint near the window's edge would be cut off there: a row that reaches past the
// canvas is left out, one wholly inside stays.
TEST_F(AdderHint, ARowThatWouldBeCutAtTheCanvasEdgeIsLeftOut) {
  const std::vector<adders::Button> leaf = buttons_of("Two");
  const std::vector<adders::HintRow> rows = adders::hint_rows(h.ctx(), leaf, {});
  ASSERT_EQ(rows.size(), 2u);
  toolkit::Rect around{rows[0].rect.min, rows[0].rect.max};
  for (const adders::HintRow& row : rows) {
    around.min = {std::min(around.min.x, row.rect.min.x), std::min(around.min.y, row.rect.min.y)};
    around.max = {std::max(around.max.x, row.rect.max.x), std::max(around.max.y, row.rect.max.y)};
  }
  const struct {
    const char* name;
    toolkit::Rect canvas;
    size_t rows;
  } cases[] = {
      {"room for both", {{around.min.x - 1, around.min.y - 1}, {around.max.x + 1, around.max.y + 1}}, 2},
      {"the top row crosses the top edge", {{around.min.x - 1, rows[0].rect.max.y}, {around.max.x + 1, around.max.y + 1}}, 1},
      {"both reach past the side", {{around.min.x + 4, around.min.y - 1}, {around.max.x - 4, around.max.y + 1}}, 0},
  };
  for (const auto& c : cases) {
    const std::vector<adders::HintRow> kept = adders::hint_rows(h.ctx(), leaf, {}, c.canvas);
    EXPECT_EQ(kept.size(), c.rows) << c.name;
    for (const adders::HintRow& row : kept) {
      EXPECT_GE(row.rect.min.x, c.canvas.min.x) << c.name;
      EXPECT_LE(row.rect.max.x, c.canvas.max.x) << c.name;
      EXPECT_GE(row.rect.min.y, c.canvas.min.y) << c.name;
      EXPECT_LE(row.rect.max.y, c.canvas.max.y) << c.name;
    }
  }
}

}  // namespace
}  // namespace vornalith::editor
