#!/usr/bin/env bash
# Fuzzes the options.txt rewrite for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" options "${1:-300}"
