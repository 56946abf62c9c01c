#!/usr/bin/env bash
# Fuzzes the server address rules for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" address "${1:-300}"
