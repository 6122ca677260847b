# The Windows build's tests, run under Wine: the suites whose subject is the same on Windows,
# the end-to-end runs of the staged Windows program, and the Windows backends' own tests.
# Included from tests/CMakeLists.txt, whose kivu_test() and support library they use.

# Tests whose subject is Linux's and not Windows': byte-string file names (Windows names are
# UTF-16), the code pages that glibc lacks (Windows has its own set: see the backend's tests).
set(KIVU_LINUX_ONLY
  PathConversion.IsLosslessForEveryByteString
  Transcode.EveryCodePageOfTheTableHasAConverterButTheListedOnes
  # Ctrl-C reaches a process through its console, and Wine gives none to a child whose output
  # goes to files; the handler is the same SetConsoleCtrlHandler on a real console.
  Headless.CtrlCEndsAnUnansweredHandshake
  # No 259-character path limit, and the symbol table that nm reads (the export table has its
  # own check below).
  Facade.AProgramFolderLongerThanWindowsPathsStillLoadsThePlugin
  Facade.ExportsExactlyItsFunctionsAndTheModuleHooks
  # The window needs a display on Linux; this build has no window yet.
  WindowCommand.WithoutAReachableDisplayItSaysSoInsteadOfWaiting
)
string(JOIN ":" KIVU_TEST_FILTER ${KIVU_LINUX_ONLY})
set(KIVU_TEST_FILTER "-${KIVU_TEST_FILTER}")

add_executable(program_folder_probe platform/program_folder_probe.cpp)
target_link_libraries(program_folder_probe PRIVATE kivu_platform)
kivu_test(platform_tests SOURCES platform/platform_test.cpp LIBS kivu_platform)
target_compile_definitions(platform_tests PRIVATE KIVU_PROBE_PATH="$<TARGET_FILE:program_folder_probe>")
add_dependencies(platform_tests program_folder_probe)

kivu_test(log_tests SOURCES log/log_test.cpp LIBS kivu_log)
kivu_test(config_tests SOURCES config/scanner_test.cpp config/text_file_test.cpp config/xml_document_test.cpp
          config/settings_test.cpp config/skin_test.cpp LIBS kivu_config)
kivu_test(hid_tests SOURCES hid/descriptor_test.cpp hid/hid_device_test.cpp LIBS kivu_hid kivu_emulator)
kivu_test(emulator_tests SOURCES emulator/ota_device_test.cpp LIBS kivu_emulator)
kivu_test(ota_tests SOURCES ota/image_test.cpp ota/transfer_test.cpp LIBS kivu_ota kivu_emulator)
kivu_test(app_tests SOURCES app/main_dialog_test.cpp app/painting_test.cpp support/test_dialog_host.cpp
          support/programmer_thunks.cpp LIBS kivu_dialog kivu_emulator kivu_emulated_programmer)

# The diagnostics of the staged Windows program.
kivu_test(cli_tests SOURCES cli/cli_test.cpp LIBS kivu_cli nlohmann_json::nlohmann_json)
add_dependencies(cli_tests kivu_updata)

# End to end: the staged Windows program in a copy of the staged folder.
kivu_test(e2e_tests SOURCES e2e/headless_test.cpp LIBS kivu_platform nlohmann_json::nlohmann_json
          PROPERTIES RESOURCE_LOCK named_events TIMEOUT 180)
add_dependencies(e2e_tests kivu_updata MRW5160HIDISPSDK emulated_programmer stage_demo)

# Stand-ins for the facade library: one per missing export, one whose entry point fails its
# start-up, one with every export.
foreach(variant WITHOUT_SETMAINWND WITHOUT_OPENDEVICE WITHOUT_PROGRAM FAILING_STARTUP WORKING)
  string(TOLOWER ${variant} name)
  add_library(stub_${name} MODULE isp/stub_library.cpp)
  target_compile_definitions(stub_${name} PRIVATE ${variant})
  target_include_directories(stub_${name} PRIVATE $<TARGET_PROPERTY:kivu_platform,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(stub_${name} PROPERTIES PREFIX "")
  list(APPEND KIVU_STUB_DEFINES KIVU_STUB_${variant}="$<TARGET_FILE:stub_${name}>")
  list(APPEND KIVU_STUBS stub_${name})
endforeach()
target_sources(stub_failing_startup PRIVATE $<TARGET_OBJECTS:kivu_module_entry>)

# The facade library loaded by a host program, and the ISP stage's binding.
add_executable(facade_host isp/facade_host.cpp)
target_link_libraries(facade_host PRIVATE kivu_platform)
add_library(test_plugin MODULE isp/test_plugin.cpp)
target_link_libraries(test_plugin PRIVATE kivu_platform)
set_target_properties(test_plugin PROPERTIES PREFIX "")
kivu_test(isp_tests SOURCES isp/facade_test.cpp isp/isp_worker_test.cpp support/programmer_thunks.cpp
          LIBS kivu_isp kivu_emulated_programmer kivu_ota)
target_compile_definitions(isp_tests PRIVATE
  KIVU_FACADE_HOST="$<TARGET_FILE:facade_host>" KIVU_TEST_PLUGIN="$<TARGET_FILE:test_plugin>" ${KIVU_STUB_DEFINES})
add_dependencies(isp_tests facade_host test_plugin MRW5160HIDISPSDK emulated_programmer ${KIVU_STUBS})

# The Windows backends' own tests.
kivu_test(win32_backend_tests SOURCES windows/win32_backend_test.cpp
          LIBS kivu_platform hid setupapi nlohmann_json::nlohmann_json
          PROPERTIES RESOURCE_LOCK named_events)
target_compile_definitions(win32_backend_tests PRIVATE ${KIVU_STUB_DEFINES})
add_dependencies(win32_backend_tests stub_failing_startup stub_working kivu_updata)

# What the staged files carry: the facade's export table of exactly three names, the version
# resource 1.0.1.7 of both files and the program's icon 128.
add_test(NAME Win32Files.ExportsVersionsAndIcon
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/staged_files_test.sh ${KIVU_STAGE_DIR} ${PROJECT_VERSION})

# The skinned window under Wine and Xvfb, compared with the Linux window where the default
# build's staged folder is there.
add_test(NAME Win32Window.StartPassDragAndClose
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/window_test.sh ${KIVU_STAGE_DIR}
                 ${CMAKE_BINARY_DIR}/wine-prefix-window ${CMAKE_SOURCE_DIR}/build/default/stage)
set_tests_properties(Win32Window.StartPassDragAndClose PROPERTIES RESOURCE_LOCK named_events TIMEOUT 300)
