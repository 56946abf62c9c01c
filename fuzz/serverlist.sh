#!/usr/bin/env bash
# Fuzzes the servers.dat rewrites for $1 seconds (default 300).
exec "$(dirname "$0")/run-target" serverlist "${1:-300}"
