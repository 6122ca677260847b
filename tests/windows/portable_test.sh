#!/usr/bin/env bash
# The portable zip as a user unpacks it: the production program folder, with no emulation files,
# an INI file that names the maker's plug-in, and a program that runs and says what is missing.
# Usage: portable_test.sh ZIP VERSION (under the build's Wine prefix, as the other tests)
set -euo pipefail
zip="$1"
version="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }
wine=/usr/lib/wine/wine64

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
folder="$work/Kivu Updata"
for file in "Kivu Updata.exe" "Kivu Updata.com" "Kivu Updata.ini" UpdataSetting.xml Bin/MRW5160HIDISPSDK.dll \
            Image/Skin.xml Image/main.png; do
  [ -f "$folder/$file" ] || fail "$file is not in the zip"
done
extra=$(cd "$folder" && find . -type f | grep -i -E "emulat|\.json$|\.bin$|_Log\.log$" || true)
[ -z "$extra" ] || fail "the zip carries test files: $extra"
ini=$(cat "$folder/Kivu Updata.ini")
grep -q $'^Module=Bin\\\\programmer.dll\r$' <<<"$ini" || fail "the INI does not name Bin\\programmer.dll: $ini"

[ "$(cd "$folder" && "$wine" "Kivu Updata.com" --version | tr -d '\r')" = "$version" ] || fail "no version $version"
said=$(cd "$folder" && "$wine" "Kivu Updata.com" check 2>&1 | tr -d '\r') && fail "check passed without the maker's plug-in"
grep -q 'plug-in module not found: .*\\Bin\\programmer.dll' <<<"$said" || fail "check does not name the missing plug-in: $said"
echo "portable zip: the production folder, no test files, the maker's plug-in named and missing"
