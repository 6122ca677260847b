# Cross-building for 32-bit Windows, for the makers' 32-bit plug-ins that a 64-bit process
# cannot load; otherwise as the 64-bit toolchain (mingw-w64-x86_64.cmake).
set(KIVU_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
