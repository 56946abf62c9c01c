#!/usr/bin/env bash
# Fuzzes the release signature file and its check against a manifest for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" signature "${1:-300}"
