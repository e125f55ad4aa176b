// Putting a map into the cloud and inviting people to it.
#include "app/collab/collab.hpp"

namespace vornalith::collab {

void Collab::share(const MindMap&, UnixSeconds) {}

void Collab::invite(const std::string&, const std::string&, const std::string&, const std::string&) {}

}  // namespace vornalith::collab
