# A cross build cannot put the build machine's /usr/include on its path (its C library headers
# would shadow the target's), so each header-only library it uses gets a folder of its own that
# links to just that library's headers. A native build cannot name /usr/include either (as a
# system folder it would come before the C++ library's own headers).
function(kivu_cross_header_only target folder)
  set(view ${CMAKE_BINARY_DIR}/cross-headers/${target})
  file(MAKE_DIRECTORY ${view})
  if(NOT EXISTS ${view}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${view}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${view})
endfunction()
