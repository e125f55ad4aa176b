// The share link of a shared map.
// Threading: any thread (a pure function of the link and the build's settings).
#include "app/collab/collab.hpp"

namespace vornalith::collab {

std::string Collab::share_link(const CloudLink& link) {
  // The web app's address (a per-build setting) with the map in the fragment: the
  // fragment never reaches a server, and home reads the id back after "cloud=".
  std::string out(cloud::config::WEB_APP_URL);
  out.append("#cloud=").append(link.id);
  return out;
}

}  // namespace vornalith::collab
