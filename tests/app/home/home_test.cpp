// The shared home pieces that cut text: `home::fit` and the avatar's letter keep whole
// characters (grapheme clusters): a flag, a joined emoji or a letter with its mark is
// kept or dropped whole, never split into code points.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/home/home.hpp"
#include "tests/support/harness.hpp"

namespace vornalith {
namespace {

using toolkit::testing::Harness;

const std::string kEllipsis = "…";

TEST(HomeText, FitCutsBetweenWholeCharacters) {
  Harness h;
  const toolkit::text::TextFormat f{.family = "content-bold", .size = 15.5f};
  struct Case {
    std::string text;
    std::vector<std::string> clusters;  // the text's first characters, whole
  };
  const std::vector<Case> cases{
      {"🇯🇵🇫🇷🇩🇪🇮🇹 flags", {"🇯🇵", "🇫🇷", "🇩🇪", "🇮🇹"}},
      {"👩‍👩‍👧👨‍👨‍👦 families", {"👩‍👩‍👧", "👨‍👨‍👦"}},
      {"e\u0301e\u0301e\u0301e\u0301 marks", {"e\u0301", "e\u0301", "e\u0301", "e\u0301"}},
  };
  h.set_ui([&](toolkit::Context& ctx) {
    for (const Case& c : cases) {
      // Every width from the first character's to the whole prefix's: the cut text is
      // always a run of whole characters followed by the ellipsis.
      std::vector<std::string> prefixes{""};
      for (const std::string& cluster : c.clusters) prefixes.push_back(prefixes.back() + cluster);
      const float widest = ctx.text().layout(prefixes.back() + kEllipsis, f)->size().x;
      for (float width = 4; width <= widest + 1; width += 3) {
        const std::string cut = home::fit(ctx, c.text, f, width);
        ASSERT_TRUE(cut.ends_with(kEllipsis)) << c.text << " at " << width;
        const std::string kept = cut.substr(0, cut.size() - kEllipsis.size());
        EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), kept), prefixes.end())
            << c.text << " at " << width << " kept a part of a character: " << kept;
      }
    }
  });
  h.frame();
}

TEST(HomeText, TheAvatarLetterIsTheFirstWholeCharacterUpperCased) {
  Harness h;
  struct Case {
    std::string text;
    std::string letter;
  };
  const std::vector<Case> cases{
      {"ada", "A"},
      {"", "?"},
      {"émile", "É"},
      {"e\u0301mile", "E\u0301"},  // the mark stays with its letter
      {"🇯🇵 Kenji", "🇯🇵"},
      {"👩‍💻 Dev", "👩‍💻"},
      {"ß", "SS"},
  };
  h.set_ui([&](toolkit::Context& ctx) {
    for (const Case& c : cases) EXPECT_EQ(home::initial(ctx, c.text), c.letter) << c.text;
  });
  h.frame();
}

}  // namespace
}  // namespace vornalith
