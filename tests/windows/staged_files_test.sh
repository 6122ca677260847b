#!/usr/bin/env bash
# The staged Windows files as a user's system sees them: the facade DLL exports exactly
# SetMainWnd, OpenDevice and Program; both files carry the project's version; the program
# carries its icon as resource 128; none needs the mingw runtime DLLs beside it.
# Usage: staged_files_test.sh STAGE_DIR VERSION
set -euo pipefail
stage="$1"
version="$2"
objdump=x86_64-w64-mingw32-objdump
fail() { echo "FAIL: $*" >&2; exit 1; }

exports=$($objdump -p "$stage/Bin/MRW5160HIDISPSDK.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { print $NF }' | sort | tr '\n' ' ')
[ "$exports" = "OpenDevice Program SetMainWnd " ] || fail "the facade exports '$exports'"

for file in "$stage/Kivu Updata.exe" "$stage/Bin/MRW5160HIDISPSDK.dll"; do
  info=$(wrestool --extract --raw --type=version "$file" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\0' || true)
  grep -q "FileVersion.\?$version" <<<"$info" || fail "no FileVersion $version in $file"
  grep -q "ProductVersion.\?$version" <<<"$info" || fail "no ProductVersion $version in $file"
done

for file in "$stage/Kivu Updata.exe" "$stage"/Bin/*.dll; do
  runtime=$($objdump -p "$file" | grep -i -E "DLL Name: (libstdc|libgcc|libwinpthread)" || true)
  [ -z "$runtime" ] || fail "$file needs the mingw runtime: $runtime"
done

wrestool --list "$stage/Kivu Updata.exe" | grep -q -- "--type=14 --name=128" || fail "no icon group 128 in the program"
echo "exports: $exports; version $version in both files; icon 128; linked statically"
