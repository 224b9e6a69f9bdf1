#!/usr/bin/env bash
# Makes the Windows package: the program, its libraries, the SDK's DLLs they import (found by
# walking the import tables, so nothing is listed by hand), the Qt plugins the program loads,
# the licences and LISEZMOI.txt, zipped flat.
# usage: make-zip.sh --sdk PREFIX --objdump TOOL --readme FILE --out ZIP program.exe lib.dll...
set -euo pipefail
sdk= objdump= readme= out=
while [ $# -gt 0 ]; do
  case "$1" in
    --sdk) sdk=$2; shift 2 ;;
    --objdump) objdump=$2; shift 2 ;;
    --readme) readme=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$sdk" ] && [ -n "$objdump" ] && [ -n "$readme" ] && [ -n "$out" ] && [ $# -gt 0 ] || {
  echo "usage: $0 --sdk PREFIX --objdump TOOL --readme FILE --out ZIP program.exe lib.dll..." >&2; exit 2; }
strip=${objdump%objdump}strip

stage=$(mktemp -d "$(dirname "$out")/.zip-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT

for f in "$@"; do
  cp "$f" "$stage/"
  # Our own binaries carry debug information in the build; the package does not.
  "$strip" --strip-debug "$stage/$(basename "$f")"
done
# The platform, the style, TLS (OpenSSL and the system's own), the images and icons we draw.
for p in platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qopensslbackend.dll \
         tls/qschannelbackend.dll imageformats/qsvg.dll imageformats/qico.dll iconengines/qsvgicon.dll; do
  mkdir -p "$stage/$(dirname "$p")"
  cp "$sdk/plugins/$p" "$stage/$p"
done
# The crypto library is loaded by name when first needed, not imported.
cp "$sdk/bin/libcrypto-3-x64.dll" "$sdk/bin/libssl-3-x64.dll" "$stage/"

# Every DLL that a staged file imports and the SDK holds, until nothing new turns up; the
# system's own (KERNEL32, USER32, ...) are not in the SDK and stay out.
declare -A sdk_dlls=()
for f in "$sdk"/bin/*.dll; do
  name=$(basename "$f")
  sdk_dlls[${name,,}]=$f
done
changed=1
while [ "$changed" -eq 1 ]; do
  changed=0
  while IFS= read -r -d '' pe; do
    for dll in $("$objdump" -p "$pe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
      key=${dll,,}
      [ -n "${sdk_dlls[$key]:-}" ] || continue
      [ -f "$stage/$(basename "${sdk_dlls[$key]}")" ] && continue
      cp "${sdk_dlls[$key]}" "$stage/"
      changed=1
    done
  done < <(find "$stage" -name '*.dll' -print0 -o -name '*.exe' -print0)
done

if [ -d "$sdk/share/licenses" ]; then
  cp -r "$sdk/share/licenses" "$stage/licences"
fi
# Notepad's line ends.
sed 's/$/\r/' "$readme" > "$stage/LISEZMOI.txt"

rm -f "$out.tmp"
(cd "$stage" && zip -q -r -X -9 "$out.tmp" .)
mv "$out.tmp" "$out"
echo "$(basename "$out"): $(find "$stage" -type f | wc -l) files, $(du -h "$out" | cut -f1)"
