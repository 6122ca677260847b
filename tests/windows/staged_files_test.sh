#!/usr/bin/env bash
# The staged Windows files as a user's system sees them: the facade DLL exports exactly
# SetMainWnd, OpenDevice and Program; the program carries the project's version, its icon as
# resource 128 and its dialog as 136, the library its own version, both their maker and
# copyright; neither carries debug data; none needs the mingw runtime DLLs beside it.
# Usage: staged_files_test.sh STAGE_DIR VERSION
set -euo pipefail
stage="$1"
version="$2"
objdump=x86_64-w64-mingw32-objdump
fail() { echo "FAIL: $*" >&2; exit 1; }

exports=$($objdump -p "$stage/Bin/MRW5160HIDISPSDK.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && NF == 0 { on = 0 } on { print $NF }' | sort | tr '\n' ' ')
[ "$exports" = "OpenDevice Program SetMainWnd " ] || fail "the facade exports '$exports'"

# The program carries the project's version; the library its own, as the file users have.
check_version() {
  local file=$1 version=$2 product=$3 info
  info=$(wrestool --extract --raw --type=version "$file" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\0' || true)
  grep -q "FileVersion.\?$version" <<<"$info" || fail "no FileVersion $version in $file"
  grep -q "ProductVersion.\?$version" <<<"$info" || fail "no ProductVersion $version in $file"
  grep -q "FileDescription.\?$product" <<<"$info" || fail "no FileDescription $product in $file"
  grep -q "ProductName.\?$product" <<<"$info" || fail "no ProductName $product in $file"
  # What Explorer's Details tab and SmartScreen show as the file's maker.
  grep -q "CompanyName.\?The Kivu Updata developers" <<<"$info" || fail "no CompanyName in $file"
  grep -q "LegalCopyright.\?Copyright 2026 The Kivu Updata developers" <<<"$info" || fail "no LegalCopyright in $file"
}
check_version "$stage/Kivu Updata.exe" "$version" "Kivu Updata"
check_version "$stage/Bin/MRW5160HIDISPSDK.dll" 1.0.0.1 MRW5160HIDISPSDK

# No debug sections or symbol tables in what users get.
for file in "$stage/Kivu Updata.exe" "$stage/Bin/MRW5160HIDISPSDK.dll"; do
  ! $objdump -h "$file" | grep -q -E " \.debug_| \.stab" || fail "$file carries debug sections"
  $objdump -t "$file" | grep -q "no symbols" || fail "$file carries a symbol table"
done

for file in "$stage/Kivu Updata.exe" "$stage"/Bin/*.dll; do
  runtime=$($objdump -p "$file" | grep -i -E "DLL Name: (libstdc|libgcc|libwinpthread)" || true)
  [ -z "$runtime" ] || fail "$file needs the mingw runtime: $runtime"
done

wrestool --list "$stage/Kivu Updata.exe" | grep -q -- "--type=14 --name=128" || fail "no icon group 128 in the program"
wrestool --list "$stage/Kivu Updata.exe" | grep -q -- "--type=5 --name=136" || fail "no dialog template 136 in the program"
# The manifest: no elevation, the systems it is made for, the common controls of the system's look.
manifest=$(wrestool --extract --raw --type=24 --name=1 "$stage/Kivu Updata.exe" | tr -d '\r')
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "no asInvoker in the manifest"
grep -q 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' <<<"$manifest" || fail "Windows 10 and 11 not in the manifest"
grep -q 'supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"' <<<"$manifest" || fail "Windows 7 not in the manifest"
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" || fail "no common controls 6 in the manifest"
grep -q "version=\"$version\"" <<<"$manifest" || fail "the manifest does not carry $version"

echo "exports: $exports; manifest; versions $version and 1.0.0.1; icon 128, dialog 136; stripped; linked statically"
