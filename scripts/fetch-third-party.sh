#!/usr/bin/env bash
# Unpacks the sources we build ourselves (not linked from Debian's prebuilt libraries)
# into the build tree's third_party folder. Runs only when they are absent.
set -euo pipefail
dest=${1:?usage: fetch-third-party.sh DEST}
mkdir -p "$dest"
if ! ls "$dest"/imgui-1.86*/imgui.h >/dev/null 2>&1; then
  # Debian's prebuilt imgui uses 16-bit characters, which destroys emoji in text
  # fields; we build the same release from its source package with 32-bit characters.
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get source -qq --download-only imgui=1.86+ds-1 >/dev/null 2>&1 || apt-get source -qq --download-only imgui >/dev/null)
  (cd "$tmp" && dpkg-source --no-check -x ./*.dsc imgui-src >/dev/null)
  ver=$(basename "$(ls "$tmp"/*.dsc)" .dsc)
  mv "$tmp/imgui-src" "$dest/imgui-1.86"
  echo "unpacked $ver into $dest/imgui-1.86"
fi
