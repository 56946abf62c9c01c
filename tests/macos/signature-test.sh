#!/usr/bin/env bash
# The ad hoc signing of the macOS bundle, end to end without a Mac: a small
# bundle of the real layout (Mach-O files from zig's cross toolchain, the
# Info.plist from its template, the page's files) is signed the way the
# release is (scripts/sign-macos-bundle: the tool alone first, then the
# bundle around it) and must pass scripts/check-macos-signature, with the
# tool's bytes unchanged. Then each kind of sealed thing is changed by one
# byte (or a file added or removed) in a copy, and the checker must fail on
# the check that guards it; a bundle whose tool was never signed is refused,
# and one whose launcher was built before the tool was signed fails. Needs zig (scripts/install-deps) and rcodesign (scripts/build-rcodesign).
# Usage: tests/macos/signature-test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/pinned-tools"
zig="${XDG_CACHE_HOME:-$HOME/.cache}/brisval/ziglang-$zig_version/ziglang/zig"
check="$root/scripts/check-macos-signature"
sign="$root/scripts/sign-macos-bundle"
export RCODESIGN="${RCODESIGN:-$("$root/scripts/build-rcodesign" | tail -n 1)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# --- a bundle of the real layout ---------------------------------------------
# Room in the header for the signature's load command, as CMake links on Apple.
cc() { "$zig" cc -target x86_64-macos.11.0 -Wl,-headerpad_max_install_names "$@"; }
printf '#include <stdio.h>\nextern const char tool_begin[];\nint main(void) { return puts(tool_begin) < 0; }\n' \
  > "$work/launcher.c"
printf '#include <stdio.h>\nint main(void) { puts("tool"); return 0; }\n' > "$work/tool.c"
printf 'int twice(int x) { return 2 * x; }\n' > "$work/lib.c"
cc "$work/tool.c" -o "$work/portablemc"
cc -shared "$work/lib.c" -Wl,-install_name,@rpath/libmicrohttpd.12.dylib -o "$work/libmicrohttpd.12.dylib"

# make_bundle FOLDER: the unsigned bundle FOLDER/Brisval Craft.app, whose
# launcher carries the tool $work/portablemc as it is now (as cmake/Embed.cmake
# does it), with a copy of that tool beside it.
make_bundle() {
  local contents="$1/Brisval Craft.app/Contents"
  mkdir -p "$contents/MacOS" "$contents/Frameworks" "$contents/Resources/ui" "$contents/Resources/licenses"
  printf '    .section __TEXT,__const\n    .globl _tool_begin\n_tool_begin:\n    .incbin "%s"\n    .byte 0\n' \
    "$work/portablemc" > "$1/embed.S"
  cc "$work/launcher.c" "$1/embed.S" -o "$contents/MacOS/Brisval Craft"
  rm "$1/embed.S"
  cp "$work/portablemc" "$contents/MacOS/portablemc"
  cp "$work/libmicrohttpd.12.dylib" "$contents/Frameworks/"
  sed -e 's/@BRISVAL_APP_ID@/ru.brisvalen.craft/g' -e 's/@BRISVAL_LAUNCHER_VERSION@/1.1.8/g' \
    -e 's/@CMAKE_OSX_DEPLOYMENT_TARGET@/11.0/g' "$root/packaging/macos/Info.plist.in" > "$contents/Info.plist"
  cp "$root/ui/app.js" "$root/ui/style.css" "$root/ui/world.webp" "$contents/Resources/ui/"
  printf 'icns\0\0\0\x10fake' > "$contents/Resources/ru.brisvalen.craft.icns"
  printf 'licence text\n' > "$contents/Resources/licenses/libmicrohttpd.txt"
}

# Wrong orders first, while the tool is still unsigned: a launcher built
# around the unsigned tool.
make_bundle "$work/unsigned-tool"
make_bundle "$work/signed-late"

# --- the release order: the tool signed, the launcher built, the bundle signed
"$sign" --tool-only "$work/portablemc"
signed_tool="$(sha256sum < "$work/portablemc")"
make_bundle "$work/good"
good="$work/good/Brisval Craft.app"
"$sign" "$good"
if [[ "$(sha256sum < "$good/Contents/MacOS/portablemc")" != "$signed_tool" ]]; then
  echo "FAIL: the bundle's tool is not the file signed on its own" >&2
  exit 1
fi

echo "--- the signed bundle"
if ! "$check" "$good"; then
  echo "FAIL: the checker refuses the freshly signed bundle" >&2
  exit 1
fi

# tamper FILE HOW: one change to FILE (a path inside the bundle copy).
#   code-middle     the byte in the middle of the signed part of a Mach-O
#   code-last       the last byte before a Mach-O's signature
#   middle          the byte in the middle of a file
#   text:OLD>NEW    the first OLD (same length as NEW) becomes NEW
#   last-text:OLD>NEW  the last OLD becomes NEW
#   cd-runtime      clears the hardened runtime flag of the first CodeDirectory
#   cd-page-hash    one byte of the first page hash of the first CodeDirectory
#   add / remove    a new file there / the file removed
tamper() {
  python3 - "$1" "$2" <<'EOF'
import os, struct, sys
path, how = sys.argv[1:]
kind, _, arg = how.partition(":")
if kind == "add":
    open(path, "w").write("not sealed\n")
    sys.exit()
if kind == "remove":
    os.remove(path)
    sys.exit()
data = bytearray(open(path, "rb").read())

def signature_offset():
    at = 32
    for _ in range(struct.unpack_from("<I", data, 16)[0]):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == 0x1D:  # LC_CODE_SIGNATURE
            return struct.unpack_from("<I", data, at + 8)[0]
        at += size
    sys.exit(f"{path}: not signed")

def code_directory():
    return data.index(b"\xfa\xde\x0c\x02", signature_offset())

if kind == "code-middle":
    data[signature_offset() // 2] ^= 1
elif kind == "code-last":
    data[signature_offset() - 1] ^= 1
elif kind == "middle":
    data[len(data) // 2] ^= 1
elif kind in ("text", "last-text"):
    old, new = (s.encode() for s in arg.split(">"))
    at = data.index(old) if kind == "text" else data.rindex(old)
    data[at:at + len(old)] = new
elif kind == "cd-runtime":
    data[code_directory() + 13] &= ~0x01  # flags, big-endian: 0x00010000 is in byte 1
elif kind == "cd-page-hash":
    cd = code_directory()
    data[cd + struct.unpack_from(">I", data, cd + 16)[0]] ^= 1
else:
    sys.exit(f"unknown change {how}")
open(path, "wb").write(data)
EOF
}

# name | path inside Contents/ | change | the check that must fail
cases=(
  "launcher page|MacOS/Brisval Craft|code-middle|FAIL Brisval Craft [sha256]: page hashes"
  "launcher last page|MacOS/Brisval Craft|code-last|FAIL Brisval Craft [sha256]: page hashes"
  "launcher entitlements|MacOS/Brisval Craft|text:audio-input>audio-inpuT|FAIL Brisval Craft [sha256]: slot -5 seals blob"
  "launcher DER entitlements|MacOS/Brisval Craft|last-text:audio-input>audio-inpuT|FAIL Brisval Craft [sha256]: slot -7 seals blob"
  "tool page|MacOS/portablemc|code-middle|FAIL MacOS/portablemc [sha256]: page hashes"
  "tool runtime flag|MacOS/portablemc|cd-runtime|FAIL MacOS/portablemc [sha256]: hardened runtime"
  "tool code directory|MacOS/portablemc|cd-page-hash|FAIL sealed MacOS/portablemc"
  "dylib page|Frameworks/libmicrohttpd.12.dylib|code-middle|FAIL Frameworks/libmicrohttpd.12.dylib [sha256]: page hashes"
  "dylib code directory|Frameworks/libmicrohttpd.12.dylib|cd-page-hash|FAIL sealed Frameworks/libmicrohttpd.12.dylib"
  "Info.plist|Info.plist|text:1.1.8>1.1.9|FAIL Brisval Craft [sha256]: slot -1 seals Info.plist"
  "page script|Resources/ui/app.js|middle|FAIL sealed Resources/ui/app.js"
  "page picture|Resources/ui/world.webp|middle|FAIL sealed Resources/ui/world.webp"
  "icon|Resources/ru.brisvalen.craft.icns|middle|FAIL sealed Resources/ru.brisvalen.craft.icns"
  "licence|Resources/licenses/libmicrohttpd.txt|middle|FAIL sealed Resources/licenses/libmicrohttpd.txt"
  "CodeResources|_CodeSignature/CodeResources|middle|FAIL Brisval Craft [sha256]: slot -3 seals CodeResources"
  "file added|Resources/ui/extra.js|add|FAIL every file is sealed"
  "file removed|Resources/ui/style.css|remove|FAIL sealed Resources/ui/style.css: missing"
  "file beside Contents|../extra|add|FAIL nothing beside Contents/"
)

passed=0
failed=0
echo "--- one change at a time"
for entry in "${cases[@]}"; do
  IFS="|" read -r name path how expected <<< "$entry"
  copy="$work/case"
  rm -rf "$copy"
  cp -r "$work/good" "$copy"
  tamper "$copy/Brisval Craft.app/Contents/$path" "$how"
  status=0
  output="$("$check" "$copy/Brisval Craft.app" 2>&1)" || status=$?
  if [[ $status -eq 1 ]] && grep -qF -- "$expected" <<< "$output"; then
    passed=$((passed + 1))
    echo "ok   $name: $expected"
  else
    failed=$((failed + 1))
    echo "FAIL $name: exit $status, expected \"$expected\"; the checker said:"
    echo "$output"
  fi
done

# Without a signed tool the bundle must not be signed: rcodesign would sign
# the tool inside the bundle, and the launcher would carry other bytes.
unsigned="$work/unsigned-tool/Brisval Craft.app"
unsigned_before="$(cd "$unsigned" && find . -type f -exec sha256sum {} + | sort)"
if "$sign" "$unsigned" > "$work/unsigned.log" 2>&1; then
  failed=$((failed + 1))
  echo "FAIL unsigned tool: the bundle was signed anyway"
elif [[ "$(cd "$unsigned" && find . -type f -exec sha256sum {} + | sort)" != "$unsigned_before" ]]; then
  failed=$((failed + 1))
  echo "FAIL unsigned tool: refused, but the bundle was changed"
else
  passed=$((passed + 1))
  echo "ok   unsigned tool: signing the bundle refused, nothing changed"
fi

# The tool signed after the launcher was built: every seal holds, but the
# launcher would write out the unsigned tool.
late="$work/signed-late/Brisval Craft.app"
cp "$work/portablemc" "$late/Contents/MacOS/portablemc"
"$sign" "$late" > "$work/late.log" 2>&1
expected="FAIL Brisval Craft: carries MacOS/portablemc byte for byte"
status=0
output="$("$check" "$late" 2>&1)" || status=$?
if [[ $status -eq 1 ]] && grep -qF -- "$expected" <<< "$output" && [[ $(grep -c '^FAIL' <<< "$output") -eq 1 ]]; then
  passed=$((passed + 1))
  echo "ok   tool signed after the launcher was built: $expected"
else
  failed=$((failed + 1))
  echo "FAIL tool signed after the launcher was built: exit $status, expected \"$expected\" alone; the checker said:"
  echo "$output"
fi

echo "signature-test: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
