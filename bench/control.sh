#!/usr/bin/env bash
# The control server under the attacks of a local program without the token:
# /api/state answer times and the launcher's peak memory during each.
# $1 is the build folder.
set -euo pipefail
"${1:-build/dev}/bench/control_bench"
