// Shared by the renderer's tests: a text system with the application's fonts, small map
// builders, and readers of recorded shapes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/palette.hpp"
#include "app/render/render.hpp"
#include "app/toolkit/fonts.hpp"
#include "app/toolkit/text.hpp"
#include "core/model.hpp"

namespace vornalith::render::testing {

// One text system for a whole test binary: building fonts is the slow part.
inline toolkit::text::TextSystem& text_system() {
  static toolkit::text::TextSystem system(toolkit::fonts::app_definitions());
  return system;
}

inline Ui test_ui(media::Cache* images = nullptr) { return Ui(text_system(), images); }

// A layout kept across frames against a fresh full layout of the same map: the root, the
// bounds and every topic's box, in order.
inline void expect_same_layout(const MapLayout& kept, const MapLayout& fresh) {
  EXPECT_EQ(kept.root, fresh.root);
  EXPECT_EQ(kept.bounds.min.x, fresh.bounds.min.x);
  EXPECT_EQ(kept.bounds.min.y, fresh.bounds.min.y);
  EXPECT_EQ(kept.bounds.max.x, fresh.bounds.max.x);
  EXPECT_EQ(kept.bounds.max.y, fresh.bounds.max.y);
  ASSERT_EQ(kept.boxes.size(), fresh.boxes.size());
  auto k = kept.boxes.begin();
  for (const auto& [id, box] : fresh.boxes) {
    EXPECT_EQ(k->first, id);
    EXPECT_EQ(k->second, box) << "topic " << id.value;
    ++k;
  }
}

// Adds a child and returns its id; the parent must exist.
inline NodeId child(MindMap& map, NodeId parent, std::string text) {
  return map.insert_child(parent, std::nullopt, std::move(text)).value();
}

// Adds `n` children with one text and returns their ids.
inline std::vector<NodeId> children(MindMap& map, NodeId parent, std::size_t n, const std::string& text = "Topic") {
  std::vector<NodeId> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(child(map, parent, text));
  return out;
}

// A floating topic at `at` (its centre).
inline NodeId floating(MindMap& map, std::string text, FloatPos at) {
  const NodeId id{map.next_id++};
  Node node;
  node.id = id;
  node.text = std::move(text);
  node.float_pos = at;
  map.nodes.emplace(id, std::move(node));
  return id;
}

inline Rect rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y1}}; }

inline std::vector<const Shape*> of_kind(const Shapes& shapes, Shape::Kind kind) {
  std::vector<const Shape*> out;
  for (const Shape& s : shapes.shapes()) {
    if (s.kind == kind) out.push_back(&s);
  }
  return out;
}

inline std::vector<std::string> texts(const Shapes& shapes) {
  std::vector<std::string> out;
  for (const Shape* s : of_kind(shapes, Shape::Kind::Text)) out.push_back(shapes.galley(*s)->text());
  return out;
}

}  // namespace vornalith::render::testing
