#!/usr/bin/env bash
# Pack benchmarks: mod verification against sha512sum (one file at a time,
# and a warm start on every core), a cold start of 100 mods over a shaped link
# against curl --parallel, the pack download
# from nginx against curl (and a resumed one), and the peak memory of a
# warm-cache installation against the pack size. $1 is the build folder.
set -euo pipefail
bench=${1:-build/dev}/bench/pack_bench
"$bench" verify
"$bench" warm
"$bench" cold
"$bench" download
"$bench" memory
