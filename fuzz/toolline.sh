#!/usr/bin/env bash
# Fuzzes the reading of the game tool's output lines for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" toolline "${1:-300}"
