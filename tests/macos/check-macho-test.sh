#!/usr/bin/env bash
# scripts/check-macho must pass what an Intel Mac on macOS 11 loads and
# refuse each thing that would stop it there, each with its own finding:
# small Mach-O files from zig's cross toolchain, one fault apiece.
# Usage: tests/macos/check-macho-test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cc="$root/cmake/macos/bin/cc"
check="$root/scripts/check-macho"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'int twice(int x) { return 2 * x; }\n' > twice.c
printf 'int twice(int);\nint main(void) { return twice(1) - 2; }\n' > main.c
"$cc" -shared twice.c -Wl,-install_name,@rpath/libtwice.dylib -o libtwice.dylib
mkdir brew
"$cc" -shared twice.c -Wl,-install_name,/opt/homebrew/lib/libtwice.dylib -o brew/libtwice.dylib

status=0
# name | link options | the finding expected, or "ok"
while IFS='|' read -r name options expected; do
  read -ra words <<<"$options"
  "$cc" main.c "${words[@]}" -o "$name"
  output=$("$check" "$name" 2>&1) && outcome=ok || outcome=$output
  if [[ $expected == ok && $outcome != ok ]] || [[ $expected != ok && $outcome != *"$expected"* ]]; then
    echo "$name: expected \"$expected\", got: $output"
    status=1
  else
    echo "$name: as expected ($expected)"
  fi
done <<'CASES'
bundled|-L. -ltwice -Wl,-rpath,@executable_path/../Frameworks|ok
homebrew|-Lbrew -ltwice|loads /opt/homebrew/lib/libtwice.dylib, which is neither the system's nor the bundle's
flat|-Wl,-undefined,dynamic_lookup|binds by flat lookup: _twice
CASES

# Built for a newer minimum than the players' Macs have (zig itself: the
# driver always builds for 11.0).
zig_version=$(sed -n 's/^zig_version=//p' "$root/scripts/pinned-tools")
"${XDG_CACHE_HOME:-$HOME/.cache}/brisval/ziglang-$zig_version/ziglang/zig" cc -target x86_64-macos.12.0 \
  main.c twice.c -o newer
if output=$("$check" newer 2>&1) || [[ $output != *"needs macOS 12.0, newer than 11.0"* ]]; then
  echo "newer: expected \"needs macOS 12.0\", got: $output"
  status=1
else
  echo "newer: as expected (needs macOS 12.0)"
fi
exit $status
