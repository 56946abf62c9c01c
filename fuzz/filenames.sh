#!/usr/bin/env bash
# Fuzzes the macOS file-name rule for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" filenames "${1:-300}"
