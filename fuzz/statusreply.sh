#!/usr/bin/env bash
# Fuzzes the game server's answer to the status ping for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" statusreply "${1:-300}"
