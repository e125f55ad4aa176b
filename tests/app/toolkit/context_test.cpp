// The UI context's text: the application's fonts in ImGui's atlas, galleys whose glyphs
// reach the GPU through the texture service, the text fields fed from the frame's input
// (consumed keys kept away, emoji whole through typing, clipboard and deletion), and the
// fonts following the framebuffer's scale. Driven by the headless harness.
#include "app/toolkit/context.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/harness.hpp"
#include "app/toolkit/text_field.hpp"

namespace vornalith::toolkit {
namespace {

using input::Key;
using input::Modifiers;
using testing::Harness;

const std::string kFamily = "👨‍👩‍👧";  // one cluster of five code points
const std::string kThumb = "👍🏽";     // emoji with a skin tone

// Counts the texels of an RGBA image region that are opaque and clearly coloured (red
// and blue apart), as emoji are and grey text never is.
int coloured_texels(const texture::RgbaImage& image, int x0, int y0, int x1, int y1) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      if (p[3] > 200 && std::abs(p[0] - p[2]) > 60) ++count;
    }
  }
  return count;
}

// Counts the texels of a region that are opaque and not white: what an emoji (grey and
// purple ones too) leaves in ImGui's atlas, whose own glyphs are white with coverage.
int painted_texels(const texture::RgbaImage& image, int x0, int y0, int x1, int y1) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
      if (p[3] > 200 && std::min({p[0], p[1], p[2]}) < 225) ++count;
    }
  }
  return count;
}

TEST(ContextFonts, TheApplicationFontsWithColourEmojiAreImGuisDefault) {
  Harness h([](Context&) {
    ImGui::Begin("emoji");
    ImGui::TextUnformatted("Plans 😀");
    ImGui::End();
  });
  h.settle();
  const ImFont* font = ImGui::GetIO().FontDefault;
  ASSERT_NE(font, nullptr);
  EXPECT_FLOAT_EQ(font->FontSize, kImGuiFontSize);
  EXPECT_NE(font->FindGlyphNoFallback(U'é'), nullptr);      // Inter
  EXPECT_NE(font->FindGlyphNoFallback(0xE2E6), nullptr);    // a Phosphor icon
  const ImFontGlyph* emoji = font->FindGlyphNoFallback(0x1F600);
  ASSERT_NE(emoji, nullptr);
  EXPECT_TRUE(emoji->Colored);

  // The atlas went to the GPU through the texture service, the drawn emoji's colours
  // included.
  const testing::FakeTextures::Upload* atlas = h.textures().find(ImGui::GetIO().Fonts->TexID);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->name, "font-atlas");
  const auto w = static_cast<float>(atlas->image.width), ht = static_cast<float>(atlas->image.height);
  EXPECT_GT(coloured_texels(atlas->image, static_cast<int>(emoji->U0 * w), static_cast<int>(emoji->V0 * ht),
                            static_cast<int>(emoji->U1 * w), static_cast<int>(emoji->V1 * ht)),
            20);
}

// Every single-code-point emoji of the font that Inter and the icons lack, from U+1F300.
std::vector<char32_t> emoji_code_points(const ImFont& font, std::size_t count) {
  std::vector<char32_t> out;
  for (char32_t c = 0x1F300; c < 0x1FAFF && out.size() < count; ++c) {
    const ImFontGlyph* g = font.FindGlyphNoFallback(static_cast<ImWchar>(c));
    if (g && g->Visible && g->AdvanceX > 0) out.push_back(c);
  }
  return out;
}

TEST(ContextFonts, EmojiJoinTheAtlasOnFirstUseAndStayThroughRebuilds) {
  // Many more emoji than the atlas keeps room for at first, all in one frame: the atlas
  // is rebuilt with room for them; each keeps its advance (text does not move) and shows
  // in colour on the GPU; then a new pixel scale rebuilds it again with them all drawn.
  std::string text;
  Harness h([&](Context&) {
    ImGui::Begin("emoji");
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::End();
  });
  h.frame();
  const ImFont* font = ImGui::GetIO().FontDefault;
  const std::vector<char32_t> wanted = emoji_code_points(*font, 150);
  ASSERT_EQ(wanted.size(), 150u);
  std::vector<float> advances;
  for (char32_t c : wanted) {
    EXPECT_FALSE(font->FindGlyphNoFallback(static_cast<ImWchar>(c))->Colored);  // not drawn before use
    advances.push_back(font->FindGlyphNoFallback(static_cast<ImWchar>(c))->AdvanceX);
    // Four bytes of UTF-8 (every one lies above U+FFFF).
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  const std::uint64_t generation = h.ctx().font_generation();
  h.frame();
  EXPECT_TRUE(h.ctx().repaint().due(h.now()));  // the emoji show in the frame after
  EXPECT_GT(h.ctx().font_generation(), generation);
  h.settle();

  const auto check = [&](const char* when, const texture::RgbaImage& image) {
    const ImFont* f = ImGui::GetIO().FontDefault;
    const auto w = static_cast<float>(image.width), ht = static_cast<float>(image.height);
    const float scale = f->FontSize / kImGuiFontSize;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(wanted[i]));
      ASSERT_NE(g, nullptr) << when;
      EXPECT_TRUE(g->Colored) << when << " U+" << std::hex << static_cast<unsigned>(wanted[i]);
      EXPECT_NEAR(g->AdvanceX, advances[i] * scale, scale) << when;
      EXPECT_GT(painted_texels(image, static_cast<int>(g->U0 * w), static_cast<int>(g->V0 * ht),
                               static_cast<int>(g->U1 * w), static_cast<int>(g->V1 * ht)),
                5)
          << when << " U+" << std::hex << static_cast<unsigned>(wanted[i]);
    }
  };
  // What went to the GPU.
  const testing::FakeTextures::Upload* uploaded = h.textures().find(ImGui::GetIO().Fonts->TexID);
  ASSERT_NE(uploaded, nullptr);
  check("after the first use", uploaded->image);
  // A frame at a new scale rebuilds the atlas before ImGui's frame starts.
  h.ctx().begin_frame({}, h.now(), {1280, 820}, {2, 2});
  h.ctx().end_frame();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  texture::RgbaImage rebuilt;
  rebuilt.width = static_cast<std::uint32_t>(width);
  rebuilt.height = static_cast<std::uint32_t>(height);
  rebuilt.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  check("at two pixels per point", rebuilt);
}

TEST(ContextFonts, AGalleysGlyphsReachTheGpuThroughTheTextureService) {
  text::GalleyPtr galley;
  ImVec2 origin{40, 40};
  Harness h([&](Context& ctx) {
    text::TextFormat format;
    format.size = 32;
    galley = ctx.text().layout("Hi 😀", format);
    ctx.text().paint(*ImGui::GetForegroundDrawList(), origin, *galley, IM_COL32(29, 27, 46, 255));
  });
  h.frame();
  ASSERT_TRUE(galley);
  const ImTextureID page = h.ctx().text().page_texture(0);
  const testing::FakeTextures::Upload* upload = h.textures().find(page);
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->name.rfind("glyph-atlas-", 0), 0u) << upload->name;
  EXPECT_GT(upload->updates, 0);
  // What the GPU holds is what the text system painted: the emoji's texels are coloured.
  int coloured = 0;
  for (const text::GlyphQuad& q : h.ctx().text().quads(*galley)) {
    if (!q.colored()) continue;
    coloured += coloured_texels(upload->image, q.texel[0], q.texel[1], q.texel[2], q.texel[3]);
  }
  EXPECT_GT(coloured, 20);

  // A frame that draws nothing new uploads nothing.
  const int updates = upload->updates;
  h.frame();
  EXPECT_EQ(h.textures().find(page)->updates, updates);
}

// A text field of the toolkit drawn with the context's text system and input.
struct ToolkitField {
  std::string text;
  text::FieldResult last;
  bool consume_enter = false;
  int submits = 0;
  void draw(Context& ctx) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({600, 200});
    ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
    // As the inline editor: keys the frame code handles are taken before the field sees them.
    if (consume_enter) (void)ctx.consume_key({}, Key::Enter);
    text::FieldInput input = ctx.field_input();
    text::FieldStyle style;
    style.width = 400;
    style.position = ImVec2{20, 20};
    last = text::text_field(ctx.text(), input, ImGui::GetID("field"), text, style);
    submits += last.submitted;
    ImGui::End();
  }
};

TEST(ContextFields, EmojiSurviveTypingClipboardAndDeletionWhole) {
  ToolkitField field;
  Harness h([&](Context& ctx) { field.draw(ctx); });
  h.settle();
  h.click_at({40, 30});
  ASSERT_TRUE(field.last.focused);
  h.type("Hi " + kFamily + " ");
  h.settle();
  h.paste(kThumb + "!");
  h.settle();
  EXPECT_EQ(field.text, "Hi " + kFamily + " " + kThumb + "!");

  // Out through the clipboard and back in unchanged.
  h.key(Key::A, Modifiers::cmd());
  h.copy();
  h.settle();
  ASSERT_FALSE(h.clipboard().writes.empty());
  EXPECT_EQ(h.clipboard().writes.back(), field.text);
  const std::string before = field.text;
  h.cut();
  h.settle();
  EXPECT_EQ(field.text, "");
  h.key(Key::V, Modifiers::cmd());
  h.settle();
  EXPECT_EQ(field.text, before);

  // Backspace takes whole clusters: "!", the thumb with its tone, the space, the family.
  for (int i = 0; i < 4; ++i) h.key(Key::Backspace);
  h.settle();
  EXPECT_EQ(field.text, "Hi ");
}

TEST(ContextFields, AConsumedKeyNeverReachesTheField) {
  ToolkitField field;
  Harness h([&](Context& ctx) { field.draw(ctx); });
  h.settle();
  h.click_at({40, 30});
  h.type("abc");
  field.consume_enter = true;
  h.key(Key::Enter);
  h.settle();
  EXPECT_EQ(field.submits, 0);
  field.consume_enter = false;
  h.key(Key::Enter);
  h.settle();
  EXPECT_EQ(field.submits, 1);
  EXPECT_EQ(field.text, "abc");
}

// Typing and cursor keys that reach the app between two frames land in the field in the
// order typed, though the field applies a frame's text before its keys.
TEST(ContextFields, ABurstOfTypingAndCursorKeysKeepsItsOrder) {
  ToolkitField field;
  Harness h([&](Context& ctx) { field.draw(ctx); });
  h.settle();
  h.click_at({40, 30});
  ASSERT_TRUE(field.last.focused);
  h.type("ab");
  h.key(Key::Left);
  h.type("c");
  h.key(Key::End);
  h.type("d");
  h.frame_with_all_queued();
  h.settle();
  EXPECT_EQ(field.text, "acbd");
}

// Frame code acts on a key once per frame (the consume rule); a frame handed several
// presses takes the first, with the text typed after it, and asks for the next frame at
// once for the rest.
TEST(ContextInput, AFrameTakesOnePressAndTheNextFramesTheRestInOrder) {
  std::vector<std::string> frames;  // what each frame with input held
  Harness h([&](Context& ctx) {
    std::string seen;
    for (const input::KeyPress& p : ctx.input().presses)
      seen += std::string(p.modifiers.ctrl ? "Ctrl+" : "") + (p.key == Key::Enter ? "Enter" : p.key == Key::Tab ? "Tab" : "Z");
    for (const std::u32string& piece : ctx.input().text) {
      seen += "'";
      for (char32_t c : piece) seen += static_cast<char>(c);  // ASCII here
      seen += "'";
    }
    if (!seen.empty()) frames.push_back(seen);
  });
  h.settle();
  h.key(Key::Enter);
  h.key(Key::Tab);
  h.type("ab");
  h.key(Key::Z, Modifiers::cmd());
  h.frame_with_all_queued();
  EXPECT_EQ(frames, std::vector<std::string>{"Enter"});
  EXPECT_TRUE(h.ctx().repaint().due(h.now()));
  h.settle();
  EXPECT_EQ(frames, (std::vector<std::string>{"Enter", "Tab", "'ab'", "Ctrl+Z"}));
}

// Frame code asks whether a field has the keyboard before it reads keys of its own (the
// canvas's Backspace deletes topics): the toolkit's fields count as ImGui's do.
TEST(ContextFields, AFocusedToolkitFieldCountsAsAFocusedTextField) {
  ToolkitField field;
  Harness h([&](Context& ctx) { field.draw(ctx); });
  h.settle();
  EXPECT_FALSE(h.ctx().text_field_focused());
  h.click_at({40, 30});
  ASSERT_TRUE(field.last.focused);
  EXPECT_TRUE(h.ctx().text_field_focused());
  h.click_at({700, 500});
  ASSERT_FALSE(field.last.focused);
  EXPECT_FALSE(h.ctx().text_field_focused());
}

TEST(ContextFields, ADoubleClickSelectsAWord) {
  ToolkitField field;
  field.text = "alpha beta";
  Harness h([&](Context& ctx) { field.draw(ctx); });
  h.settle();
  h.click_at({30, 30});
  h.advance(0.1);
  h.click_at({30, 30});
  h.type("x");
  h.settle();
  EXPECT_EQ(field.text, "x beta");
}

TEST(ContextFonts, ImGuisFontsFollowTheFramebufferScale) {
  Harness h;
  h.frame();
  const std::uint64_t generation = h.ctx().font_generation();
  const float size_at_one = ImGui::GetIO().FontDefault->FontSize;
  // A frame on a surface of two pixels per point: glyphs at twice the pixels, the same
  // size in points, and the atlas uploaded again.
  h.ctx().begin_frame({}, h.now(), {800, 600}, {2, 2});
  h.ctx().end_frame();
  EXPECT_GT(h.ctx().font_generation(), generation);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, 2 * size_at_one);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
  EXPECT_FLOAT_EQ(h.ctx().text().pixels_per_point(), 2.0f);
  h.frame();  // back at one pixel per point; the harness re-uploads after each frame
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, h.textures().uploads.back().id);
  EXPECT_EQ(h.textures().uploads.back().name, "font-atlas");
}

}  // namespace
}  // namespace vornalith::toolkit
