# Sourced by kernel_vm.sh: keeps the kernel checks' Wine prefixes between runs on one machine,
# outside the clone, keyed by the Wine packages' versions. Nothing here fails a run: without a
# usable cache the prefix is simply made as on a fresh machine.

# wine_prefix_cache_path ARCH: the folder that holds this machine's prefix for ARCH, or nothing.
wine_prefix_cache_path() {
  local root="${KIVU_WINE_PREFIX_CACHE:-${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/kivu-updata}" key
  key=$(dpkg-query -W -f='${Package}:${Architecture}=${Version}\n' 'wine*' 'libwine*' 2>/dev/null |
        sort | sha256sum | cut -c1-16) || return 0
  echo "$root/wine-prefix-kernel-$1-$key"
}

# The mark that wine_prefix.sh leaves in a finished prefix.
wine_prefix_ready() { grep -qs '"DisableUdevd"=dword:00000001' "$1/system.reg"; }

# wine_prefix_restore CACHED PREFIX: copies a kept prefix into the build when it has none ready.
wine_prefix_restore() {
  [ -n "$1" ] && wine_prefix_ready "$1" && ! wine_prefix_ready "$2" || return 0
  rm -rf "$2" && cp -a "$1" "$2" && echo "kernel_vm: the Wine prefix was taken from this machine's cache" ||
    rm -rf "$2"
  return 0
}

# wine_prefix_keep PREFIX CACHED: keeps a ready prefix when the cache has none for these packages.
wine_prefix_keep() {
  [ -n "$2" ] && wine_prefix_ready "$1" && ! wine_prefix_ready "$2" || return 0
  local parent
  parent=$(dirname "$2")
  mkdir -p "$parent" 2>/dev/null || return 0
  # Copied beside its place and renamed, so that a run cut short leaves no half prefix.
  local part="$2.part.$$"
  rm -rf "$part"
  { cp -a "$1" "$part" && rm -rf "$2" && mv "$part" "$2"; } 2>/dev/null || rm -rf "$part"
  # This architecture's prefixes of other keys are of packages that have gone.
  local kept
  kept=$(basename "$2")
  find "$parent" -maxdepth 1 -name "${kept%-*}-*" ! -name "$kept" -exec rm -rf {} + 2>/dev/null
  return 0
}
