#!/usr/bin/env bash
# The release preset requires release keys unless unsigned releases are asked
# for on purpose, refuses a key that is not one, says at configure time which
# it built, and builds in every key it is given.
# Usage: release-preset-keys.sh SOURCE_DIR RELEASE_TOOL
set -uo pipefail
source_dir=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'a tool build\n' >"$work/game-tool"
given=(-DBRISVAL_PRIMARY_HOST=mc.example.org -DBRISVAL_PRIMARY_SHORT_HOST=example.org
  -DBRISVAL_DIRECT_HOST=direct.example.org -DBRISVAL_DIRECT_SHORT_HOST=example.org
  -DBRISVAL_SERVER_IP=203.0.113.7 -DBRISVAL_UPDATE_BASE_URL=https://direct.example.org:8443
  -DBRISVAL_GAME_TOOL="$work/game-tool")
"$tool" keygen -o "$work/old.key" >/dev/null && "$tool" keygen -o "$work/new.key" >/dev/null || exit 1
old=$(cat "$work/old.pub")
new=$(cat "$work/new.pub")
cd "$source_dir"

# configure NAME EXPECTED-EXIT TEXT [ARGS...]: the log of a configure must
# hold TEXT (CMake wraps its messages, so lines are joined first) and it must
# end as expected (0, or 1 for a refusal).
configure() {
  local name=$1 expected=$2 text=$3
  shift 3
  cmake --preset release -B "$work/$name" "${given[@]}" "$@" >"$work/$name.log" 2>&1
  local status=$?
  if [[ $((status != 0)) -ne $expected ]] || ! tr -s '\n ' '  ' <"$work/$name.log" | grep -qF -- "$text"; then
    echo "FAIL: $name (exit $status, wanted \"$text\"):"
    cat "$work/$name.log"
    exit 1
  fi
}

configure no-keys 1 "BRISVAL_RELEASE_KEYS is not set"
configure not-a-key 1 "is not a public key from brisval-release keygen" -DBRISVAL_RELEASE_KEYS="${old%?}B"
configure dev-keys 1 "BRISVAL_DEV_KEYS must be OFF" -DBRISVAL_RELEASE_KEYS="$old" -DBRISVAL_DEV_KEYS=ON
configure unsigned 0 "Release signatures: not checked" -DBRISVAL_UNSIGNED_RELEASES=ON
configure two-keys 0 "signed by one of 2 built-in key(s)" -DBRISVAL_RELEASE_KEYS="$old;$new"
header=$work/two-keys/generated/build_config.h
if ! grep -qF "releaseKeys{{\"$old\", \"$new\", }}" "$header"; then
  echo "FAIL: the keys are not built in:"; grep releaseKeys "$header"; exit 1
fi
if grep -q "releaseKeys{{}}" "$work/unsigned/generated/build_config.h"; then
  echo "ok"
else
  echo "FAIL: an unsigned release carries keys:"; grep releaseKeys "$work/unsigned/generated/build_config.h"; exit 1
fi
