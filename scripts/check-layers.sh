#!/usr/bin/env bash
# Fails when an #include crosses a layer the wrong way. Each source file belongs to one
# layer by its path; each layer may include only the layers listed for it below, so the
# dependency order stays what the libraries in app/CMakeLists.txt link:
#   core       the document core: no GUI, threads, files or network
#   toolkit    window shell and GUI toolkit: knows no maps, so nothing of core/ or the app
#   cloud      cloud client: core, no GUI
#   records    app/cloud/records.hpp, email.hpp and people.hpp: plain records, the e-mail
#              rule and the people list's rules the screens may use
#   codec      image decoders and encoders: nothing of ours
#   modules    palette, theme, a11y, platform, media, render, export, store
#   collab     the collaboration hub
#   editor     the canvas editor: no cloud transport (only the plain records)
#   login      the sign-in card, splash and welcome: no cloud transport (requests go
#              through the hub)
#   home       the home screen: no cloud transport (requests go through the hub)
#   app, main  the application object and the executable: everything
#   tests      tests, benchmarks, fuzz targets and their support: everything
# Product code never includes tests/. Usage: scripts/check-layers.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

mapfile -t files < <(find core app main.cpp tests bench fuzz tools/cloud-emulator -type f \
  \( -name '*.cpp' -o -name '*.hpp' \) 2>/dev/null | sort)
[ "${#files[@]}" -gt 0 ] || { echo "layer check: no sources under $root" >&2; exit 1; }

grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "${files[@]}" | awk '
function layer(p) {
  if (p ~ /^core\//) return "core"
  if (p ~ /^app\/toolkit\//) return "toolkit"
  if (p == "app/cloud/records.hpp" || p == "app/cloud/email.hpp" || p == "app/cloud/people.hpp") return "records"
  if (p ~ /^app\/cloud\//) return "cloud"
  if (p ~ /^app\/media\/codec/) return "codec"
  if (p ~ /^app\/(palette|theme|a11y)\./ || p ~ /^app\/(platform|media|render|export|store)\//) return "modules"
  if (p ~ /^app\/collab\//) return "collab"
  if (p ~ /^app\/editor\//) return "editor"
  if (p ~ /^app\/login\//) return "login"
  if (p ~ /^app\/home\//) return "home"
  if (p ~ /^app\/app\//) return "app"
  if (p == "main.cpp") return "main"
  if (p ~ /^(tests|bench|fuzz)\//) return "tests"
  if (p ~ /^tools\/cloud-emulator\//) return "emulator"
  return "other"
}
BEGIN {
  split("cloud:core cloud:records records:core modules:core modules:toolkit modules:codec " \
        "collab:core collab:toolkit collab:codec collab:modules collab:cloud collab:records " \
        "editor:core editor:toolkit editor:codec editor:modules editor:collab editor:records " \
        "login:core login:toolkit login:codec login:modules login:collab login:records " \
        "home:core home:toolkit home:codec home:modules home:collab home:records home:login emulator:core", pairs, " ")
  for (i in pairs) ok[pairs[i]] = 1
  status = 0
}
{
  # file:line:text
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  line = rest; sub(/:.*/, "", line)
  text = substr(rest, length(line) + 2)
  from = layer(file)
  if (from == "other") next
  if (text ~ /"/) {
    target = text; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
    to = layer(target)
    if (to == "other" || to == from || (from ":" to) in ok) next
    if ((from == "app" || from == "main") && to != "tests") next
    if (from == "tests") next
    printf "%s:%s: %s includes %s (%s)\n", file, line, from, to, target
    status = 1
  } else {
    target = text; sub(/^[^<]*</, "", target); sub(/>.*$/, "", target)
    gui = target ~ /^(imgui|GLFW\/|GL\/|hb|ft2build|fontconfig\/)/
    net = target ~ /^(curl\/|libsecret\/)/
    if (gui && (from == "core" || from == "cloud" || from == "records" || from == "codec")) {
      printf "%s:%s: %s includes the GUI (%s)\n", file, line, from, target; status = 1
    }
    if (net && from != "cloud" && from != "app" && from != "main" && from != "tests" && from != "emulator") {
      printf "%s:%s: %s includes the network (%s)\n", file, line, from, target; status = 1
    }
  }
}
END { exit status }
' && { echo "layer check: every include follows the layers"; exit 0; }
echo "layer check: includes cross a layer the wrong way (see scripts/check-layers.sh)" >&2
exit 1
