// Every character the app draws in its own controls comes from the fonts built into the
// program: a glyph only a system font has shows blank (or as a box) on a machine without
// that font. Frames of every screen reachable headless are drawn: the sign-in card; home
// (the sidebar in both themes, the gallery's cards and rows with a starred and an
// unstarred map, the map menu of a map and of a trashed one, the top bar, hero and
// templates, the import dialog, the Shared with me section and a received invitation);
// the editor (its bars, every tool of the context bar, the connection bar and its tools,
// the export menu, find, the version history, the banners, the hint line and the
// tooltips of the bars); and the share panel with a collaborator who is present. Every
// character of every text painted in a control's font family is looked up in that
// family's built-in fonts. Topic text, map titles and emoji cells are drawn in the
// content families, which hold what the user typed or picked and may take the colour
// emoji font: they are left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/collab/collab.hpp"
#include "app/editor/editor.hpp"
#include "app/store/store.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/text.hpp"
#include "core/unicode.hpp"
#include "tests/app/editor/frames.hpp"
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

// Emoji code points: the blocks of pictographs, emoticons and symbols that are emoji by
// default (the sidebar's 🏠 🗺 👥 🗑 and the menu's 📝 📋 lie there) and the star ⭐. The
// text-style symbols (arrows, ★, ☀, ●) are not among them: the controls draw those from
// the icon font.
bool emoji(char32_t c) { return (c >= 0x1F300 && c <= 0x1FAFF) || c == 0x2B50; }

// The joiner and the variation selectors that build emoji sequences draw nothing of
// their own.
bool invisible(char32_t c) { return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F); }

// The colour emoji font found on the system, alone.
class EmojiFont {
 public:
  EmojiFont() : text_(only_emoji()) {}

  bool has(char32_t c) { return text_.family_has_glyph(std::string(fonts::kProportional), c); }

 private:
  static fonts::Definitions only_emoji() {
    fonts::Definitions defs = fonts::app_definitions();
    std::erase_if(defs.fonts, [](const auto& font) { return font.first != fonts::kEmoji; });
    for (auto& [family, names] : defs.families)
      std::erase_if(names, [&](const std::string& name) { return name != fonts::kEmoji; });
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
        if (c == U'\n' || c == U'\t' || invisible(c)) continue;
        // The system's own texts put colour emoji before some labels ("🏠  Home",
        // "🗑  Move to trash"). Those come from the colour emoji font the set-up installs
        // with the system's packages: it is the text system's fallback for emoji, and no
        // built-in font draws emoji in colour. So an emoji shown in colour by default is
        // accepted when that font has it; any other character must be built in.
        if (fonts_.covers(section.format.family, c)) continue;
        if (emoji(c) && emoji_.has(c)) continue;
        found_.emplace(c, all);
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
  EmojiFont emoji_;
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

  // Home's top bar, hero, templates, import dialog and the map menu of `title`.
  void walk_home(const std::string& title) {
    ASSERT_TRUE(harness->click("Map options: " + title));
    harness->settle();
    ASSERT_TRUE(harness->click("Copy as Markdown"));  // closes the menu, changes nothing
    harness->settle();
    ASSERT_TRUE(harness->click("Browse templates"));
    harness->settle();
    ASSERT_TRUE(harness->click("Browse templates"));
    harness->settle();
    ASSERT_TRUE(harness->click("Import\u2026"));
    harness->settle();
    harness->key(toolkit::input::Key::Escape);
    harness->settle();
    ASSERT_FALSE(app->home.import_open);
  }

  // Hovers every node of the last frame whose name is listed, long enough for its tooltip.
  void hover_each(std::initializer_list<std::string> names) {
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

// An access entry as the hub keeps it: the members made into the people list for "me".
collab::Access access_of(std::vector<cloud::Member> members = {}, std::vector<cloud::PendingInvite> pending = {},
                         std::string link = {}, double fetched = 0) {
  return collab::Access{std::make_shared<const cloud::PeopleList>(cloud::people::make(std::move(members), "me")),
                        std::move(pending), std::move(link), fetched};
}

TEST_F(ControlGlyphs, EveryScreenDrawsItsControlsInTheBuiltInFonts) {
  // The sign-in card.
  start(false);
  watch();
  harness->settle();

  // Home: a starred and an unstarred map, and a trashed one.
  restart(true);
  ASSERT_GE(app->library.maps.size(), 2u);
  app->library.maps[0].favorite = true;
  app->library.maps[1].favorite = false;
  (void)app->library.create("Old notes", 0);
  app->library.maps.back().trashed = true;
  const std::string first = app->library.maps[0].title;
  const std::string trashed = app->library.maps.back().title;
  watch();
  harness->settle();
  hover_each({"Unfavorite: " + first, "List view", "Grid view"});
  walk_home(first);
  // The dark theme turns the theme button's glyph round.
  ASSERT_TRUE(harness->click("Toggle dark mode"));
  harness->settle();
  ASSERT_TRUE(harness->click("Toggle dark mode"));
  harness->settle();
  // Each section, in both views.
  for (const bool grid : {false, true}) {
    ASSERT_TRUE(harness->click(grid ? "Grid view" : "List view"));
    harness->settle();
    for (std::string_view section : {"All maps", "Favorites", "Shared with me", "Trash", "Home"}) {
      ASSERT_TRUE(harness->click(section)) << section;
      harness->settle();
    }
  }
  // The map menu of a trashed map.
  ASSERT_TRUE(harness->click("Trash"));
  harness->settle();
  ASSERT_TRUE(harness->click("Map options: " + trashed));
  harness->settle();
  ASSERT_TRUE(harness->click("Restore"));
  harness->settle();
  ASSERT_TRUE(harness->click("Home"));
  harness->settle();
  // A received invitation, above the rest (which it pushes out of the window).
  app->collab.invites = {{.map = "m1", .role = "editor", .title = "Plan", .from_name = "Bo",
                          .from_email = "bo@x.org", .at = 0}};
  harness->settle();
  ASSERT_NE(harness->find("Decline: Plan"), nullptr);
  app->collab.invites.clear();
  harness->settle();

  // The editor of a starter map.
  ASSERT_TRUE(harness->click("Open map: Project plan"));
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

// The share panel of a shared map as its owner sees it, with a collaborator who is in
// the map now and an invitation not accepted yet: the rows' role pickers and "here now".
TEST(ControlGlyphsShare, TheSharePanelDrawsItsControlsInTheBuiltInFonts) {
  cloud::CloudOptions options;
  cloud::Endpoints closed;  // a closed port: the panel reaches no service
  closed.identity = closed.token = closed.database = closed.firestore = closed.storage = "http://127.0.0.1:9";
  options.endpoints = closed;
  options.restore_session = false;
  collab::Collab hub = collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
  cloud::Auth auth;
  auth.session = {.uid = "me", .email = "ann@x.io", .name = "Ann", .email_verified = true};
  auth.id_token = "token";
  hub.cloud.auth = std::move(auth);
  hub.access["map1"] = access_of({{"me", "owner", "Ann", "ann@x.io", "#111111"},
                                       {"u2", "editor", "Bob", "bob@x.io", "#222222"},
                                       {"u3", "viewer", "Cy", "cy@x.io", ""}},
                                      {{"dee,x,io", "dee@x.io", "viewer", 5}},
                                      "viewer",
                                      0);
  cloud::Peer bob;
  bob.uid = "u2";
  bob.color = "#ABCDEF";
  hub.peers["map1"] = {{"p", bob}};
  hub.people_here["map1"] = {{"u2", {"p"}}};

  MindMap map = editor::testing::plan_map();
  map.cloud = CloudLink{"map1", "owner"};
  editor::Editor ed = editor::Editor::create(map.id, map.root);
  ed.share.open = true;
  ed.share.members_asked_at = 1e9;  // no read while the test looks
  const Palette palette = Palette::light();
  Missing missing;
  toolkit::testing::Harness h([&](toolkit::Context& ctx) {
    toolkit::testing::RootWindow root;
    (void)ed.ui(ctx, {{0, 0}, {1280, 820}}, map, palette, true, false, nullptr, &hub);
  });
  h.ctx().text().observe_paint([&](const text::Galley& g) { missing.look_at(g); });
  h.settle();
  ASSERT_NE(h.find("\u25CF here now"), nullptr);
  ASSERT_TRUE(h.click("Role: Bob"));
  h.settle();
  h.key(toolkit::input::Key::Escape);
  h.settle();

  EXPECT_TRUE(missing.empty()) << missing.report();
}

}  // namespace
}  // namespace vornalith::testing_app
