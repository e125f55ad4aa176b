// The share link of a shared map.
// Threading: any thread (a pure function of the link and the build's settings).
#include "app/collab/collab.hpp"

#include <string_view>

namespace vornalith::collab {

namespace {

// The web app lives under "/app/" on its site. The per-build setting names that address;
// one given as the bare site (as the default was) gets the path, so that a link opens
// the app and not the site's front page.
constexpr std::string_view kAppPath = "/app/";

}  // namespace

std::string Collab::share_link(const CloudLink& link) {
  // The web app's address with the map in the fragment: the fragment never reaches a
  // server, and home reads the id back after "cloud=".
  std::string out(cloud::config::WEB_APP_URL);
  if (!out.ends_with(kAppPath)) {
    while (out.ends_with('/')) out.pop_back();
    out.append(kAppPath);
  }
  out.append("#cloud=").append(link.id);
  return out;
}

}  // namespace vornalith::collab
