#!/usr/bin/env bash
# scripts/demo-stack and scripts/game-mirror stop only the servers they
# started: a pid file that names another process (the number taken again
# after the server ended without "stop") is removed and the process is left
# alone, another stack's nginx included; the real servers still stop.
# Runs real nginx on the fixed ports 8443 and 443, so only inside a network
# namespace of its own (scripts/in-mirror-ns), where no other test holds them.
# Usage: stale-pids.sh SOURCE_DIR (BRISVAL_BUILD_DIR: the build)
set -uo pipefail
cd "$1" || exit 1
work=$(mktemp -d)
bystander=
trap 'kill $bystander 2>/dev/null; scripts/demo-stack stop "$work/stack"; scripts/game-mirror stop "$work/mirror"; rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
# Running, not ended and waiting to be reaped.
alive() { [[ -r /proc/$1/stat && $(cut -d' ' -f3 "/proc/$1/stat") != Z ]]; }

mkdir -p "$work/release" "$work/mirror-files" "$work/other"
BRISVAL_DEMO_NO_GAME_SERVER=1 scripts/demo-stack start "$work/stack" "$work/release" || exit 1
scripts/game-mirror start "$work/mirror" "$work/mirror-files" || exit 1
stack=$(cat "$work/stack/nginx.pid")
mirror=$(cat "$work/mirror/nginx.pid")
sleep 300 &
bystander=$!

# stale STOP-COMMAND PID-FILE PID: stopping with PID-FILE naming PID removes
# the file and leaves PID running.
stale() {
  local file=$2 pid=$3
  echo "$pid" >"$file"
  $1 || fail "$1 failed"
  [[ ! -e "$file" ]] || fail "$1 left $file"
  alive "$pid" || fail "$1 ended process $pid, named by $file"
}
stale "scripts/game-mirror stop $work/mirror" "$work/mirror/nginx.pid" "$stack"
stale "scripts/game-mirror stop $work/mirror" "$work/mirror/nginx.pid" "$bystander"
stale "scripts/demo-stack stop $work/stack" "$work/stack/nginx.pid" "$mirror"
stale "scripts/demo-stack stop $work/stack" "$work/stack/game-server.pid" "$bystander"
# A stack that is gone: its nginx.pid names another stack's nginx.
stale "scripts/demo-stack stop $work/other" "$work/other/nginx.pid" "$stack"

# Their own servers still stop.
echo "$stack" >"$work/stack/nginx.pid"
echo "$mirror" >"$work/mirror/nginx.pid"
scripts/demo-stack stop "$work/stack" || fail "stopping the demo stack failed"
scripts/game-mirror stop "$work/mirror" || fail "stopping the mirror failed"
# Stopped is gone: the mirror's port refuses at once.
if (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null; then fail "port 443 still accepts after the mirror's stop"; fi
timeout 60 tail --pid="$stack" -f /dev/null || fail "the demo stack's nginx still runs"
timeout 60 tail --pid="$mirror" -f /dev/null || fail "the mirror's nginx still runs"
alive "$bystander" || fail "the bystander process ended"

[[ $failed == 0 ]] && echo "all stale pid cases passed"
exit "$failed"
