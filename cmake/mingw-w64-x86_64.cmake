# Cross-building for 64-bit Windows with Debian's mingw-w64 (the -posix thread model, so that
# std::thread and std::mutex work). Tests run through Wine (see the windows preset).
# The 32-bit toolchain (mingw-w64-i686.cmake) sets KIVU_MINGW_PROCESSOR and includes this file.
if(NOT KIVU_MINGW_PROCESSOR)
  set(KIVU_MINGW_PROCESSOR x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KIVU_MINGW_PROCESSOR})

set(KIVU_MINGW_PREFIX ${KIVU_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${KIVU_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIVU_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KIVU_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KIVU_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static every program needs the mingw runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# The tests run under Wine, in a prefix of the build's own (never the user's ~/.wine), without
# the Mono and Gecko prompts or Wine's own diagnostics. The 32-bit build's need 32-bit Wine,
# which this machine may lack (and its kernel may refuse): they run in the kernel VM.
if(KIVU_MINGW_PROCESSOR STREQUAL "x86_64")
  find_program(KIVU_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
else()
  find_program(KIVU_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
endif()
set(KIVU_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
if(KIVU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${KIVU_WINE_PREFIX} WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${KIVU_WINE})
endif()
