#!/usr/bin/env bash
# The Debian package: CPack builds it from the build folder; it holds the program folder, the
# launcher, the udev rule, desktop entry, icons, metainfo, manual and completion, with computed
# dependencies; lintian finds no error in it.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
deb="$(ls "$work"/kivu-updata_*.deb)"
contents="$(dpkg-deb -c "$deb")"
for path in "./usr/lib/kivu-updata/Kivu Updata" ./usr/lib/kivu-updata/Bin/MRW5160HIDISPSDK.so \
            ./usr/bin/kivu-updata ./usr/lib/udev/rules.d/70-kivu-updata.rules \
            ./usr/share/applications/kivu-updata.desktop ./usr/share/metainfo/io.kivu.updata.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/kivu-updata.png ./usr/share/man/man1/kivu-updata.1.gz \
            ./usr/share/bash-completion/completions/kivu-updata ./usr/share/doc/kivu-updata/copyright; do
  grep -qF "$path" <<<"$contents" || fail "the package lacks $path"
done
grep -q 'emulated_programmer' <<<"$contents" && fail "the emulated plug-in is in the package"
depends="$(dpkg-deb -f "$deb" Depends)"
grep -q 'libsdl2-2.0-0' <<<"$depends" || fail "dependencies not computed: $depends"
# Loaded by name when first needed, so named by hand.
for library in libsdl2-image-2.0-0 libsdl2-ttf-2.0-0 libfontconfig1; do
  grep -q "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
dpkg-deb -I "$deb" postinst | grep -q 'udevadm trigger --action=add --subsystem-match=hidraw' || fail "postinst"
dpkg-deb -I "$deb" postrm | grep -q 'udevadm control --reload-rules' || fail "postrm does not reload the rules"
# Nothing that installs a desktop stack is pulled in by default.
recommends="$(dpkg-deb -f "$deb" Recommends)"
grep -Eq 'zenity|kdialog' <<<"$depends $recommends" && fail "zenity or kdialog is more than suggested: $recommends"
if command -v lintian >/dev/null; then
  # Errors fail the test; warnings are printed for the reader.
  lintian --tag-display-limit 0 "$deb" 2>/dev/null | tee "$work/lintian.txt" || true
  grep -q '^E:' "$work/lintian.txt" && fail "lintian reports errors"
fi
echo "1 passed, 0 failed"
