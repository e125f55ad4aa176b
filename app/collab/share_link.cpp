// The share link of a shared map.
#include "app/collab/collab.hpp"

namespace vornalith::collab {

std::string Collab::share_link(const CloudLink&) {
  // Filled in with the share panel.
  return {};
}

}  // namespace vornalith::collab
