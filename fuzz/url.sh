#!/usr/bin/env bash
# Fuzzes the URL parser, its written form and the host aliases for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" url "${1:-300}"
