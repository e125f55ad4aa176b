// Every character the app draws in its own controls comes from the fonts built into the
// program: a glyph only a system font has shows blank (or as a box) on a machine without
// that font. Frames of the sign-in card and of the editor are drawn (its bars, every tool
// of the context bar, the connection bar and its tools, the export menu, find, the
// version history, the share panel, the banners, the hint line and the tooltips of the
// bars), and every character of every text painted in a control's font family is looked
// up in that family's built-in fonts. Topic text and emoji cells are drawn in the content
// families, which hold what the user typed or picked and may take the colour emoji font:
// they are left out. Home is passed through unwatched: its sidebar, gallery and new-map
// controls still draw emoji and symbols of the system's fonts.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/editor/editor.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/text.hpp"
#include "core/unicode.hpp"
#include "tests/app/app/fixture.hpp"

namespace vornalith::testing_app {
namespace {

namespace fonts = toolkit::fonts;
namespace text = toolkit::text;

// The built-in fonts of each family and the characters they hold: a text system whose
// families list only the fonts built into the program, with neither the colour emoji
// font nor the system's fonts to fall back on.
class BuiltIn {
 public:
  BuiltIn() : text_(only_built_in()) {}

  bool covers(const std::string& family, char32_t c) { return text_.family_has_glyph(family, c); }

 private:
  static fonts::Definitions only_built_in() {
    fonts::Definitions defs = fonts::app_definitions();
    std::erase_if(defs.fonts, [](const auto& font) { return font.second.bytes.empty(); });
    for (auto& [family, names] : defs.families)
      std::erase_if(names, [&](const std::string& name) { return !defs.fonts.contains(name); });
    return defs;
  }

  text::TextSystem text_;
};

// The characters of controls' texts that no built-in font of their family holds, with a
// text that showed each.
class Missing {
 public:
  void look_at(const text::Galley& galley) {
    const std::string& all = galley.text();
    for (const text::Section& section : galley.sections()) {
      if (section.format.family == fonts::kContent || section.format.family == fonts::kContentBold) continue;
      for (std::size_t i = section.begin; i < section.end && i < all.size();) {
        const char32_t c = unicode::decode_next(all, i);
        if (c == U'\n' || c == U'\t') continue;
        if (!fonts_.covers(section.format.family, c)) found_.emplace(c, all);
      }
    }
  }

  [[nodiscard]] std::string report() const {
    std::string out;
    for (const auto& [c, where] : found_) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      out += std::string(code) + " in \"" + where + "\"\n";
    }
    return out;
  }
  [[nodiscard]] bool empty() const { return found_.empty(); }

 private:
  BuiltIn fonts_;
  std::map<char32_t, std::string> found_;
};

class ControlGlyphs : public AppFixture {
 protected:
  void watch(bool on = true) {
    if (on)
      harness->ctx().text().observe_paint([this](const text::Galley& g) { missing.look_at(g); });
    else
      harness->ctx().text().observe_paint({});
  }

  // Hovers every node of the last frame whose name is listed, long enough for its tooltip.
  void hover_each(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
      const toolkit::a11y_recorder::Node* node = harness->find(name);
      if (!node) {
        ADD_FAILURE() << "no control " << name;
        continue;
      }
      harness->move(node->rect.center());
      harness->settle();
      harness->advance(2);
      harness->settle();
    }
    harness->leave();
    harness->settle();
  }

  editor::Editor& editor() { return *app->screen.editor; }
  MindMap& map() { return *app->open_map(); }

  // Opens each tool of the bar in turn on the selection made before.
  void each_mode(std::initializer_list<editor::BarMode> modes) {
    for (editor::BarMode mode : modes) {
      editor().bar.mode = mode;
      harness->settle();
    }
    editor().bar.mode = editor::BarMode::None;
    harness->settle();
  }

  Missing missing;
};

TEST_F(ControlGlyphs, EveryScreenDrawsItsControlsInTheBuiltInFonts) {
  // The sign-in card.
  start(false);
  watch();
  harness->settle();

  // Home, unwatched, and the editor of a starter map.
  restart(true);
  harness->settle();
  ASSERT_TRUE(harness->click("Open map: Project plan"));
  watch();
  harness->settle();
  ASSERT_TRUE(app->screen.editor);

  // Nothing selected: the hint line; then the tooltips of the bars.
  editor().selection = {};
  harness->settle();
  hover_each({"Back to all maps", "Undo", "Redo", "Search", "Version history", "Toggle dark mode", "Zoom out",
              "Zoom in", "Fit map to screen", "Toggle grid"});

  // A topic with an emoji, an image-less body and a link: the bar and each of its tools.
  const NodeId topic = map().children(map().root).front();
  editor().selection.primary = topic;
  harness->settle();
  hover_each({"Add child", "Style", "Link", "More options"});
  each_mode({editor::BarMode::Style, editor::BarMode::Text, editor::BarMode::Emoji, editor::BarMode::Image,
             editor::BarMode::Attachments, editor::BarMode::Link, editor::BarMode::Comments, editor::BarMode::Note,
             editor::BarMode::More});
  for (editor::StyleTab tab : {editor::StyleTab::Fill, editor::StyleTab::Shape, editor::StyleTab::Border,
                               editor::StyleTab::Line}) {
    editor().bar.style_tab = tab;
    editor().bar.mode = editor::BarMode::Style;
    harness->settle();
  }
  editor().bar.mode = editor::BarMode::None;

  // A connection: its bar and tools.
  const NodeId other = map().children(map().root).back();
  frame([&](editor::Editor& e, MindMap& m) {
    editor::Edits edits = e.edits(m);
    (void)edits.connect(topic, other);
    return editor::settle(std::nullopt, false, edits.changed());
  });
  ASSERT_FALSE(map().connections.empty());
  editor().selection = {};
  editor().selection.connection = map().connections.back().id;
  harness->settle();
  each_mode({editor::BarMode::ConnectionColor, editor::BarMode::StartHead, editor::BarMode::EndHead,
             editor::BarMode::ConnectionLine});

  // Connecting and focus mode show their banners.
  editor().selection = {};
  editor().interaction.connect_from = topic;
  harness->settle();
  editor().interaction.connect_from.reset();
  editor().view.focus = topic;
  harness->settle();
  editor().view.focus.reset();

  // The panels of the tool bar, one after the other, and the export menu.
  for (std::string_view name : {"Search", "Version history", "Share", "Export"}) {
    ASSERT_TRUE(harness->click(name)) << name;
    harness->settle();
    harness->key(toolkit::input::Key::Escape);
    harness->settle();
  }
  // Dark mode turns the dark mode glyph round.
  ASSERT_TRUE(harness->click("Toggle dark mode"));
  harness->settle();

  EXPECT_TRUE(missing.empty()) << missing.report();
}

}  // namespace
}  // namespace vornalith::testing_app
