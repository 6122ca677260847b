#!/usr/bin/env bash
# Authenticode signatures on what goes to users. The build's own files are unsigned when it was
# given no certificate, or signed by the one it was given. Then, with a throwaway code-signing
# certificate under a root of its own (openssl), the build's signing step (sign.cmake) and the
# installer script sign a copy of the shipped files, the installer and the uninstaller it
# writes; each verifies against that root, as Windows would check the chain.
# Usage: signing_test.sh ZIP INSTALLER VERSION MAKENSIS INSTALLER_NSI SIGN_SCRIPT ICON LICENCE
#        [PKCS12 PASSWORD_FILE] (the build's certificate, when it was given one)
set -euo pipefail
zip="$1" installer="$2" version="$3" makensis="$4" nsi="$5" sign_script="$6" icon="$7" licence="$8"
build_pkcs12="${9:-}" build_password="${10:-}"
fail() { echo "FAIL: $*" >&2; exit 1; }
wine=/usr/lib/wine/wine64
# The shortcuts stay Windows' own: no menu entries or desktop files in this machine's home.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winemenubuilder.exe=d"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shipped=("Kivu Updata.exe" "Kivu Updata.com" "Bin/MRW5160HIDISPSDK.dll")

verify() {  # FILE ROOT
  local said
  said=$(osslsigncode verify -CAfile "$2" -in "$1" 2>&1) || fail "$1 does not verify against its root: $said"
}

mkdir "$work/build" && (cd "$work/build" && cmake -E tar xf "$zip")
if [ -z "$build_pkcs12" ]; then
  for file in "${shipped[@]/#/$work/build/Kivu Updata/}" "$installer"; do
    said=$(osslsigncode verify -in "$file" 2>&1) && fail "$file is signed by a build given no certificate"
    grep -q "No signature found" <<<"$said" || fail "$file: $said"
  done
else
  openssl pkcs12 -in "$build_pkcs12" -passin "file:$build_password" -nokeys -cacerts -out "$work/build-root.pem"
  for file in "${shipped[@]/#/$work/build/Kivu Updata/}" "$installer"; do verify "$file" "$work/build-root.pem"; done
fi

# The throwaway root and the code-signing certificate it issues, as a maker gets them: one
# PKCS#12 file, its password in another.
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 -subj "/CN=Throwaway root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=The Kivu Updata developers" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -out signer.pem -days 2 \
  -extfile signer.ext 2>/dev/null
echo "throwaway password" >password
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem -passout file:password -out signer.p12

sign=(cmake "-DOSSLSIGNCODE=$(command -v osslsigncode)" "-DPKCS12=$work/signer.p12" "-DPASSWORD_FILE=$work/password")
cp -r "build/Kivu Updata" signed
for file in "${shipped[@]}"; do "${sign[@]}" "-DFILE=$work/signed/$file" -P "$sign_script"; done
nsis_sign=""
for arg in "${sign[@]}" "-DFILE=%1" -P "$sign_script"; do nsis_sign+="\"$arg\" "; done
# The 32-bit build's names, so that this install meets no other test's.
"$makensis" -V2 "-DVERSION=$version" -DTARGET=amd64-unicode -DARCH=win32 "-DSIGN_COMMAND=$nsis_sign" \
  "-DSOURCE=$work/signed" "-DICON=$icon" "-DLICENCE=$licence" "-DOUTFILE=$work/setup.exe" "$nsi" >/dev/null
for file in "${shipped[@]/#/$work/signed/}" "$work/setup.exe"; do verify "$file" root.pem; done

# The uninstaller exists only once installed.
target=$("$wine" winepath -w "$work/installed" 2>/dev/null | tr -d '\r')
"$wine" setup.exe /S "/D=$target" || fail "the signed installer did not install ($?)"
verify "$work/installed/Uninstall.exe" root.pem
for file in "${shipped[@]/#/$work/installed/}"; do verify "$file" root.pem; done
"$wine" "$work/installed/Uninstall.exe" /S || fail "the signed uninstaller did not run ($?)"
for _ in $(seq 1 300); do [ -e "$work/installed" ] || break; sleep 0.1; done
echo "signing: unsigned without a certificate; programs, library, installer and uninstaller signed with one"
