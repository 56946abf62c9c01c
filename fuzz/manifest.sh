#!/usr/bin/env bash
# Fuzzes the release manifest and the cache path it names for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" manifest "${1:-300}"
