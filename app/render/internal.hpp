// Pieces shared by the renderer's source files and not part of its interface: the roles
// of a topic that its content depends on, worked out once per tree walk instead of once
// per topic by walking its ancestors.
// Threading: UI thread only.
#pragma once

#include <cstddef>

#include "app/render/render.hpp"

namespace vornalith::render::detail {

// What a topic's content depends on beyond the topic itself.
struct Roles {
  bool root = false;      // in the root's place
  bool floating = false;  // has a stored floating position
  bool in_map = true;     // a topic of the map (false: measured at factor 1, base 22)
  std::size_t depth = 0;  // ancestors in the map
  std::size_t number = 0; // 1-based position under a numbered parent; 0: no prefix
};

// The roles of a topic found by walking its ancestors in the map.
[[nodiscard]] Roles roles_of(const MindMap& map, const Node& node, NodeId root);

// The resolved shape: the stored one, Auto becoming Rounded for the root and floating
// topics and Underline for the others.
[[nodiscard]] inline TopicShape resolved_shape(const Node& node, const Roles& roles) {
  if (node.style.shape != TopicShape::Auto) return node.style.shape;
  return roles.root || roles.floating ? TopicShape::Rounded : TopicShape::Underline;
}

// The content of a topic with known roles (see render::content).
[[nodiscard]] Content measure(Ui ui, const MindMap& map, const Node& node, const Roles& roles,
                              const Palette& palette, float zoom);
// Its size alone (Content::size), worked out without handing out galleys.
[[nodiscard]] ImVec2 measure_size(Ui ui, const MindMap& map, const Node& node, const Roles& roles,
                                  const Palette& palette, float zoom);

// Whether the topic is drawn with an underline: stored shape Underline, or Auto while
// it is neither the laid-out root nor floating.
[[nodiscard]] inline bool underlined(const Node& node, bool laid_out_root) {
  return node.style.shape == TopicShape::Underline ||
         (node.style.shape == TopicShape::Auto && !laid_out_root && !node.float_pos);
}

// The centre of the fold knob of a topic with a box that is not the laid-out root (see
// render::knob_center).
[[nodiscard]] std::optional<ImVec2> knob_at(const Node& node, const LayoutBox& box);

// The 1-based position of `id` among the children of `parent` when `parent` is numbered;
// 0 otherwise.
[[nodiscard]] std::size_t number_of(const Node* parent, NodeId id);

}  // namespace vornalith::render::detail
