#!/usr/bin/env bash
# scripts/in-netns isolates a command whenever its network namespace has an
# interface besides loopback, whatever the environment says, and runs a
# nested command in the namespace it is already in; so does a nested call
# inside scripts/in-mirror-ns. The machine's network is played by a network
# namespace of the test's own with a bridge in it, so nothing here touches
# the real one.
# Usage: namespace.sh SOURCE_DIR CA_FILE
# The commands in single quotes are expanded by the shells that run them.
# shellcheck disable=SC2016
set -uo pipefail
source_dir=$1
ca=$2
cd "$source_dir" || exit 1
user=()
[[ $(id -u) -eq 0 ]] || user=(--user --map-root-user)
failed=0

# on_machine COMMAND...: runs the command as if on a machine with a network.
# shellcheck disable=SC2317 # called through check
on_machine() {
  unshare "${user[@]}" --net -- sh -c 'ip link add machine0 type bridge && ip link set machine0 up && exec "$@"' sh "$@"
}

# check NAME EXPECTED COMMAND...: the command's output must be EXPECTED.
check() {
  local name=$1 expected=$2 got
  shift 2
  got=$("$@" 2>&1)
  if [[ "$got" != "$expected" ]]; then
    echo "FAIL: $name: got \"$got\", wanted \"$expected\""
    failed=1
  fi
}

interfaces='awk -F: "NR > 2 { gsub(/ /, \"\", \$1); print \$1 }" /proc/net/dev | sort | paste -sd" " -'
check "the stand-in machine has a network" "lo machine0" on_machine sh -c "$interfaces"
check "isolated" "lo" on_machine scripts/in-netns sh -c "$interfaces"
check "isolated though BRISVAL_IN_NETNS=1 is inherited" "lo" \
  on_machine env BRISVAL_IN_NETNS=1 scripts/in-netns sh -c "$interfaces"

# Each level prints its namespace; the nested call must print the same one
# as the call around it, and its exit status must come through.
same='outer=$(readlink /proc/self/ns/net); inner=$(scripts/in-netns readlink /proc/self/ns/net) || exit 1
  [ "$outer" = "$inner" ] && echo same; scripts/in-netns sh -c "exit 7"; echo "exit $?"'
check "a nested call stays in the namespace" "same
exit 7" on_machine scripts/in-netns sh -c "$same"
check "the namespace is a new one" "different" on_machine sh -c \
  'host=$(readlink /proc/self/ns/net); [ "$host" != "$(scripts/in-netns readlink /proc/self/ns/net)" ] && echo different'
check "a nested call in the mirror namespace stays there" "same
exit 7" on_machine scripts/in-mirror-ns --ca "$ca" sh -c "$same"

[[ $failed == 0 ]] && echo "all namespace cases passed"
exit "$failed"
