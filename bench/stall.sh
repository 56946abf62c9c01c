#!/usr/bin/env bash
# A source that stalls: the time until the next source (a mod) or the next
# attempt (the pack, resumed) delivers the file, with the client's 30 s
# stall limit and without it. $1 is the build folder; BENCH_STALL_BEFORE=1
# also measures the mod without the limit (about 6 minutes).
set -euo pipefail
args=()
[[ ${BENCH_STALL_BEFORE:-} == 1 ]] && args+=(--before-mod)
"${1:-build/dev}/bench/stall_bench" "${args[@]}"
