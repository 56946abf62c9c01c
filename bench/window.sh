#!/usr/bin/env bash
# The open launcher's processor time, memory and threads: the real window on
# a virtual display, idle and while the stand-in game runs, beside the
# headless launcher (bench/window_bench.cpp). It takes the demo stack's
# fixed ports for about four minutes. $1 is the build folder.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x800x24" "${1:-build/dev}/bench/window_bench"
