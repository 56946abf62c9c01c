#!/usr/bin/env bash
# Fuzzes the pack archive reader and its limits for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" archive "${1:-300}"
