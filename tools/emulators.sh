#!/usr/bin/env bash
# Starts or stops the local cloud emulators: the identity emulator (npm firebase-tools,
# pinned in tools/package.json, authentication only, offline) and our cloud-emulator
# (database, documents, storage).
#
#   tools/emulators.sh start [--data DIR] [--vendor-firestore] [--test-hooks]
#   tools/emulators.sh stop
#   tools/emulators.sh acquire --data DIR --user PID
#   tools/emulators.sh release --user PID
#
# The host is $VORNALITH_EMULATORS, default 127.0.0.1; it must be a loopback address
# (127.x.x.x or ::1), as the emulators trust any unsigned token and list every
# verification code: they are for this machine only. Data, state and logs are the user's
# alone (umask 077). --test-hooks turns on the database's hold and release hook that
# tests use (scripts/with-test-services.sh passes it; ./run.sh never does). State (process ids, logs, the
# identity emulator's private config and temp folder) lives in $VORNALITH_EMULATORS_STATE
# (default build/emulators). `stop` ends exactly the process groups that `start` created.
# With --data, accounts and cloud data are read from and kept in DIR, so they survive a
# restart.
#
# `acquire` and `release` share one set of emulators between several runs of the app
# (./run.sh): `acquire` starts the set unless one already runs from this state folder for
# the same data folder, which it then reuses, and records the process PID as a user of it;
# `release` forgets that user and stops the set once no live user is left. A set that runs
# for another data folder, or that was started with `start`, is never taken over:
# `acquire` refuses with a message. Both hold a lock on $state/lock while they decide.
#
# With --vendor-firestore, Google's document-store emulator (a Java program, where it is
# installed) also starts, on a free port of the same host, so that a test can compare our
# document store with it. It is optional: when it is absent or does not answer within
# 30 s, start goes on without it. Its address (host:port) is written to
# $state/firestore.addr; why it is not running, to $state/firestore.skip.
set -euo pipefail
umask 077
root=$(cd "$(dirname "$0")/.." && pwd)
state=${VORNALITH_EMULATORS_STATE:-$root/build/emulators}
host=${VORNALITH_EMULATORS:-127.0.0.1}
build=${VORNALITH_BUILD:-$root/build/release}
project=demo-vornalith
vendor_firestore=${VORNALITH_VENDOR_FIRESTORE:-/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud_firestore_emulator}
vendor_firestore_wait=30  # seconds: a JVM takes a few to start

stop_group() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  rm -f "$file"
  # Each emulator was started as the leader of its own process group.
  kill -TERM -- "-$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 -- "-$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
}

wait_for() {
  local name=$1 url=$2 pidfile=$3 code
  for _ in $(seq 1 600); do
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url" || true)
    if [ -n "$code" ] && [ "$code" != "000" ]; then return 0; fi
    if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      echo "emulators: $name exited; its log follows" >&2
      cat "$state/$name.log" >&2 || true
      return 1
    fi
    sleep 0.1
  done
  echo "emulators: $name did not answer at $host" >&2
  return 1
}

port_free() { ! (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# Starts Google's document-store emulator if it is installed; never fails the start.
start_vendor_firestore() {
  local skip=$state/firestore.skip port="" p code
  rm -f "$state/firestore.addr" "$skip"
  if [ ! -x "$vendor_firestore" ]; then
    echo "Google's document-store emulator is not installed ($vendor_firestore)" > "$skip"
    return 0
  fi
  if ! command -v java >/dev/null; then
    echo "Google's document-store emulator needs java, which is not installed" > "$skip"
    return 0
  fi
  for p in $(seq 8280 8379); do
    if port_free "$host" "$p"; then port=$p; break; fi
  done
  if [ -z "$port" ]; then
    echo "no free port on $host for Google's document-store emulator" > "$skip"
    return 0
  fi
  mkdir -p "$state/firestore/tmp"
  # Its own process group, home and temp folder; it needs no network beyond the host.
  (exec 9>&-; set -m; cd "$state/firestore" && HOME="$state/firestore" \
    JAVA_TOOL_OPTIONS="-Djava.io.tmpdir=$state/firestore/tmp -XX:-UsePerfData" \
    "$vendor_firestore" start --host="$host" --port="$port" --project_id="$project" \
    > "$state/firestore.log" 2>&1 < /dev/null & echo $! > "$state/firestore.pid")
  local deadline=$((SECONDS + vendor_firestore_wait)) why="did not answer on $host:$port within ${vendor_firestore_wait}s"
  while [ "$SECONDS" -lt "$deadline" ]; do
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 "http://$host:$port/" || true)
    if [ -n "$code" ] && [ "$code" != "000" ]; then
      echo "$host:$port" > "$state/firestore.addr"
      return 0
    fi
    if ! kill -0 "$(cat "$state/firestore.pid")" 2>/dev/null; then why="exited before it answered"; break; fi
    sleep 0.2
  done
  stop_group "$state/firestore.pid"
  echo "Google's document-store emulator $why" > "$skip"
  echo "emulators: $(cat "$skip"); going on without it. The end of its log:" >&2
  tail -n 20 "$state/firestore.log" >&2 || true
  return 0
}

start() {
  local data="" vendor=0 hooks=0
  case $host in
    127.*|::1) ;;
    *) echo "emulators: $host is not a loopback address; the emulators trust any unsigned token and serve this machine only" >&2
       exit 2 ;;
  esac
  while [ $# -gt 0 ]; do
    case $1 in
      --data) data=$2; shift 2 ;;
      --vendor-firestore) vendor=1; shift ;;
      --test-hooks) hooks=1; shift ;;
      *) echo "emulators: unknown argument $1" >&2; exit 2 ;;
    esac
  done
  local firebase=$root/tools/node_modules/.bin/firebase
  local emulator=$build/tools/cloud-emulator/cloud-emulator
  [ -x "$firebase" ] || { echo "emulators: $firebase is missing; run scripts/setup.sh" >&2; exit 1; }
  [ -x "$emulator" ] || { echo "emulators: $emulator is missing; build the cloud-emulator target" >&2; exit 1; }
  if [ -f "$state/auth.pid" ] || [ -f "$state/cloud.pid" ] || [ -f "$state/firestore.pid" ]; then
    echo "emulators: already started from $state; stop them first" >&2
    exit 1
  fi
  mkdir -p "$state/firebase/tmp"
  # The identity emulator's configuration: every port on our host, no UI, one project.
  cat > "$state/firebase/firebase.json" <<EOF
{"emulators": {"auth": {"host": "$host", "port": 9099}, "hub": {"host": "$host", "port": 4400},
 "logging": {"host": "$host", "port": 4500}, "ui": {"enabled": false}, "singleProjectMode": true}}
EOF
  local auth_args=(emulators:start --only auth --project "$project")
  if [ -n "$data" ]; then
    mkdir -p "$data/auth" "$data/cloud"
    # Folders made by an older version, or by hand, become private too.
    chmod 700 "$data" "$data/auth" "$data/cloud"
    find "$data/auth" -type f -exec chmod 600 {} + 2>/dev/null || true
    auth_args+=(--export-on-exit "$data/auth")
    [ -f "$data/auth/firebase-export-metadata.json" ] && auth_args+=(--import "$data/auth")
  fi
  # CI=1 keeps the tool offline and non-interactive; its own temp folder keeps its lock
  # files apart from other runs on the machine.
  # Job control gives each background job a process group of its own, whose id is $!.
  (exec 9>&-; set -m; cd "$state/firebase" && CI=1 TMPDIR="$state/firebase/tmp" HOME="$state/firebase" \
    "$firebase" "${auth_args[@]}" > "$state/auth.log" 2>&1 < /dev/null & echo $! > "$state/auth.pid")
  # Access rules: cloud/ (or $VORNALITH_RULES), plus $VORNALITH_OPEN_RULES ("name=folder").
  local cloud_args=(--host "$host" --rules "${VORNALITH_RULES:-$root/cloud}" ${VORNALITH_OPEN_RULES:+--rules-for "$VORNALITH_OPEN_RULES"})
  [ -n "$data" ] && cloud_args+=(--data "$data/cloud")
  [ "$hooks" -eq 1 ] && cloud_args+=(--test-hooks)
  # $VORNALITH_EMULATOR_MEMORY: the bytes all requests and streams may hold together.
  [ -n "${VORNALITH_EMULATOR_MEMORY:-}" ] && cloud_args+=(--memory-limit "$VORNALITH_EMULATOR_MEMORY")
  (exec 9>&-; set -m; "$emulator" "${cloud_args[@]}" > "$state/cloud.log" 2>&1 < /dev/null & echo $! > "$state/cloud.pid")
  wait_for auth "http://$host:9099/" "$state/auth.pid" || { stop; exit 1; }
  wait_for cloud "http://$host:9000/.json" "$state/cloud.pid" || { stop; exit 1; }
  wait_for cloud "http://$host:8180/v1/" "$state/cloud.pid" || { stop; exit 1; }
  wait_for cloud "http://$host:9199/v0/" "$state/cloud.pid" || { stop; exit 1; }
  if [ "$vendor" -eq 1 ]; then start_vendor_firestore; fi
}

stop() {
  stop_group "$state/firestore.pid"
  stop_group "$state/cloud.pid"
  stop_group "$state/auth.pid"
  rm -f "$state/firestore.addr" "$state/firestore.skip" "$state/data"
}

# [Shared use by several runs]

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }
running() { alive "$state/auth.pid" && alive "$state/cloud.pid"; }

# Forgets the users whose process has ended (a run killed before it could release).
prune_users() {
  local f
  for f in "$state/users"/*; do
    [ -e "$f" ] || continue
    kill -0 "$(basename "$f")" 2>/dev/null || rm -f "$f"
  done
}

# The emulators are started with descriptor 9 closed (see start): a lock they inherited
# would be held for as long as they run.
lock_state() {
  mkdir -p "$state/users"
  exec 9>"$state/lock"
  flock 9
}

user_arg() {
  case $1 in
    ''|*[!0-9]*) echo "emulators: --user needs a process id" >&2; exit 2 ;;
  esac
}

acquire() {
  local data="" user=""
  while [ $# -gt 0 ]; do
    case $1 in
      --data) data=$2; shift 2 ;;
      --user) user=$2; shift 2 ;;
      *) echo "emulators: unknown argument $1" >&2; exit 2 ;;
    esac
  done
  [ -n "$data" ] || { echo "emulators: acquire needs --data" >&2; exit 2; }
  user_arg "$user"
  lock_state
  prune_users
  if running; then
    local serving=""
    [ -f "$state/data" ] && serving=$(cat "$state/data")
    if [ "$serving" != "$data" ]; then
      echo "emulators: the emulators started from $state are running for ${serving:-another use}, not for $data;" \
        "they are left alone. Close the app that uses them (or run: tools/emulators.sh stop), then try again." >&2
      exit 1
    fi
    echo "emulators: reusing the emulators already running for $data" >&2
  else
    stop  # what a run that ended without releasing may have left behind
    start --data "$data"
    printf '%s' "$data" > "$state/data"
  fi
  : > "$state/users/$user"
}

release() {
  local user=""
  while [ $# -gt 0 ]; do
    case $1 in
      --user) user=$2; shift 2 ;;
      *) echo "emulators: unknown argument $1" >&2; exit 2 ;;
    esac
  done
  user_arg "$user"
  lock_state
  rm -f "$state/users/$user"
  prune_users
  if [ -z "$(ls -A "$state/users")" ]; then stop; fi
}

case ${1:-} in
  start) shift; start "$@" ;;
  stop) stop ;;
  acquire) shift; acquire "$@" ;;
  release) shift; release "$@" ;;
  *) echo "usage: $0 start [--data DIR] [--vendor-firestore] | stop | acquire --data DIR --user PID | release --user PID" >&2
     exit 2 ;;
esac
