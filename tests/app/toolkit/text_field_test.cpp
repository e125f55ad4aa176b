// Text fields: every character, emoji sequences included, survives typing, pasting,
// cursor moves, deletion, undo and the clipboard; focus and key consumption.
#include "app/toolkit/text_field.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/toolkit/fonts.hpp"

namespace vornalith::toolkit::text {
namespace {

const std::string kFamily = "👨‍👩‍👧";        // ZWJ sequence: 18 bytes, one cluster
const std::string kFlag = "🇩🇪";            // regional indicator pair
const std::string kThumb = "👍🏽";           // emoji with a skin tone
const std::string kKeycap = "1️⃣";           // digit, VS16, keycap

class FieldTest : public ::testing::Test {
 protected:
  FieldTest() {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // no settings file from tests
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {800, 600};
    io.DeltaTime = 1.f / 60;
    io.Fonts->Build();
    io.UserData = &clipboard;
    io.SetClipboardTextFn = [](void* data, const char* text) { *static_cast<std::string*>(data) = text; };
    io.GetClipboardTextFn = [](void* data) { return static_cast<std::string*>(data)->c_str(); };
    io.ClipboardUserData = &clipboard;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;  // our key codes are ImGuiKey_ values
  }
  ~FieldTest() override { ImGui::DestroyContext(); }

  // Draws the field once in a frame with the given input.
  FieldResult frame(FieldInput input, const FieldStyle& field_style, const std::function<void()>& before = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.f / 60;
    io.MousePos = input.mouse;
    io.MouseDown[0] = input.mouse_down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({800, 600});
    ImGui::Begin("canvas");
    if (before) before();
    last_input = input;
    FieldResult result = text_field(system, last_input, kId, text, field_style);
    ImGui::End();
    ImGui::Render();
    return result;
  }
  FieldResult frame(FieldInput input) { return frame(std::move(input), style); }

  static FieldInput keys(std::initializer_list<FieldKeyPress> presses) {
    FieldInput in;
    in.keys = presses;
    return in;
  }
  static FieldInput typed(std::u32string chars) {
    FieldInput in;
    in.typed = std::move(chars);
    return in;
  }
  void focus() {
    request_field_focus(system, kId);
    ASSERT_TRUE(frame({}).focused);
  }
  [[nodiscard]] std::size_t caret() { return field_state(system, kId).caret; }

  static constexpr ImGuiID kId = 0x5EED;
  TextSystem system{fonts::app_definitions()};
  std::string text;
  std::string clipboard;
  FieldInput last_input;
  FieldStyle style = [] {
    FieldStyle s;
    s.format.family = std::string(fonts::kContent);
    s.format.size = 16;
    s.width = 300;
    s.position = ImVec2{20, 20};
    return s;
  }();
};

TEST_F(FieldTest, EmojiSurviveARoundTripThroughTheField) {
  focus();
  frame(typed(U"Hi 😀 "));
  FieldInput paste;
  paste.pastes = {FieldPaste{kFamily + kFlag + kThumb + kKeycap + " ok"}};
  EXPECT_TRUE(frame(paste).changed);
  EXPECT_EQ(text, "Hi 😀 " + kFamily + kFlag + kThumb + kKeycap + " ok");
  // Out through the clipboard and back in unchanged.
  frame(keys({{ImGuiKey_A, true}}));
  FieldInput copy;
  copy.copy = true;
  frame(copy);
  EXPECT_EQ(clipboard, text);
  const std::string before = text;
  FieldInput cut;
  cut.cut = true;
  frame(cut);
  EXPECT_EQ(text, "");
  FieldInput back;
  back.pastes = {FieldPaste{clipboard}};
  frame(back);
  EXPECT_EQ(text, before);
}

TEST_F(FieldTest, CharactersFromImGuiKeepTheirThirtyTwoBits) {
  focus();
  ImGuiIO& io = ImGui::GetIO();
  for (unsigned int c : {0x1F600u, 0x1F44Du, 0x1F3FDu}) io.AddInputCharacter(c);
  io.AddInputCharacterUTF16(0xD83D);  // a surrogate pair arrives as one character
  io.AddInputCharacterUTF16(0xDE00);
  ImGui::NewFrame();
  ImGui::Begin("canvas");
  FieldInput in = field_input_from_imgui();
  text_field(system, in, kId, text, style);
  ImGui::End();
  ImGui::Render();
  EXPECT_EQ(text, "😀" + kThumb + "😀");
}

TEST_F(FieldTest, CaretAndDeletionTakeWholeClusters) {
  text = "a" + kFamily + "b" + kFlag;
  focus();
  set_field_selection(system, kId, text.size(), text.size());
  frame(keys({{ImGuiKey_LeftArrow}}));
  EXPECT_EQ(caret(), text.size() - kFlag.size());
  frame(keys({{ImGuiKey_LeftArrow}, {ImGuiKey_LeftArrow}}));
  EXPECT_EQ(caret(), 1u);
  frame(keys({{ImGuiKey_Delete}}));
  EXPECT_EQ(text, "ab" + kFlag);
  frame(keys({{ImGuiKey_End}, {ImGuiKey_Backspace}}));
  EXPECT_EQ(text, "ab");
  frame(typed(U"\U0001F44D\U0001F3FD"));
  EXPECT_EQ(text, "ab" + kThumb);
  frame(keys({{ImGuiKey_Backspace}}));
  EXPECT_EQ(text, "ab");
}

TEST_F(FieldTest, WordsSelectionAndUndo) {
  text = "alpha beta gamma";
  focus();
  set_field_selection(system, kId, 0, 0);
  frame(keys({{ImGuiKey_RightArrow, true}}));
  EXPECT_EQ(caret(), 6u);
  frame(keys({{ImGuiKey_RightArrow, true, true}}));  // Ctrl+Shift: select "beta "
  EXPECT_EQ(field_state(system, kId).anchor, 6u);
  EXPECT_EQ(caret(), 11u);
  frame(typed(U"B "));
  EXPECT_EQ(text, "alpha B gamma");
  frame(keys({{ImGuiKey_Backspace, true}}));
  EXPECT_EQ(text, "alpha gamma");
  frame(keys({{ImGuiKey_Z, true}}));
  EXPECT_EQ(text, "alpha B gamma");
  frame(keys({{ImGuiKey_Z, true}}));
  EXPECT_EQ(text, "alpha beta gamma");
  frame(keys({{ImGuiKey_Y, true}}));
  EXPECT_EQ(text, "alpha B gamma");
  frame(keys({{ImGuiKey_Z, true, true}}));  // Ctrl+Shift+Z redoes too
  EXPECT_EQ(text, "alpha gamma");
}

// The span a frame reports changed turns a copy of the text as it was into the text as
// it is, whatever the frame's edits were (several of them, undo and redo included).
TEST_F(FieldTest, AFramesChangeSpanCarriesACopyAlong) {
  struct Case {
    const char* name;
    std::size_t caret;  // where the frame starts, with nothing selected
    FieldInput input;
  };
  FieldInput mixed = typed(U"xyz");
  mixed.keys = {{ImGuiKey_LeftArrow}, {ImGuiKey_LeftArrow}, {ImGuiKey_Backspace}, {ImGuiKey_Home, true},
                {ImGuiKey_Delete}};
  FieldInput pasted;
  pasted.pastes.push_back({"P\nQ", std::nullopt, false});
  pasted.keys = {{ImGuiKey_End, true}, {ImGuiKey_Backspace}};
  const Case cases[] = {
      {"typed at the end", 16, typed(U"!")},
      {"typed inside, then a delete at the start", 6, mixed},
      {"pasted, then a backspace at the end", 3, pasted},
      {"undone and redone", 16, keys({{ImGuiKey_Z, true}, {ImGuiKey_Y, true}, {ImGuiKey_Z, true}})},
  };
  for (const Case& c : cases) {
    text = "alpha beta gamma";
    focus();
    frame(typed(U"+"));  // an undo step for the last case
    set_field_selection(system, kId, c.caret, c.caret);
    frame({});
    std::string copy = text;
    const FieldResult r = frame(c.input);
    ASSERT_TRUE(r.changed) << c.name;
    ASSERT_LE(r.change.at + r.change.removed, copy.size()) << c.name;
    copy.replace(r.change.at, r.change.removed, text, r.change.at, r.change.inserted);
    EXPECT_EQ(copy, text) << c.name;
    EXPECT_LE(r.change.removed + r.change.inserted, copy.size() + 8) << c.name;
    field_state(system, kId) = {};
  }
}

TEST_F(FieldTest, SingleAndMultipleLines) {
  focus();
  FieldInput paste;
  paste.pastes = {FieldPaste{"one\r\ntwo\nthree"}};
  frame(paste);
  EXPECT_EQ(text, "one two three");
  EXPECT_TRUE(frame(keys({{ImGuiKey_Enter}})).submitted);
  EXPECT_EQ(text, "one two three");

  FieldStyle multi = style;
  multi.multiline = true;
  multi.width = 60;
  text.clear();
  frame(paste, multi);
  EXPECT_EQ(text, "one\r\ntwo\nthree");
  frame(keys({{ImGuiKey_Enter}}), multi);
  EXPECT_EQ(text, "one\r\ntwo\nthree\n");
  // Up and Down keep the column between rows.
  text = "abc\nabc\nabc";
  set_field_selection(system, kId, 2, 2);
  frame(keys({{ImGuiKey_DownArrow}}), multi);
  EXPECT_EQ(caret(), 6u);
  frame(keys({{ImGuiKey_DownArrow}, {ImGuiKey_DownArrow}}), multi);
  EXPECT_EQ(caret(), text.size());
  frame(keys({{ImGuiKey_Home}}), multi);
  EXPECT_EQ(caret(), 8u);
  // The field grows with its rows.
  const FieldResult grown = frame({}, multi);
  EXPECT_NEAR(grown.max.y - grown.min.y, 3 * system.row_height(multi.format), 0.01f);
}

// A text of megabytes: each frame lays out and paints a window of it around the caret,
// with whole first and last rows, the caret's part is what shows (its end after a paste,
// where typing goes on), and the caret's moves take the window along.
TEST_F(FieldTest, AHugeTextIsShownAroundTheCaret) {
  std::string lines;
  for (int k = 0; lines.size() < 1'000'000; ++k) lines += "line " + std::to_string(k) + " of the text\n";
  const std::string last_line = "line " + std::to_string(std::count(lines.begin(), lines.end(), '\n') - 1) + " of the text";
  struct Case {
    const char* name;
    bool multiline;
  };
  for (const Case& c : {Case{"multi-line", true}, Case{"one line", false}}) {
    SCOPED_TRACE(c.name);
    FieldStyle s = style;
    s.multiline = c.multiline;
    s.max_height = 5 * system.row_height(s.format);
    text.clear();
    field_state(system, kId) = {};
    request_field_focus(system, kId);
    ASSERT_TRUE(frame({}, s).focused);
    std::vector<std::string> painted;
    system.observe_paint([&](const Galley& g) { painted.push_back(g.text()); });
    const auto shown = [&](std::string_view part) {
      return std::any_of(painted.begin(), painted.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    };
    const auto largest = [&] {
      std::size_t n = 0;
      for (const std::string& t : painted) n = std::max(n, t.size());
      return n;
    };

    FieldInput paste;
    paste.pastes = {FieldPaste{lines}};
    EXPECT_TRUE(frame(paste, s).partial);
    const std::string end_line = c.multiline ? last_line + "\n" : last_line + " ";
    painted.clear();
    frame(typed(U"XYZ"), s);
    ASSERT_EQ(text.size(), lines.size() + 3);
    EXPECT_TRUE(text.ends_with(end_line + "XYZ"));
    EXPECT_TRUE(shown(end_line + "XYZ")) << "the end typed at is not shown";
    EXPECT_LE(largest(), std::size_t{16} << 10);

    // Ctrl+Home: the text's start shows, its last row whole.
    painted.clear();
    frame(keys({{ImGuiKey_Home, true}}), s);
    EXPECT_EQ(caret(), 0u);
    EXPECT_TRUE(shown(c.multiline ? "line 0 of the text\nline 1" : "line 0 of the text line 1"));
    for (const std::string& t : painted) {
      if (t.starts_with("line 0 ")) {
        EXPECT_TRUE(t.back() == (c.multiline ? '\n' : ' ')) << "a cut row ends the window: ..." << t.substr(t.size() - 20);
      }
    }
    // A step past the window's end moves it on, and the end is still where typing goes.
    if (c.multiline) {
      FieldInput down;
      down.keys.assign(2000, FieldKeyPress{ImGuiKey_DownArrow});
      painted.clear();
      frame(down, s);
      EXPECT_EQ(caret(), text.find("line 2000 of"));
      EXPECT_TRUE(shown("line 2000 of the text\n"));
    }
    frame(keys({{ImGuiKey_End, true}, {ImGuiKey_Backspace}, {ImGuiKey_Backspace}}), s);
    EXPECT_TRUE(text.ends_with(end_line + "X"));
    EXPECT_EQ(caret(), text.size());
    system.observe_paint({});
  }
}

TEST_F(FieldTest, FocusFollowsRequestsAndPresses) {
  EXPECT_FALSE(frame({}).focused);
  FieldInput type = typed(U"x");
  frame(type);
  EXPECT_EQ(text, "");  // no focus, no typing
  FieldInput press;
  press.mouse = {25, 25};
  press.mouse_pressed = press.mouse_down = true;
  FieldResult r = frame(press);
  EXPECT_TRUE(r.focused && r.gained_focus);
  EXPECT_TRUE(field_has_focus(kId));
  FieldInput outside;
  outside.mouse = {700, 500};
  outside.mouse_pressed = outside.mouse_down = true;
  r = frame(outside);
  EXPECT_TRUE(r.lost_focus);
  EXPECT_FALSE(field_has_focus(kId));
}

// A read-only field (its form waits) edits nothing, yet a press takes the focus and it keeps
// it as any field, one line, multi-line or one line in rows alike: no key typed into it
// leaves the field's hands for the controls behind it. Selecting and copying still work.
TEST_F(FieldTest, AReadOnlyFieldTakesAndKeepsTheFocusAndEditsNothing) {
  struct Case {
    const char* name;
    bool multiline;
    float max_height;
  };
  const Case shapes[] = {{"one line", false, 0}, {"multi-line", true, 0}, {"one line in rows", false, 80}};
  for (const Case& shape : shapes) {
    SCOPED_TRACE(shape.name);
    FieldStyle waiting = style;
    waiting.multiline = shape.multiline;
    waiting.max_height = shape.max_height;
    waiting.read_only = true;
    text = "waits";
    forget_field_history(system, kId);
    EXPECT_FALSE(frame({}, waiting).focused);
    FieldInput press;
    press.mouse = {25, 25};
    press.mouse_pressed = press.mouse_down = true;
    EXPECT_TRUE(frame(press, waiting).gained_focus);
    FieldInput edits = typed(U"typed");
    edits.keys = {{ImGuiKey_Backspace}, {ImGuiKey_Delete, true}, {ImGuiKey_Enter}, {ImGuiKey_Z, true},
                  {ImGuiKey_Y, true}, {ImGuiKey_V, true}};
    edits.pastes = {FieldPaste{"pasted"}};
    clipboard = "clip";
    const FieldResult r = frame(edits, waiting);
    EXPECT_TRUE(r.focused);
    EXPECT_TRUE(field_has_focus(kId));
    EXPECT_FALSE(r.changed || r.submitted);
    EXPECT_EQ(text, "waits");
    EXPECT_TRUE(last_input.pastes.empty()) << "a paste into the focused field is its, to drop";
    frame(keys({{ImGuiKey_A, true}}), waiting);
    FieldInput cut;
    cut.cut = true;
    EXPECT_FALSE(frame(cut, waiting).changed);
    EXPECT_EQ(clipboard, "waits") << "cut copies what it cannot take away";
    EXPECT_EQ(text, "waits");
    EXPECT_TRUE(frame({}, waiting).focused) << "an idle frame keeps the focus";
    release_field_focus(system, kId);
  }
}

// A focused field holds ImGui's active id; a control drawn before it in the frame takes a
// press only when the press freed the field first. A press on the field stays the field's.
TEST_F(FieldTest, APressElsewhereFreesTheFieldForTheControlUnderIt) {
  const auto press_at = [](ImVec2 p) {
    FieldInput in;
    in.mouse = p;
    in.mouse_pressed = in.mouse_down = true;
    return in;
  };
  bool button_active = false;
  const auto button_then_field = [&](ImVec2 press, bool free) {
    return [&, press, free] {
      if (free) free_field_for_press(system, press);
      ImGui::SetCursorScreenPos({600, 400});
      ImGui::InvisibleButton("drawn before the field", {100, 100});
      button_active = ImGui::IsItemActive();
    };
  };
  for (const bool free : {false, true}) {
    SCOPED_TRACE(free);
    focus();
    frame({}, style, button_then_field({650, 450}, false));  // the pointer rests over the button
    FieldResult r = frame(press_at({650, 450}), style, button_then_field({650, 450}, free));
    // Without the freeing the field keeps the press from the button.
    EXPECT_EQ(button_active, free);
    EXPECT_TRUE(r.lost_focus);
    EXPECT_FALSE(field_has_focus(kId));
    frame({});  // the button lets go
  }

  focus();
  frame({});
  const FieldResult on_field = frame(press_at({25, 25}), style, button_then_field({25, 25}, true));
  EXPECT_TRUE(on_field.focused);
  EXPECT_FALSE(on_field.lost_focus || on_field.gained_focus);
  EXPECT_TRUE(field_has_focus(kId));
}

TEST_F(FieldTest, PressesPlaceTheCaretAndDoubleClicksSelectAWord) {
  text = "alpha beta";
  focus();
  FieldInput end;
  end.mouse = {290, 25};
  end.mouse_pressed = end.mouse_down = true;
  frame(end);
  EXPECT_EQ(caret(), text.size());
  FieldInput start = end;
  start.mouse = {20, 25};
  frame(start);
  EXPECT_EQ(caret(), 0u);
  FieldInput word = end;
  word.mouse = {20 + system.layout("alpha be", style.format)->size().x, 25};
  word.mouse_double = true;
  frame(word);
  EXPECT_EQ(field_state(system, kId).anchor, 6u);
  EXPECT_EQ(caret(), 10u);
}

TEST_F(FieldTest, TextChangedByTheCallerKeepsTheCaretOnABoundary) {
  text = "abc" + kFamily;
  focus();
  set_field_selection(system, kId, text.size(), text.size());
  frame({});
  text = "a" + kFamily.substr(0, 7);  // cut inside the sequence: man and a dangling joiner
  frame({});
  EXPECT_EQ(caret(), text.size());
  set_field_selection(system, kId, 5, 5);
  frame({});
  EXPECT_EQ(caret(), 1u);  // inside the cluster: moved to its start
}

// Undo and redo apply only steps recorded against the text they meet. The caller gives
// the field another text between frames (another edit, a remote change), or says a new
// session begins: Ctrl+Z and Ctrl+Shift+Z then change nothing, throw nothing, and typing
// after them opens a step of its own, which undoes to the text it was typed into.
TEST_F(FieldTest, UndoAppliesOnlyStepsOfTheTextItMeets) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;  // what happens to the text between frames
    bool forget;                               // the caller says a new session begins
  };
  const Case cases[] = {
      {"a shorter text", [](std::string& t) { t = "Welcome"; }, false},
      {"a longer text", [](std::string& t) { t += " and " + kFamily + " more"; }, false},
      {"a text of the same size", [](std::string& t) { std::fill(t.begin(), t.end() - 1, 'q'); }, false},
      {"the same text, a new session", [](std::string&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field_state(system, kId) = {};
    text = "Welcome " + kThumb;
    focus();
    set_field_selection(system, kId, text.size(), text.size());
    frame(typed(U" ZZZ"));
    frame(keys({{ImGuiKey_Home, true}}));
    frame(typed(U"A"));
    frame(keys({{ImGuiKey_Z, true}}));  // a redo step too
    ASSERT_EQ(text, "Welcome " + kThumb + " ZZZ");
    c.change(text);
    if (c.forget) forget_field_history(system, kId);
    const std::string met = text;
    for (const FieldKeyPress press : {FieldKeyPress{ImGuiKey_Z, true}, FieldKeyPress{ImGuiKey_Z, true, true},
                                      FieldKeyPress{ImGuiKey_Y, true}}) {
      FieldResult r;
      ASSERT_NO_THROW(r = frame(keys({press})));
      EXPECT_EQ(text, met);
      EXPECT_FALSE(r.changed);
    }
    EXPECT_TRUE(field_state(system, kId).undo.empty());
    EXPECT_TRUE(field_state(system, kId).redo.empty());
    // Typing goes on in a step of its own.
    set_field_selection(system, kId, text.size(), text.size());
    frame(typed(U"xy"));
    EXPECT_EQ(text, met + "xy");
    frame(keys({{ImGuiKey_Z, true}}));
    EXPECT_EQ(text, met);
    frame(keys({{ImGuiKey_Z, true}}));
    EXPECT_EQ(text, met);
  }
}

// A step whose spans hold other bytes than it left there (the text was changed in place,
// keeping its size, while the field was not drawn) is dropped whole: of a step of many
// replacements, where the later ones still fit, none is applied in the end.
TEST_F(FieldTest, AStepThatNoLongerFitsChangesNoByte) {
  text = "alpha beta";
  focus();
  set_field_selection(system, kId, text.size(), text.size());
  const std::u32string typed_one_by_one = U"0123456789abcdefghij";
  for (char32_t c : typed_one_by_one) frame(typed(std::u32string(1, c)));  // one step of 20 replacements
  ASSERT_EQ(field_state(system, kId).undo.size(), 1u);
  ASSERT_EQ(field_state(system, kId).undo.back().changes.size(), 20u);
  text[10] = '#';  // where the first key went: far from where the last ones went
  const std::string met = text;
  frame({});
  FieldResult r;
  ASSERT_NO_THROW(r = frame(keys({{ImGuiKey_Z, true}})));
  EXPECT_EQ(text, met);
  EXPECT_TRUE(field_state(system, kId).undo.empty());
  EXPECT_TRUE(field_state(system, kId).redo.empty());
  // What the frame reports as changed still carries a copy of the text along.
  if (r.changed) {
    std::string copy = met;
    copy.replace(r.change.at, r.change.removed, text, r.change.at, r.change.inserted);
    EXPECT_EQ(copy, text);
  }
}

TEST(FieldInputTest, ConsumeTakesPlainAndShiftedPressesOnly) {
  FieldInput in;
  in.keys = {{ImGuiKey_Enter}, {ImGuiKey_Enter, false, true}, {ImGuiKey_Enter, true}, {ImGuiKey_Tab}};
  EXPECT_EQ(in.consume(ImGuiKey_Enter), 2);
  ASSERT_EQ(in.keys.size(), 2u);
  EXPECT_TRUE(in.keys[0].ctrl);
  EXPECT_EQ(in.consume(ImGuiKey_Escape), 0);
}

}  // namespace
}  // namespace vornalith::toolkit::text
