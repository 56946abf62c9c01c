#!/usr/bin/env bash
# The release preset carries a real game tool: the one install-deps built,
# or the one it is given; without either it refuses to configure.
# Usage: release-carries-real-tool.sh SOURCE_DIR REAL_TOOL
set -uo pipefail
source_dir=$1
real_tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hosts=(-DBRISVAL_PRIMARY_HOST=mc.example.org -DBRISVAL_PRIMARY_SHORT_HOST=example.org
  -DBRISVAL_DIRECT_HOST=direct.example.org -DBRISVAL_DIRECT_SHORT_HOST=example.org
  -DBRISVAL_SERVER_IP=203.0.113.7 -DBRISVAL_UPDATE_BASE_URL=https://direct.example.org:8443)

cd "$source_dir"
if cmake --preset release -B "$work/without" "${hosts[@]}" -DBRISVAL_REAL_GAME_TOOL="$work/not-built" \
    >"$work/without.log" 2>&1; then
  echo "FAIL: the release preset configured without a game tool"; exit 1
fi
if ! grep -q "BRISVAL_GAME_TOOL is not set" "$work/without.log"; then
  echo "FAIL: the refusal does not name BRISVAL_GAME_TOOL:"; cat "$work/without.log"; exit 1
fi

cmake --preset release -B "$work/built" "${hosts[@]}" >"$work/built.log" 2>&1
if ! grep -q "Game tool carried by the launcher: $real_tool" "$work/built.log"; then
  echo "FAIL: the release does not carry the real tool install-deps built ($real_tool):"; cat "$work/built.log"; exit 1
fi

printf 'a tool build\n' >"$work/tool"
cmake --preset release -B "$work/with" "${hosts[@]}" -DBRISVAL_GAME_TOOL="$work/tool" >"$work/with.log" 2>&1
if ! grep -q "Game tool carried by the launcher: $work/tool" "$work/with.log"; then
  echo "FAIL: the given tool is not the carried one:"; cat "$work/with.log"; exit 1
fi
echo "ok"
