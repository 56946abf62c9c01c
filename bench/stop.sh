#!/usr/bin/env bash
# The launcher stopped while the update server hangs mid-answer: the time
# from SIGTERM to its exit, against the goal of 2 s. $1 is the build folder.
set -euo pipefail
"${1:-build/dev}/bench/stop_bench"
