#!/usr/bin/env bash
# The layer check itself: a small tree per case, each with one include; the check must
# pass the allowed ones and fail the wrong-way ones. Usage: check_layers_test.sh ROOT
set -uo pipefail
check="$1/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case EXPECTED FILE INCLUDE-LINE
case_of() {
  local expected=$1 file=$2 include=$3 tree
  tree=$(mktemp -d -p "$work")
  mkdir -p "$tree/core" "$(dirname "$tree/$file")"
  echo '#pragma once' >"$tree/core/model.hpp"
  printf '%s\n' "$include" >"$tree/$file"
  if "$check" "$tree" >/dev/null 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "FAILED: $file with '$include': expected $expected, got $got"
    failures=$((failures + 1))
  fi
}

case_of fail core/diff.cpp '#include "app/editor/editor.hpp"'
case_of fail core/diff.cpp '#include <imgui.h>'
case_of fail app/toolkit/text.cpp '#include "core/model.hpp"'
case_of fail app/toolkit/text.cpp '#include "app/render/render.hpp"'
case_of fail app/cloud/net.cpp '#include "app/toolkit/context.hpp"'
case_of fail app/cloud/net.cpp '#include <GLFW/glfw3.h>'
case_of fail app/editor/editor.hpp '#include "app/cloud/cloud.hpp"'
case_of fail app/home/gallery.cpp '#include "app/cloud/auth.hpp"'
case_of fail app/render/paint.cpp '#include "app/editor/editor.hpp"'
case_of fail app/store/kv.cpp '#include "app/collab/collab.hpp"'
case_of fail app/app/frame.cpp '#include "tests/support/harness.hpp"'
case_of fail app/editor/view.cpp '#include <curl/curl.h>'
case_of pass app/editor/editor.hpp '#include "app/cloud/records.hpp"'
case_of pass app/editor/editor.hpp '#include "app/collab/collab.hpp"'
case_of pass app/home/home.hpp '#include "app/render/render.hpp"'
case_of pass app/cloud/cloud.hpp '#include "core/sync.hpp"'
case_of pass app/app/app.hpp '#include "app/cloud/cloud.hpp"'
case_of pass tests/app/x_test.cpp '#include "tests/support/harness.hpp"'
case_of pass app/toolkit/text.cpp '#include <imgui.h>'

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) of the layer check went wrong"
  exit 1
fi
echo "layer check cases: all as expected"
