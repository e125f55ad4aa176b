#!/usr/bin/env bash
# Installs what the build, the app and the tests need, and nothing already present.
# Idempotent: a second run on a set-up machine does no network work.
# It says what it does as it goes, one line per step ("setup: ..."), and lets apt and npm
# show their own progress, so a first run (a minute or more of downloads) never sits
# silent.
set -euo pipefail
step() { echo "setup: $*"; }

packages=(
  build-essential cmake ninja-build ccache pkg-config dpkg-dev clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libsimdjson-dev
  libglfw3-dev libx11-dev libgl-dev libgl1-mesa-dri libfreetype-dev libharfbuzz-dev libfontconfig-dev
  libssl-dev zlib1g-dev libicu-dev libcurl4-openssl-dev
  libpng-dev libjpeg62-turbo-dev libwebp-dev libgif-dev
  libsecret-1-dev libspdlog-dev libcpp-httplib-dev libglib2.0-bin
  curl
  fonts-noto-color-emoji fonts-inter
  xvfb xauth xdotool xclip dbus gnome-keyring zenity xdg-utils
  poppler-utils
)

step "checking ${#packages[@]} Debian packages"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# The GUI toolkit is built from Debian's source package, so a deb-src entry is needed.
need_src=0
if ! ls "${VORNALITH_THIRD_PARTY:-$(dirname "$0")/../build/third_party}"/imgui-1.86*/imgui.h >/dev/null 2>&1; then
  need_src=1
fi
src_list=/etc/apt/sources.list.d/vornalith-src.sources
if [ "$need_src" -eq 1 ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  step "adding a deb-src entry (Dear ImGui is built from Debian's source package)"
  base=/etc/apt/sources.list.d/debian.sources
  if [ -f "$base" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$base" | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
  else
    echo "deb-src http://deb.debian.org/debian bookworm main" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/vornalith-src.list >/dev/null
  fi
  updated_src=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ "${updated_src:-0}" -eq 1 ]; then
  step "updating the Debian package lists"
  "${sudo_cmd[@]}" apt-get update -q
fi
if [ "${#missing[@]}" -gt 0 ]; then
  step "installing ${#missing[@]} Debian packages: ${missing[*]}"
  # -q keeps apt's line per download and per package unpacked, without the progress bar
  # that a log file would fill with carriage returns.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  step "Debian packages: all present"
fi

# Pinned npm packages (the built-in fonts, the identity emulator) live in
# tools/node_modules. `npm ci` runs when they are absent or older than the lock file;
# the machine image brings node and npm.
tools_dir="$(cd "$(dirname "$0")/.." && pwd)/tools"
if [ -f "$tools_dir/package-lock.json" ]; then
  if [ ! -f "$tools_dir/node_modules/.package-lock.json" ] ||
     [ "$tools_dir/package-lock.json" -nt "$tools_dir/node_modules/.package-lock.json" ]; then
    command -v npm >/dev/null || { echo "npm is missing: install Node.js with npm" >&2; exit 1; }
    step "installing the pinned npm packages into tools/node_modules (the Inter and Phosphor fonts, the identity emulator); about a minute the first time"
    # npm's own progress: its spinner on a terminal, and a line per package fetched.
    (cd "$tools_dir" && npm ci --ignore-scripts --no-audit --no-fund --progress=true --loglevel=http)
    step "npm packages installed"
  else
    step "npm packages: up to date"
  fi
fi
