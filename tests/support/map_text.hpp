// A map's native JSON text as a value, compact or pretty, for tests that compare texts.
#pragma once

#include <string>

#include "core/model.hpp"

namespace vornalith::testing {

inline std::string compact(const MindMap& m) {
  std::string out;
  m.to_json(out);
  return out;
}

inline std::string pretty(const MindMap& m) {
  std::string out;
  m.to_json_pretty(out);
  return out;
}

}  // namespace vornalith::testing
