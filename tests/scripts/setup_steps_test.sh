#!/usr/bin/env bash
# The set-up script says what it installs as it goes: one "setup:" line per step, with
# apt's and npm's own progress switched on. It runs on a copy of the script in a small
# tree, with apt-get, dpkg-query, npm and sudo replaced by stand-ins that only report how
# they were called (nothing is installed). Usage: setup_steps_test.sh ROOT
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/tools" "$work/tree/build/third_party/imgui-1.86" "$work/bin"
cp "$root/scripts/setup.sh" "$work/tree/scripts/setup.sh"
touch "$work/tree/build/third_party/imgui-1.86/imgui.h"
echo '{}' >"$work/tree/tools/package-lock.json"  # no node_modules yet: npm ci is due

# Every package counts as installed except curl.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
[ "${!#}" = curl ] && exit 1
printf 'install ok installed'
STUB
for tool in apt-get npm; do
  printf '#!/usr/bin/env bash\necho "%s $*"\n' "$tool" >"$work/bin/$tool"
done
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

out=$(cd "$work" && PATH="$work/bin:$PATH" VORNALITH_THIRD_PARTY="$work/tree/build/third_party" \
  bash "$work/tree/scripts/setup.sh" 2>&1)
status=$?
failures=0
expect() {  # a line matching the pattern must follow the previous one's
  local rest
  rest=$(printf '%s\n' "$out" | sed -n "$((line + 1)),\$p" | grep -n -m1 -E -- "$1" | cut -d: -f1)
  if [ -z "$rest" ]; then
    echo "FAILED: no line matching '$1' after line $line"
    failures=$((failures + 1))
  else
    line=$((line + rest))
  fi
}
line=0
[ "$status" -eq 0 ] || { echo "FAILED: setup.sh exited with $status"; failures=$((failures + 1)); }
expect '^setup: checking [0-9]+ Debian packages$'
expect '^setup: updating the Debian package lists$'
expect '^apt-get update -q$'
expect '^setup: installing 1 Debian packages: curl$'
expect '^apt-get install -y -q --no-install-recommends curl$'
expect '^setup: installing the pinned npm packages'
expect '^npm ci .*--progress=true --loglevel=http'
expect '^setup: npm packages installed$'
if [ "$failures" -gt 0 ]; then
  echo "--- the script said:"
  printf '%s\n' "$out"
  exit 1
fi
echo "setup steps: all reported"
