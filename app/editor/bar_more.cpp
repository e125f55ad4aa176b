// The more-options block of the context bar: sixteen text buttons in five rows with the
// less frequent topic commands, and the style clipboard.
//
//   row  actions                                      enabled when
//   1    Cut, Copy, Paste, Duplicate                  Cut, Duplicate: not the root;
//                                                     Paste: a branch was copied
//   2    Copy as text, Copy style, Paste style        Paste style: a style was copied
//   3    Add / Remove numbering, Sort A–Z, Sort Z–A   numbering: a child; sorting: two
//   4    Expand all, Collapse all, Focus / Exit focus expand, collapse: a child
//   5    Show / Remove boundary, Note, Delete         boundary: not the root; Delete:
//                                                     not the root nor the focused topic
//
// "The root" is the root of the laid-out map: in focus mode the focused topic. At most one
// action runs per frame, after the rows are drawn; then the bar goes back to its buttons
// with a back slide, whether or not the action found anything to do, except "Note", which
// opens the note tool.
//
// The style clipboard is one `NodeStyle` in the UI context's memory: every map opened in
// the same run shares it, and it is gone when the application quits.
// Threading: UI thread only.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "app/a11y.hpp"
#include "app/editor/actions.hpp"
#include "app/editor/bar.hpp"
#include "app/editor/editor.hpp"
#include "app/toolkit/widget.hpp"

namespace vornalith::editor::bar {

namespace {

constexpr float kGap = 4;
constexpr float kButtonHeight = 24;
constexpr float kLabelPadding = 16;
constexpr float kTextSize = 12;
constexpr float kRounding = 8;
constexpr ImU32 kDeleteColor = IM_COL32(0xE5, 0x48, 0x4D, 255);

// The rows as ranges of the action list.
constexpr std::array<std::pair<std::size_t, std::size_t>, 5> kRows{{{0, 4}, {4, 7}, {7, 10}, {10, 13}, {13, 16}}};

enum Action : std::size_t {
  kCut = 0,
  kCopy,
  kPaste,
  kDuplicate,
  kCopyText,
  kCopyStyle,
  kPasteStyle,
  kNumbering,
  kSortAsc,
  kSortDesc,
  kExpand,
  kCollapse,
  kFocus,
  kBoundary,
  kNote,
  kDelete,
};

toolkit::memory::Id style_clipboard_key() { return toolkit::memory::Id::of("vornalith-style-clipboard"); }

toolkit::text::TextFormat label_font() {
  toolkit::text::TextFormat format;
  format.size = kTextSize;
  return format;
}

// Draws one row of buttons across the column; the index within `row` of the one clicked.
std::optional<std::size_t> more_row(toolkit::Context& ctx, std::span<const MoreAction> row) {
  const toolkit::text::TextFormat format = label_font();
  std::array<float, 4> base{};
  float sum = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    base[i] = ctx.text().size_of(row[i].label, format).x + kLabelPadding;
    sum += base[i];
  }
  const auto n = static_cast<float>(row.size());
  const float extra = std::max((kColumnWidth - (n - 1) * kGap - sum) / n, 0.0f);
  std::optional<std::size_t> clicked;
  ImDrawList& painter = *ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, kGap);
    const MoreAction& action = row[i];
    const ImVec2 size{base[i] + extra, kButtonHeight};
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(size);
    const Rect rect{pos, {pos.x + size.x, pos.y + size.y}};
    ImGui::BeginDisabled(!action.enabled);
    const toolkit::widget::Response r = toolkit::widget::sense(
        ctx, ImGui::GetID(action.label.data(), action.label.data() + action.label.size()), rect,
        toolkit::widget::Sense::Click);
    ImGui::EndDisabled();
    const ImU32 fill = ImGui::GetColorU32(r.enabled && r.hovered ? ImGuiCol_ButtonHovered : ImGuiCol_Button);
    painter.AddRectFilled(rect.min, rect.max, fill, kRounding);
    ImU32 color = action.label == "Delete" ? kDeleteColor : ImGui::GetColorU32(ImGuiCol_Text);
    if (!action.enabled) color = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const auto g = ctx.text().layout(action.label, format);
    const ImVec2 c = rect.center();
    ctx.text().paint(painter, {c.x - g->size().x / 2, c.y - g->size().y / 2}, *g, color);
    a11y::name(ctx, r, a11y::Role::MenuItem, action.label);
    if (r.clicked && r.enabled) clicked = i;
  }
  return clicked;
}

void copy_style(Editor& editor, Frame& f) {
  const Node* node = editor.selection.primary ? f.map.node(*editor.selection.primary) : nullptr;
  if (!node) return;
  f.ctx.memory().insert(style_clipboard_key(), node->style);
  editor.toast(f.ctx, "Style copied");
}

// Every selected topic takes the copied style but keeps its own emoji.
void paste_style(Frame& f) {
  const std::optional<NodeStyle> copied = f.ctx.memory().get<NodeStyle>(style_clipboard_key());
  if (!copied) return;
  f.style([&](NodeStyle& s) {
    std::optional<std::string> icon = std::move(s.icon);
    s = *copied;
    s.icon = std::move(icon);
  });
}

void toggle_numbering(Editor& editor, Frame& f) {
  if (!editor.selection.primary) return;
  const NodeId id = *editor.selection.primary;
  f.edit([&](MindMap& m) {
    if (Node* node = m.node_mut(id)) node->numbered = !node->numbered;
  });
}

void toggle_focus(Editor& editor) {
  editor.view.focus = editor.view.focus ? std::nullopt : editor.selection.primary;
  editor.view.fit_request = true;
}

void perform(Editor& editor, Frame& f, std::size_t action) {
  switch (action) {
    case kCut: editor.cut(f.ctx, f); break;
    case kCopy: editor.copy(f.ctx, f.map); break;
    case kPaste: editor.paste(f.ctx, f, std::nullopt); break;
    case kDuplicate: editor.duplicate(f); break;
    case kCopyText:
      if (editor.selection.primary) editor.copy_as_text(f.ctx, f.map, *editor.selection.primary, "Copied as text");
      break;
    case kCopyStyle: copy_style(editor, f); break;
    case kPasteStyle: paste_style(f); break;
    case kNumbering: toggle_numbering(editor, f); break;
    case kSortAsc: editor.sort(f, false); break;
    case kSortDesc: editor.sort(f, true); break;
    case kExpand: editor.set_folded_below(f, false); break;
    case kCollapse: editor.set_folded_below(f, true); break;
    case kFocus: toggle_focus(editor); break;
    case kBoundary: f.style([](NodeStyle& s) { s.boundary = !s.boundary; }); break;
    case kNote: choose(editor.bar, BarMode::Note, f.ctx.time()); return;
    case kDelete: editor.delete_selected(f); break;
    default: break;
  }
  back(editor.bar, f.ctx.time());
}

}  // namespace

std::array<MoreAction, 16> more_actions(const Editor& editor, toolkit::Context& ctx, const MindMap& map,
                                        const Node& topic, bool is_root) {
  const std::size_t children = map.children(topic.id).size();
  const bool focused = editor.view.focus.has_value();
  const bool focus_root = focused && *editor.view.focus == topic.id;
  return {{
      {"Cut", !is_root},
      {"Copy", true},
      {"Paste", kept_clip(ctx) != nullptr},
      {"Duplicate", !is_root},
      {"Copy as text", true},
      {"Copy style", true},
      {"Paste style", ctx.memory().find<NodeStyle>(style_clipboard_key()) != nullptr},
      {topic.numbered ? "Remove numbering" : "Add numbering", children >= 1},
      {"Sort A\xE2\x80\x93Z", children >= 2},
      {"Sort Z\xE2\x80\x93" "A", children >= 2},
      {"Expand all", children >= 1},
      {"Collapse all", children >= 1},
      {focused ? "Exit focus" : "Focus mode", true},
      {topic.style.boundary ? "Remove boundary" : "Show as boundary", !is_root},
      {"Note", true},
      {"Delete", !is_root && !focus_root},
  }};
}

void more_tool(Editor& editor, Frame& f, const Node& topic, bool is_root) {
  const std::array<MoreAction, 16> actions = more_actions(editor, f.ctx, f.map, topic, is_root);
  std::optional<std::size_t> chosen;
  for (const auto& [first, last] : kRows) {
    const std::span<const MoreAction> row(actions.data() + first, last - first);
    if (const auto i = more_row(f.ctx, row)) chosen = first + *i;
  }
  if (chosen) perform(editor, f, *chosen);
}

}  // namespace vornalith::editor::bar
