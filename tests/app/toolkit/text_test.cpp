// Text layout with the real built-in fonts: families, widths, wrapping, alignment, emoji
// sequences, glyph bitmaps that follow the zoom, caches, fallback and atlas pixels.
#include "app/toolkit/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/toolkit/fonts.hpp"

namespace vornalith::toolkit::text {
namespace {

TextFormat content(float size) {
  TextFormat f;
  f.family = std::string(fonts::kContent);
  f.size = size;
  return f;
}

std::vector<std::string> row_texts(const Galley& g) {
  std::vector<std::string> rows;
  for (const auto& r : g.rows()) rows.push_back(g.text().substr(r.byte_begin, r.byte_end - r.byte_begin));
  return rows;
}

class TextTest : public ::testing::Test {
 protected:
  TextSystem system{fonts::app_definitions()};
};

// [SECTION] Fonts and families

TEST(Fonts, FamiliesFollowTheApplicationTable) {
  const auto defs = fonts::app_definitions();
  using List = std::vector<std::string>;
  EXPECT_EQ(defs.families.at("proportional"), (List{"inter", "phosphor", "emoji"}));
  EXPECT_EQ(defs.families.at("bold"), (List{"inter-semibold", "phosphor", "emoji"}));
  EXPECT_EQ(defs.families.at("content"), (List{"inter"}));
  EXPECT_EQ(defs.families.at("content-bold"), (List{"inter-semibold"}));
  EXPECT_EQ(defs.families.at("monospace"), fonts::toolkit_defaults().families.at("monospace"));
  for (auto name : {fonts::kInter, fonts::kInterSemibold, fonts::kPhosphor}) {
    EXPECT_GT(fonts::builtin(name).size(), 10'000u) << name;
  }
  EXPECT_TRUE(fonts::builtin("nope").empty());
}

TEST_F(TextTest, IconsOnlyThroughProportionalAndBold) {
  constexpr char32_t kLinkIcon = 0xE2E6;
  EXPECT_TRUE(system.family_has_glyph("proportional", kLinkIcon));
  EXPECT_TRUE(system.family_has_glyph("bold", kLinkIcon));
  EXPECT_FALSE(system.family_has_glyph("content", kLinkIcon));
  EXPECT_FALSE(system.family_has_glyph("content-bold", kLinkIcon));
  // The Latin subset: accents, euro, trade mark, arrows, minus.
  for (char32_t c : {U'é', U'Œ', U'€', U'™', U'↑', U'↓', U'−', U'…', U'⁴'}) {
    EXPECT_TRUE(system.family_has_glyph("content", c)) << static_cast<std::uint32_t>(c);
  }
}

// [SECTION] Measuring

TEST_F(TextTest, AHugeTextIsLaidOutOnlyAsFarAsCanBeSeen) {
  // 50 MB of words, line breaks and multi-byte characters: laid out as its first part,
  // cut on a code point, in bounded time and memory, and no matter what follows that
  // part (the cache key does not hold the rest either).
  const std::string piece = "Wörter und Sätze 😀 ohne Ende\n";
  std::string huge;
  huge.reserve((std::size_t{50} << 20) + piece.size());
  while (huge.size() < (std::size_t{50} << 20)) huge += piece;
  const TextFormat format = content(15);
  const GalleyPtr galley = system.layout(huge, format, 260);
  const std::string& shown = galley->text();
  EXPECT_LE(shown.size(), std::size_t{64} << 10);
  EXPECT_GT(shown.size(), std::size_t{60} << 10);
  EXPECT_EQ(huge.compare(0, shown.size(), shown), 0);
  EXPECT_NE(static_cast<unsigned char>(huge[shown.size()]) & 0xC0, 0x80);  // a code point starts there
  EXPECT_LT(galley->glyphs().size(), shown.size());
  EXPECT_GT(galley->size().y, 1000.f);  // the part is laid out in full, many rows tall
  EXPECT_EQ(system.size_of(huge, format, 260).y, galley->size().y);

  const std::size_t layouts = system.stats().layouts;
  std::string other = huge;
  other.back() = '!';
  other += "more";
  EXPECT_EQ(system.layout(other, format, 260).get(), galley.get());
  EXPECT_EQ(system.stats().layouts, layouts);

  // A job's sections past the part are dropped, the one across its end is cut there.
  LayoutJob job = LayoutJob::simple(huge.substr(0, 100), format);
  TextFormat bold = content(15);
  bold.family = std::string(fonts::kBold);
  job.append(std::string_view(huge).substr(100, (std::size_t{1} << 20) - 100), bold);
  job.append(std::string_view(huge).substr(std::size_t{1} << 20, 100), format);
  const GalleyPtr sections = system.layout(job);
  ASSERT_EQ(sections->sections().size(), 2u);
  EXPECT_EQ(sections->sections()[1].format, bold);
  EXPECT_EQ(sections->sections()[1].end, sections->text().size());
  EXPECT_EQ(sections->text(), shown);
}

TEST_F(TextTest, WidthsOfTheRealFonts) {
  struct Case {
    const char* text;
    const char* family;
    float size;
    float width;
  };
  // Inter 4.001 advances (units per em 2048), unhinted, with kerning.
  const Case cases[] = {
      {"H", "content", 16, 11.8906f},
      {"Hello", "content", 16, 38.5625f},
      {"Vornalith", "content", 16, 66.9766f},
      {" ", "content", 16, 4.5f},
      {"Hello", "content-bold", 16, 39.5078f},
  };
  for (const auto& c : cases) {
    TextFormat f = content(c.size);
    f.family = c.family;
    EXPECT_NEAR(system.layout(c.text, f)->size().x, c.width, 0.01f) << c.text << " " << c.family;
  }
}

TEST_F(TextTest, WidthGrowsExactlyWithTheSize) {
  const float w1 = system.layout("Mind map topic", content(15))->size().x;
  for (float zoom : {0.15f, 0.5f, 2.f, 3.7f, 4.f}) {
    EXPECT_NEAR(system.layout("Mind map topic", content(15 * zoom))->size().x, w1 * zoom, 1e-3f * zoom) << zoom;
  }
  const float h1 = system.layout("x", content(15))->size().y;
  EXPECT_NEAR(h1, 15 * (1984.f + 494.f) / 2048.f, 0.01f);  // ascender + descender of Inter
}

TEST_F(TextTest, KerningAndSpacesCount) {
  const float av = system.layout("AV", content(20))->size().x;
  const float a = system.layout("A", content(20))->size().x;
  const float v = system.layout("V", content(20))->size().x;
  EXPECT_LT(av, a + v - 0.5f);
  // Leading and trailing spaces are kept and measured.
  const float hi = system.layout("hi", content(16))->size().x;
  const float space = system.layout(" ", content(16))->size().x;
  EXPECT_NEAR(system.layout("  hi  ", content(16))->size().x, hi + 4 * space, 0.01f);
  // A lone space is one line high.
  EXPECT_NEAR(system.layout(" ", content(16))->size().y, system.row_height(content(16)), 1e-4f);
  EXPECT_EQ(system.layout("", content(16))->rows().size(), 1u);
}

// [SECTION] Wrapping and alignment

TEST_F(TextTest, WrapTable) {
  struct Case {
    const char* text;
    float wrap;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"The quick brown fox jumps over the lazy dog", 120,
       {"The quick ", "brown fox ", "jumps over the ", "lazy dog"}},
      {"The quick brown fox", INFINITY, {"The quick brown fox"}},
      {"one\ntwo\n", INFINITY, {"one", "two", ""}},
      {"a  b", 1, {"a  ", "b"}},
      {"Supercalifragilistic", 60, {"Superc", "alifragili", "stic"}},
      {"", 100, {""}},
  };
  for (const auto& c : cases) {
    auto g = system.layout(c.text, content(16), c.wrap);
    EXPECT_EQ(row_texts(*g), c.rows) << c.text;
    const auto rows = row_texts(*g);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // A row is no wider than the wrap width unless it holds a single cluster...
      std::string trimmed = rows[r];
      while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
      if (system.layout(trimmed, content(16))->glyphs().size() > 1) {
        EXPECT_LE(g->rows()[r].width, c.wrap + 0.01f) << c.text;
      }
      // ...and rows are filled greedily: the next row's first word would not have fitted.
      if (r + 1 < rows.size() && !rows[r + 1].empty() && g->rows()[r].byte_end == g->rows()[r + 1].byte_begin) {
        const std::string next_word = rows[r + 1].substr(0, rows[r + 1].find(' '));
        EXPECT_GT(system.layout(rows[r] + next_word, content(16))->size().x, c.wrap) << c.text;
      }
    }
  }
}

TEST_F(TextTest, SpacesHangAtAWrapButNotAtTheEnd) {
  auto g = system.layout("alpha beta ", content(16), 50);
  ASSERT_EQ(g->rows().size(), 2u);
  const float alpha = system.layout("alpha", content(16))->size().x;
  const float beta_space = system.layout("beta ", content(16))->size().x;
  EXPECT_NEAR(g->rows()[0].width, alpha, 0.01f);       // the space hangs
  EXPECT_NEAR(g->rows()[1].width, beta_space, 0.01f);  // the last row keeps it
}

TEST_F(TextTest, CentredAndRightAlignedRows) {
  for (Align align : {Align::Center, Align::Right}) {
    auto g = system.layout("a short line and a considerably longer one", content(16), 150, align);
    ASSERT_GE(g->rows().size(), 2u);
    const float widest = g->size().x;
    for (const auto& r : g->rows()) {
      const float expected = align == Align::Center ? (widest - r.width) / 2 : widest - r.width;
      EXPECT_NEAR(r.x, expected, 1e-3f);
      // The row's first glyph starts at the row's left edge.
      EXPECT_NEAR(g->glyphs()[r.glyph_begin].x, r.x, 1e-3f);
    }
  }
}

TEST_F(TextTest, SectionsOfDifferentSizesShareABaseline) {
  LayoutJob job;
  job.append("Big", content(30));
  job.append(" small", content(10));
  auto g = system.layout(job);
  ASSERT_EQ(g->rows().size(), 1u);
  for (const auto& glyph : g->glyphs()) EXPECT_FLOAT_EQ(glyph.baseline, g->rows()[0].baseline);
  EXPECT_NEAR(g->size().y, system.row_height(content(30)), 1e-3f);
  // A centred section sits in the middle of the row instead.
  LayoutJob centred;
  centred.append("Big", content(30));
  TextFormat small = content(10);
  small.valign = VAlign::Center;
  centred.append("x", small);
  auto c = system.layout(centred);
  const float row_mid = c->size().y / 2;
  const auto& x = c->glyphs().back();
  const float x_mid = x.baseline - (1984.f - 494.f) / 2048.f * 10 / 2;
  EXPECT_NEAR(x_mid, row_mid, 0.01f);
}

TEST_F(TextTest, LeadingSpaceOpensRoomBeforeASection) {
  // A badge: an icon, then its count 1.5 points further on.
  TextFormat icon;
  icon.size = 13;
  TextFormat count = icon;
  count.size = 11.5f;
  count.leading_space = 1.5f;
  LayoutJob job;
  job.append("\xee\x85\xa8", icon);
  job.append("3", count);
  auto g = system.layout(job);
  const float icon_width = system.layout("\xee\x85\xa8", icon)->size().x;
  const float digit = system.layout("3", TextFormat{.size = 11.5f})->size().x;
  EXPECT_NEAR(g->size().x, icon_width + 1.5f + digit, 1e-3f);
  const auto quads = system.quads(*g);
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_GT(quads[1].min.x, icon_width + 1.5f - 1);
}

TEST_F(TextTest, BrokenSectionsAndBytesAreRepaired) {
  LayoutJob job;
  job.text = "h\xC3\xA9llo \xFF\xFE end";  // é, then two bytes that are no UTF-8
  job.sections.push_back({0, 2, content(16)});    // ends inside "é"
  job.sections.push_back({40, 50, content(20)});  // past the end
  auto g = system.layout(job);
  EXPECT_EQ(g->rows().size(), 1u);
  EXPECT_EQ(g->caret_stops().back(), job.text.size());
  EXPECT_GT(g->size().x, 0);
}

// [SECTION] Emoji

TEST_F(TextTest, EmojiSequencesAreOneGlyphEach) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"face", "😀"},
      {"family (ZWJ)", "👨‍👩‍👧"},
      {"flag", "🇩🇪"},
      {"skin tone", "👍🏽"},
      {"keycap", "1️⃣"},
      {"variation selector", "❤️"},
      {"subdivision flag (tags)", "🏴󠁧󠁢󠁳󠁣󠁴󠁿"},
  };
  // Noto Color Emoji advances 2550 units of 2048 per emoji.
  const float em_width = 2550.f / 2048.f;
  for (const auto& c : cases) {
    auto g = system.layout(c.text, content(20));
    EXPECT_EQ(g->glyphs().size(), 1u) << c.name;
    EXPECT_NEAR(g->size().x, 20 * em_width, 0.01f) << c.name;
    EXPECT_EQ(g->caret_stops().size(), 2u) << c.name;  // one cluster: caret before and after
    auto quads = system.quads(*g);
    ASSERT_EQ(quads.size(), 1u) << c.name;
    EXPECT_TRUE(quads[0].colored()) << c.name;
  }
}

TEST_F(TextTest, EmojiPixelsAreColoured) {
  auto g = system.layout("😀", content(40));
  auto quads = system.quads(*g);
  ASSERT_EQ(quads.size(), 1u);
  auto pixels = system.atlas_pixels(system.page_texture(quads[0].page));
  ASSERT_TRUE(pixels);
  int coloured = 0;
  for (int y = quads[0].texel[1]; y < quads[0].texel[3]; ++y) {
    for (int x = quads[0].texel[0]; x < quads[0].texel[2]; ++x) {
      const auto* p = &pixels->rgba[(static_cast<std::size_t>(y) * pixels->width + x) * 4];
      if (p[3] > 200 && (std::abs(p[0] - p[2]) > 60 || std::abs(p[1] - p[2]) > 60)) ++coloured;
    }
  }
  EXPECT_GT(coloured, 100);
  EXPECT_FALSE(system.atlas_pixels(reinterpret_cast<ImTextureID>(std::uintptr_t{1})));
}

TEST_F(TextTest, TextPresentationSelectorKeepsTheTextFont) {
  // U+2764 with U+FE0E asks for a text glyph: no colour quad.
  system.load_system_fonts_now();
  auto g = system.layout("\u2764\uFE0E", content(20));
  for (const auto& q : system.quads(*g)) EXPECT_FALSE(q.colored());
}

// [SECTION] Glyph bitmaps follow the zoom

TEST_F(TextTest, GlyphBitmapsAreRasterisedAtTheDrawnSize) {
  const auto height_of = [&](const char* text, float size) {
    auto g = system.layout(text, content(size));
    auto quads = system.quads(*g);
    EXPECT_EQ(quads.size(), 1u);
    return std::pair{quads[0].max.y - quads[0].min.y, static_cast<float>(quads[0].texel[3] - quads[0].texel[1])};
  };
  for (const char* text : {"H", "😀"}) {
    const auto [drawn1, texels1] = height_of(text, 15);
    for (float zoom : {0.5f, 2.f, 3.7f, 4.f}) {
      const auto [drawn, texels] = height_of(text, 15 * zoom);
      EXPECT_NEAR(drawn / drawn1, zoom, 0.12f * zoom) << text << " at " << zoom;
      if (std::string(text) == "H" || 15 * zoom <= 109) {
        // Bitmaps are made at the drawn size, not scaled from another size.
        EXPECT_NEAR(texels, drawn, 1.01f) << text << " at " << zoom;
      }
    }
  }
  // With two pixels per point the bitmap has twice the texels for the same points.
  const float one = height_of("H", 15).second;
  system.set_pixels_per_point(2);
  const auto [drawn2, texels2] = height_of("H", 15);
  EXPECT_NEAR(texels2, 2 * one, 1.01f);
  EXPECT_NEAR(drawn2, one, 0.51f);
}

TEST_F(TextTest, ItalicsSlantUnderlineAndStrike) {
  TextFormat upright = content(30);
  TextFormat italic = upright;
  italic.italics = true;
  const auto width = [&](const TextFormat& f) {
    auto q = system.quads(*system.layout("l", f));
    return q[0].max.x - q[0].min.x;
  };
  EXPECT_GT(width(italic), width(upright) + 3);
  // Advances do not change with the slant.
  EXPECT_FLOAT_EQ(system.layout("lll", italic)->size().x, system.layout("lll", upright)->size().x);

  TextFormat lined = content(20);
  lined.underline = 1.2f;
  lined.strikethrough = 2;
  auto g = system.layout("under", lined);
  auto quads = system.quads(*g);
  ASSERT_EQ(quads.size(), 5u + 2u);
  const auto& under = quads[5];
  const auto& strike = quads[6];
  EXPECT_GT(under.min.y, g->rows()[0].baseline);   // below the baseline
  EXPECT_LT(strike.max.y, g->rows()[0].baseline);  // through the letters
  EXPECT_NEAR(strike.max.y - strike.min.y, 2, 0.01f);
  EXPECT_NEAR(under.max.x - under.min.x, g->size().x, 1.01f);
}

// [SECTION] Cache

TEST_F(TextTest, LayoutsAreCachedByJob) {
  auto a = system.layout("cached", content(16));
  EXPECT_EQ(system.layout("cached", content(16)), a);
  EXPECT_EQ(system.layout(LayoutJob::simple("cached", content(16))), a);
  TextFormat red = content(16);
  red.color = IM_COL32(255, 0, 0, 255);
  EXPECT_NE(system.layout("cached", red), a);
  EXPECT_NE(system.layout("cached", content(16), 100), a);
  // Unused for more than two frames, a galley is dropped and laid out anew.
  const std::size_t built = system.stats().layouts;
  system.begin_frame();
  system.begin_frame();
  EXPECT_EQ(system.layout("cached", content(16)), a);
  for (int i = 0; i < 3; ++i) system.begin_frame();
  EXPECT_NE(system.layout("cached", content(16)), a);
  EXPECT_EQ(system.stats().layouts, built + 1);
}

TEST_F(TextTest, ManyGalleysSurviveGrowthAndSweeps) {
  // Exercises the cache's growth and its deletion with shifting probe chains.
  std::vector<GalleyPtr> first;
  for (int i = 0; i < 3000; ++i) first.push_back(system.layout("topic " + std::to_string(i), content(12)));
  for (int frame = 0; frame < 4; ++frame) {
    system.begin_frame();
    for (int i = 0; i < 3000; i += 2) {
      EXPECT_EQ(system.layout("topic " + std::to_string(i), content(12)), first[static_cast<std::size_t>(i)]);
    }
  }
  EXPECT_EQ(system.stats().galleys, 1500u);
  for (int i = 1; i < 3000; i += 2) {
    auto again = system.layout("topic " + std::to_string(i), content(12));
    EXPECT_NE(again, first[static_cast<std::size_t>(i)]);
    EXPECT_EQ(again->text(), "topic " + std::to_string(i));
  }
}

TEST_F(TextTest, AtlasResetRebuildsQuads) {
  auto g = system.layout("Reset", content(18));
  const auto before = std::vector<GlyphQuad>(system.quads(*g).begin(), system.quads(*g).end());
  system.clear_caches();
  const auto after = system.quads(*g);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(system.stats().glyphs, 4u);  // R e s t, rasterised again
}

// [SECTION] Fallback to system fonts

TEST(TextFallback, SystemFontsCoverWhatTheBuiltInFontsLack) {
  TextSystem system(fonts::app_definitions());
  EXPECT_FALSE(system.family_has_glyph("content", U'Ж'));
  system.load_system_fonts_now("ru");
  EXPECT_TRUE(system.system_fonts_loaded());
  EXPECT_TRUE(system.family_has_glyph("content", U'Ж'));
  auto g = system.layout("Жук", content(16));
  EXPECT_EQ(g->glyphs().size(), 3u);
  for (const auto& glyph : g->glyphs()) EXPECT_NE(glyph.glyph, 0u);
}

TEST(TextFallback, LoaderThreadHandsItsFontsToTheNextFrame) {
  TextSystem system(fonts::app_definitions());
  auto before = system.layout("Жук", content(16));
  system.start_system_font_loader("");
  for (int i = 0; i < 500 && !system.system_fonts_loaded(); ++i) {
    system.begin_frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(system.system_fonts_loaded());
  auto after = system.layout("Жук", content(16));
  EXPECT_NE(after, before);  // laid out anew with the new fonts
  EXPECT_NE(after->glyphs()[0].glyph, 0u);
}

// [SECTION] Carets

TEST_F(TextTest, CaretStopsAndHits) {
  const std::string text = "a👨‍👩‍👧b";
  auto g = system.layout(text, content(20));
  const std::vector<std::uint32_t> expected{0, 1, static_cast<std::uint32_t>(text.size() - 1),
                                            static_cast<std::uint32_t>(text.size())};
  EXPECT_EQ(std::vector<std::uint32_t>(g->caret_stops().begin(), g->caret_stops().end()), expected);
  EXPECT_EQ(g->hit({-5, 5}), 0u);
  EXPECT_EQ(g->hit({g->size().x + 5, 5}), text.size());
  const float emoji_mid = (g->caret(1).x + g->caret(text.size() - 1).x) / 2;
  EXPECT_EQ(g->hit({emoji_mid + 1, 5}), text.size() - 1);
  // On wrapped rows the caret at a row boundary stands at the next row's start.
  auto wrapped = system.layout("alpha beta", content(16), 50);
  ASSERT_EQ(wrapped->rows().size(), 2u);
  EXPECT_EQ(wrapped->caret(6).row, 1u);
  EXPECT_EQ(wrapped->caret(5).row, 0u);
  EXPECT_EQ(wrapped->hit({0, wrapped->rows()[1].y + 2}), 6u);
}

// [SECTION] Painting and uploads

TEST(TextPaint, PaintsThroughItsOwnTexturesAndUploadsChangedRows) {
  struct Upload {
    ImTextureID id;
    int y, h;
  };
  std::vector<Upload> uploads;
  int created = 0;
  AtlasTextures textures;
  textures.create = [&](int w, int h) {
    EXPECT_EQ(w, kAtlasPageSize);
    EXPECT_EQ(h, kAtlasPageSize);
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1000 + created++));
  };
  textures.update = [&](ImTextureID id, int x, int y, int w, int h, const std::uint8_t* rgba, int stride) {
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, kAtlasPageSize);
    EXPECT_EQ(stride, kAtlasPageSize * 4);
    EXPECT_NE(rgba, nullptr);
    uploads.push_back({id, y, h});
  };
  textures.destroy = [](ImTextureID) {};
  TextSystem system(fonts::app_definitions(), textures);
  EXPECT_EQ(created, 1);

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no settings file from tests
  ImGui::GetIO().Fonts->Build();
  {
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, {1000, 1000});
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    TextFormat f = content(16);
    auto g = system.layout("Ab😀", f);
    system.paint(list, {10.3f, 20.6f}, *g, IM_COL32(10, 20, 30, 255));
    ASSERT_EQ(list.VtxBuffer.Size, 12);
    EXPECT_EQ(list.CmdBuffer[list.CmdBuffer.Size - 2].TextureId, system.page_texture(0));
    EXPECT_EQ(list.VtxBuffer[0].col, IM_COL32(10, 20, 30, 255));
    EXPECT_EQ(list.VtxBuffer[8].col, IM_COL32(255, 255, 255, 255));  // the emoji is untinted
    // The origin snaps to a whole pixel.
    const float x = list.VtxBuffer[0].pos.x - system.quads(*g)[0].min.x;
    EXPECT_FLOAT_EQ(x, 10);
    // An override colour replaces the text colour; emoji keep only its alpha.
    system.paint(list, {0, 0}, *g, IM_COL32(10, 20, 30, 255), IM_COL32(1, 2, 3, 77));
    EXPECT_EQ(list.VtxBuffer[12].col, IM_COL32(1, 2, 3, 77));
    EXPECT_EQ(list.VtxBuffer[20].col, IM_COL32(255, 255, 255, 77));
  }
  ImGui::DestroyContext();
  system.flush_uploads();
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads[0].id, system.page_texture(0));
  EXPECT_EQ(uploads[0].y, 0);
  uploads.clear();
  system.flush_uploads();
  EXPECT_TRUE(uploads.empty());  // nothing changed since
}

// [SECTION] Dear ImGui's atlas

TEST(TextImGuiAtlas, EmojiJoinImGuisAtlasWhenAFrameFirstDrawsThem) {
  TextSystem system(fonts::app_definitions());
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no settings file from tests
  io.DisplaySize = ImVec2(400, 300);
  io.DeltaTime = 1.0f / 60;
  ImFontAtlas& atlas = *io.Fonts;
  ImFont* font = system.add_imgui_font(atlas, "proportional", 16, true);
  ASSERT_TRUE(atlas.Build());
  system.finish_imgui_atlas(atlas);
  const auto glyph = [&](char32_t c) { return font->FindGlyphNoFallback(static_cast<ImWchar>(c)); };
  ASSERT_TRUE(glyph(U'A') && glyph(0xE2E6) && glyph(0x1F600) && glyph(0x1F389) && glyph(0x1F680));
  EXPECT_FALSE(glyph(U'A')->Colored);
  // No emoji is in the atlas before a frame draws it, yet text measures as it will.
  EXPECT_TRUE(std::none_of(font->Glyphs.begin(), font->Glyphs.end(), [](const ImFontGlyph& g) { return g.Colored; }));
  const char* text = "a😀b 🎉";
  const float width = font->CalcTextSizeA(16, FLT_MAX, 0, text).x;

  const auto frame = [&] {
    ImGui::NewFrame();
    // A window of a given size shows from its first frame (it has nothing to fit).
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({300, 100});
    ImGui::Begin("text");
    ImGui::TextUnformatted(text);
    ImGui::End();
    ImGui::Render();
    return system.draw_wanted_imgui_emoji(atlas, *ImGui::GetDrawData());
  };
  EXPECT_EQ(frame(), ImGuiEmojiUpdate::Painted);
  EXPECT_TRUE(glyph(0x1F600)->Colored);
  EXPECT_TRUE(glyph(0x1F389)->Colored);
  EXPECT_FALSE(glyph(0x1F680)->Colored);  // not drawn: not rasterised
  EXPECT_EQ(font->CalcTextSizeA(16, FLT_MAX, 0, text).x, width);
  EXPECT_EQ(frame(), ImGuiEmojiUpdate::None);  // nothing new

  const ImFontGlyph* emoji = glyph(0x1F600);
  EXPECT_NEAR(emoji->Y1 - emoji->Y0, 16, 4);  // scaled to the font, not the 109 px strike
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
  int coloured = 0;
  for (int y = static_cast<int>(emoji->V0 * h); y < static_cast<int>(emoji->V1 * h); ++y) {
    for (int x = static_cast<int>(emoji->U0 * w); x < static_cast<int>(emoji->U1 * w); ++x) {
      const unsigned char* p = pixels + (static_cast<std::size_t>(y) * w + x) * 4;
      if (p[3] > 200 && std::abs(p[0] - p[2]) > 60) ++coloured;
    }
  }
  EXPECT_GT(coloured, 20);
  // Joiners and presentation selectors take no room in ImGui's own text.
  const ImFontGlyph* joiner = glyph(0x200D);
  ASSERT_TRUE(joiner);
  EXPECT_EQ(joiner->AdvanceX, 0);
  ImGui::DestroyContext(context);
}

TEST(TextLanguage, EnvironmentGivesALanguageTag) {
  // The variables are restored afterwards: other tests of this process may read them.
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lang;
    const char* tag;
  };
  const Case cases[] = {
      {"", "de_DE.UTF-8", "", "de-DE"},
      {"pt_BR:en", "de_DE.UTF-8", "", "pt-BR"},
      {"", "C", "sr_RS@latin", "sr-RS"},
      {"", "", "", ""},
      {"", "POSIX", "", ""},
      {"", "en_US;rm -rf", "", ""},
  };
  for (const auto& c : cases) {
    ::setenv("LANGUAGE", c.language, 1);
    ::setenv("LC_ALL", c.lc_all, 1);
    ::setenv("LC_MESSAGES", "", 1);
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(system_language(), c.tag) << c.language << " " << c.lc_all << " " << c.lang;
  }
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace vornalith::toolkit::text

namespace vornalith::toolkit::text {
namespace {

TEST_F(TextTest, OddSizesAndHugeTextsStayWellFormed) {
  for (float size : {0.f, -5.f, NAN, INFINITY}) {
    auto g = system.layout("size", content(size));
    EXPECT_EQ(g->size().x, 0) << size;
    EXPECT_TRUE(system.quads(*g).empty()) << size;
  }
  // One galley with more glyphs than 16-bit indices can number in one draw call.
  std::string big(20'000, 'x');
  auto g = system.layout(big, content(8));
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no settings file from tests
  ImGui::GetIO().Fonts->Build();
  {
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.Flags |= ImDrawListFlags_AllowVtxOffset;  // as with a renderer that has vertex offsets
    list.PushClipRect({0, 0}, {1e6f, 1e6f});
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    system.paint(list, {0, 0}, *g, IM_COL32_BLACK);
    EXPECT_EQ(list.VtxBuffer.Size, 20'000 * 4);
    // Every index, with its command's vertex offset, names a vertex of this galley, and
    // every vertex is used.
    std::vector<bool> used(static_cast<std::size_t>(list.VtxBuffer.Size), false);
    for (const auto& cmd : list.CmdBuffer) {
      for (unsigned int i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        const unsigned int vertex = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i)];
        ASSERT_LT(vertex, used.size());
        used[vertex] = true;
      }
    }
    EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](bool u) { return u; }));
  }
  ImGui::DestroyContext();
}

TEST(TextDefinitions, ReplacingFontsRetiresOlderGalleys) {
  TextSystem system(fonts::app_definitions());
  auto old = system.layout("keep", content(16));
  ASSERT_FALSE(system.quads(*old).empty());
  system.set_definitions(fonts::app_definitions());  // equal: nothing changes
  EXPECT_EQ(system.layout("keep", content(16)), old);
  auto defs = fonts::app_definitions();
  defs.families["content"] = {"inter-semibold"};
  system.set_definitions(defs);
  EXPECT_TRUE(system.quads(*old).empty());  // drawn with fonts that are gone: nothing
  auto fresh = system.layout("keep", content(16));
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(system.quads(*fresh).empty());
  EXPECT_GT(fresh->size().x, old->size().x);  // semibold is wider
}

}  // namespace
}  // namespace vornalith::toolkit::text
