#!/usr/bin/env bash
# Fuzzes the pack index, its per-file checks and the install record for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" packindex "${1:-300}"
