# Sourced by the build scripts. A compiler cache makes a second build on the same machine quick
# (a second CI run, a developer's clean clone); a fresh machine builds as it would without it.
# The launcher only applies to a build folder's first configure.
# A cache folder that cannot be made (no home, a read-only one) leaves the build without it.
if command -v ccache >/dev/null && mkdir -p "$(ccache -k cache_dir 2>/dev/null)" 2>/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  # Paths are taken relative to the clone, so clones in other folders share the cache; debug
  # information then names sources relative to the build folder.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
