#!/usr/bin/env bash
# Fuzzes the control API's command bodies for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" command "${1:-300}"
