#!/usr/bin/env bash
# The release preset refuses to configure without a real game tool, and
# carries the one it is given. Usage: release-carries-real-tool.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hosts=(-DBRISVAL_PRIMARY_HOST=mc.example.org -DBRISVAL_PRIMARY_SHORT_HOST=example.org
  -DBRISVAL_DIRECT_HOST=direct.example.org -DBRISVAL_DIRECT_SHORT_HOST=example.org
  -DBRISVAL_SERVER_IP=203.0.113.7 -DBRISVAL_UPDATE_BASE_URL=https://direct.example.org:8443
  -DBRISVAL_UNSIGNED_RELEASES=ON)

cd "$source_dir"
if cmake --preset release -B "$work/without" "${hosts[@]}" >"$work/without.log" 2>&1; then
  echo "FAIL: the release preset configured without a game tool"; exit 1
fi
if ! grep -q "BRISVAL_GAME_TOOL is not set" "$work/without.log"; then
  echo "FAIL: the refusal does not name BRISVAL_GAME_TOOL:"; cat "$work/without.log"; exit 1
fi

printf 'a tool build\n' >"$work/tool"
cmake --preset release -B "$work/with" "${hosts[@]}" -DBRISVAL_GAME_TOOL="$work/tool" >"$work/with.log" 2>&1
if ! grep -q "Game tool carried by the launcher: $work/tool" "$work/with.log"; then
  echo "FAIL: the given tool is not the carried one:"; cat "$work/with.log"; exit 1
fi
echo "ok"
