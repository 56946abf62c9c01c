#!/bin/sh
# Writes the third-party notices document for the files this build links:
#   make-notices.sh OUTPUT VERSION FILE...
# Each FILE (a shared library or a header) is traced to the Debian package
# that installed it; each package gets one block with its copyright file.
#   make-notices.sh OUTPUT VERSION --built FOLDER SOURCE-PACKAGE...
# The same for libraries built from Debian's source packages (the macOS
# build, scripts/build-macos-deps): FOLDER/<package>/ holds each one's
# copyright file and version.
set -eu
out=$1 version=$2
shift 2
rule=$(printf '=%.0s' $(seq 1 72))
if [ "${1:-}" = --built ]; then
  folder=$2
  shift 2
  {
    printf 'Third-party software notices for Brisval Craft %s\n\n\n' "$version"
    for p in "$@"; do
      printf '%s\n%s %s\n\n\ncopyright\n' "$rule" "$p" "$(cat "$folder/$p/version")"
      cat "$folder/$p/copyright"
      printf '\n'
    done
  } > "$out.tmp"
  mv "$out.tmp" "$out"
  exit 0
fi
packages=$(for f in "$@"; do
  [ -e "$f" ] || continue
  real=$(readlink -f "$f")
  dpkg -S "$real" 2>/dev/null | head -n 1 | cut -d: -f1
done | sort -u)
{
  printf 'Third-party software notices for Brisval Craft %s\n\n\n' "$version"
  for p in $packages; do
    copyright=/usr/share/doc/$p/copyright
    [ -r "$copyright" ] || continue
    printf '%s\n%s %s\n\n\ncopyright\n' "$rule" "$p" "$(dpkg-query -W -f='${Version}' "$p")"
    cat "$copyright"
    printf '\n'
  done
} > "$out.tmp"
mv "$out.tmp" "$out"
