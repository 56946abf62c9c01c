#!/usr/bin/env bash
# The players' download for Intel Macs, as a player's Mac unpacks it: the
# zip that scripts/make-macos wrote is unpacked into a scratch folder and
# must hold the bundle's whole layout with its modes, Mach-O files that an
# Intel Mac on macOS 11 loads from the system and the bundle alone
# (scripts/check-macho), and a signature whose every hash holds
# (scripts/check-macos-signature).
# Usage: tests/macos/download-test.sh DIST-FOLDER VERSION
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
zip="$1/brisval-craft-$2-macos-x86_64.zip"
[[ -f $zip ]] || { echo "no download at $zip (make macos writes it)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
app="$work/Brisval Craft.app"

status=0
# path | mode: what a player's Finder needs to start the application.
while IFS='|' read -r path mode; do
  if [[ ! -e "$app/$path" ]]; then
    echo "missing: $path"; status=1
  elif [[ $(stat -c %a "$app/$path") != "$mode" ]]; then
    echo "mode of $path: $(stat -c %a "$app/$path"), not $mode"; status=1
  fi
done <<'LAYOUT'
Contents/Info.plist|644
Contents/MacOS/Brisval Craft|755
Contents/MacOS/portablemc|755
Contents/Frameworks/libmicrohttpd.12.dylib|755
Contents/Resources/ui/app.js|644
Contents/Resources/ui/style.css|644
Contents/Resources/ui/world.webp|644
Contents/Resources/ru.brisvalen.craft.icns|644
Contents/Resources/licenses/third-party-notices.txt|644
Contents/Resources/licenses/LGPL-2.1|644
Contents/Resources/licenses/Apache-2.0|644
Contents/_CodeSignature/CodeResources|644
LAYOUT
grep -q "libmicrohttpd" "$app/Contents/Resources/licenses/third-party-notices.txt" ||
  { echo "the notices name no libmicrohttpd"; status=1; }
"$root/scripts/check-macho" "$app" || status=1
"$root/scripts/check-macos-signature" "$app" || status=1
exit $status
