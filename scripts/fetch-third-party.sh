#!/usr/bin/env bash
# Unpacks the sources we build ourselves (not linked from Debian's prebuilt libraries)
# into the build tree's third_party folder. Runs only when they are absent.
#
# Debian's prebuilt imgui uses 16-bit characters, which destroys emoji in text fields; we
# build the same release from its source package with 32-bit characters. Only the pinned
# version is accepted: apt fetches it through the archive's signed index, and each file
# must also match the SHA-256 pinned here before dpkg-source (which checks the .dsc's own
# checksums) unpacks it, so nothing else can reach the build.
set -euo pipefail
dest=${1:?usage: fetch-third-party.sh DEST}
version=1.86+ds-1
declare -A pinned=(
  ["imgui_1.86+ds-1.dsc"]=a8023a69501688316566ecd615fe98ecc53b11d305205a6636593f7066bdb7c3
  ["imgui_1.86+ds.orig.tar.xz"]=0dace0e8e57d298eb6e93af12dc19420cb96330832f6495c733b90aeeef11f64
  ["imgui_1.86+ds-1.debian.tar.xz"]=dbf447bb7ab177eda7f1ea70f6f4b85c1e4f9447d473e55e804e4e052ce21d15
)
mkdir -p "$dest"
if ! ls "$dest"/imgui-1.86/imgui.h >/dev/null 2>&1; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  if ! (cd "$tmp" && apt-get source -qq --download-only "imgui=$version" >/dev/null 2>&1); then
    echo "fetch-third-party: Debian's source package imgui $version could not be downloaded" >&2
    echo "(a deb-src entry is needed: scripts/setup.sh adds one)" >&2
    exit 1
  fi
  for file in "${!pinned[@]}"; do
    if [ ! -f "$tmp/$file" ] || [ "$(sha256sum "$tmp/$file" | cut -d' ' -f1)" != "${pinned[$file]}" ]; then
      echo "fetch-third-party: $file is missing or does not match its pinned SHA-256; refusing it" >&2
      exit 1
    fi
  done
  # The maintainer's key is not on the machine (the pinned hashes stand in for it), so the
  # warning that the inline signature cannot be checked is shown only if unpacking fails.
  if ! (cd "$tmp" && dpkg-source -x "imgui_$version.dsc" imgui-src >"$tmp/unpack.log" 2>&1); then
    cat "$tmp/unpack.log" >&2
    exit 1
  fi
  mv "$tmp/imgui-src" "$dest/imgui-1.86"
  echo "unpacked imgui $version into $dest/imgui-1.86"
fi
