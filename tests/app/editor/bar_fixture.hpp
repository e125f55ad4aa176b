// Shared by the context bar's tool tests: the editor frames of frames.hpp with one tool of
// the bar opened on a chosen selection, and its controls found and clicked by accessible
// name.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "app/editor/bar.hpp"
#include "tests/app/editor/frames.hpp"

namespace vornalith::editor::testing {

class BarFrames : public EditorFrames {
 protected:
  using EditorFrames::EditorFrames;

  void SetUp() override { h.settle(); }

  // Selects the topics (the last one primary) and opens `mode` on them.
  void open(BarMode mode, std::initializer_list<std::string_view> texts) {
    editor.selection = {};
    for (std::string_view t : texts) {
      if (editor.selection.primary) editor.selection.extra.push_back(*editor.selection.primary);
      editor.selection.primary = topic(map, t);
    }
    h.settle();
    editor.bar.mode = mode;
    h.settle();
  }

  // Clicks a control of the bar; the test stops when there is none.
  void click(std::string_view name) {
    ASSERT_NE(h.find(name), nullptr) << name;
    ASSERT_TRUE(h.click(name)) << name;
    h.settle();
  }

  bool shown(std::string_view name) const { return h.find(name) != nullptr; }
  bool enabled(std::string_view name) const {
    const auto* node = h.find(name);
    return node && node->enabled;
  }

  const NodeStyle& style_of(std::string_view text) { return map.node(topic(map, text))->style; }
  NodeStyle& edit_style(std::string_view text) { return map.node_mut(topic(map, text))->style; }
};

}  // namespace vornalith::editor::testing
