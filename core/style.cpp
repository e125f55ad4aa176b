// Labels of the style enums for the style panels.
#include "core/style.hpp"

namespace vornalith {

std::string_view label(LineStyle value) {
  switch (value) {
    case LineStyle::Solid: return "Solid";
    case LineStyle::Dashed: return "Dashed";
    case LineStyle::Dotted: return "Dotted";
  }
  return {};
}

std::string_view label(LineWidth value) {
  switch (value) {
    case LineWidth::Thin: return "Thin";
    case LineWidth::Normal: return "Normal";
    case LineWidth::Thick: return "Thick";
  }
  return {};
}

}  // namespace vornalith
