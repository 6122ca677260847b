# The Windows build's tests, run under Wine: which of the shared suites' tests do not hold on
# Windows, and the tests of the Windows backends, the staged files and the window.

# Tests whose subject is Linux's and not Windows': byte-string file names (Windows names are
# UTF-16), the code pages that glibc lacks (Windows has its own set: see the backend's tests).
set(KIVU_LINUX_ONLY
  PathConversion.IsLosslessForEveryByteString
  Transcode.EveryCodePageOfTheTableHasAConverterButTheListedOnes
  # Ctrl-C reaches a process through its console, and Wine gives none to a child whose output
  # goes to files; the handler is the same SetConsoleCtrlHandler on a real console.
  Headless.CtrlCEndsAnUnansweredHandshake
  Headless.CtrlCDuringTheMcuStageWaitsForTheProgramming
  # No 259-character path limit, and the symbol table that nm reads (the export table has its
  # own check below).
  Facade.AProgramFolderLongerThanWindowsPathsStillLoadsThePlugin
  Facade.ExportsExactlyItsFunctionsAndTheModuleHooks
  # What Linux does without a display; Windows always has a desktop.
  WindowCommand.WithoutAReachableDisplayItSaysSoInsteadOfWaiting
)
string(JOIN ":" KIVU_TEST_FILTER ${KIVU_LINUX_ONLY})
set(KIVU_TEST_FILTER "-${KIVU_TEST_FILTER}")

# The tests of the Windows build alone; tests/CMakeLists.txt calls this after the shared suites,
# whose stand-ins for the facade library (KIVU_STUB_DEFINES) it uses.
function(kivu_windows_tests)
  # The Windows backends' own tests.
  kivu_test(win32_backend_tests SOURCES windows/win32_backend_test.cpp
            LIBS kivu_platform hid setupapi nlohmann_json::nlohmann_json
            PROPERTIES RESOURCE_LOCK named_events)
  target_compile_definitions(win32_backend_tests PRIVATE ${KIVU_STUB_DEFINES})
  add_dependencies(win32_backend_tests stub_failing_startup stub_working kivu_updata)

  # What the staged files carry: the facade's export table of exactly three names, the version
  # resources of both files, the program's icon 128 and dialog 136, no debug data.
  add_test(NAME Win32Files.ExportsVersionsAndIcon
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/staged_files_test.sh ${KIVU_STAGE_DIR} ${PROJECT_VERSION})

  # The portable zip of the production program folder, unpacked as a user would.
  add_test(NAME Win32Portable.TheZipHoldsTheProductionFolder
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/portable_test.sh
                   ${CMAKE_BINARY_DIR}/Kivu-Updata-${PROJECT_VERSION}-${KIVU_PACKAGE_ARCH}.zip ${PROJECT_VERSION})
  set_tests_properties(Win32Portable.TheZipHoldsTheProductionFolder PROPERTIES
                       ENVIRONMENT "WINEPREFIX=${KIVU_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")

  # The installer, installed, run, upgraded and uninstalled silently, where NSIS made one, with
  # the 32-bit build's beside it.
  if(KIVU_MAKENSIS)
    add_test(NAME Win32Installer.InstallsRunsAndUninstallsSilently
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer_test.sh
                     ${CMAKE_BINARY_DIR}/Kivu-Updata-${PROJECT_VERSION}-${KIVU_PACKAGE_ARCH}-installer.exe ${PROJECT_VERSION}
                     ${KIVU_STAGE_DIR} ${CMAKE_BINARY_DIR}/installer-named-as-win32.exe)
    set_tests_properties(Win32Installer.InstallsRunsAndUninstallsSilently PROPERTIES
                         ENVIRONMENT "WINEPREFIX=${KIVU_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
                         RESOURCE_LOCK "named_events;windows_installer" TIMEOUT 300)
  endif()

  # The installer's pages as a user walks them, in an Xvfb and a Wine prefix of its own.
  if(KIVU_MAKENSIS)
    add_test(NAME Win32Installer.PagesOfferTheShortcutAndRunTheProgram
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer_pages_test.sh
                     ${CMAKE_BINARY_DIR}/Kivu-Updata-${PROJECT_VERSION}-${KIVU_PACKAGE_ARCH}-installer.exe
                     ${CMAKE_BINARY_DIR}/wine-prefix-installer-pages)
    set_tests_properties(Win32Installer.PagesOfferTheShortcutAndRunTheProgram PROPERTIES
                         RESOURCE_LOCK named_events TIMEOUT 300)
  endif()

  # Authenticode: the build's files unsigned without a certificate (or signed with the one it
  # was given), and the signing step with a throwaway certificate, checked against its root.
  find_program(KIVU_OSSLSIGNCODE osslsigncode)
  find_program(KIVU_OPENSSL openssl)
  if(KIVU_MAKENSIS AND KIVU_OSSLSIGNCODE AND KIVU_OPENSSL)
    set(certificate "")
    if(KIVU_SIGN_PKCS12)
      set(certificate ${KIVU_SIGN_PKCS12} ${KIVU_SIGN_PASSWORD_FILE})
    endif()
    add_test(NAME Win32Signing.SignsEveryShippedFileWhenGivenACertificate
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/signing_test.sh
                     ${CMAKE_BINARY_DIR}/Kivu-Updata-${PROJECT_VERSION}-${KIVU_PACKAGE_ARCH}.zip
                     ${CMAKE_BINARY_DIR}/Kivu-Updata-${PROJECT_VERSION}-${KIVU_PACKAGE_ARCH}-installer.exe
                     ${PROJECT_VERSION} ${KIVU_MAKENSIS} ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi
                     ${CMAKE_SOURCE_DIR}/packaging/windows/sign.cmake ${CMAKE_SOURCE_DIR}/packaging/icons/kivu-updata.ico
                     ${CMAKE_SOURCE_DIR}/packaging/windows/licence.txt ${certificate})
    # The install of its signed installer uses the 32-bit build's entry, as the installer test does.
    set_tests_properties(Win32Signing.SignsEveryShippedFileWhenGivenACertificate PROPERTIES
                         ENVIRONMENT "WINEPREFIX=${KIVU_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
                         RESOURCE_LOCK windows_installer TIMEOUT 300)
  endif()

  # The console face (Kivu Updata.com) as cmd.exe runs it, and the GUI face's subsystem.
  add_test(NAME Win32Console.CmdFindsTheConsoleProgramAndItsLevels
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/console_test.sh ${KIVU_STAGE_DIR})
  set_tests_properties(Win32Console.CmdFindsTheConsoleProgramAndItsLevels PROPERTIES
                       ENVIRONMENT "WINEPREFIX=${KIVU_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
                       RESOURCE_LOCK named_events TIMEOUT 300)

  # The skinned window under Wine and Xvfb, compared with the Linux window where the default
  # build's staged folder is there.
  add_test(NAME Win32Window.RunsFailsAndPaintsAsOnLinux
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/window_test.sh ${KIVU_STAGE_DIR}
                   ${CMAKE_BINARY_DIR}/wine-prefix-window ${CMAKE_SOURCE_DIR}/build/default/stage)
  set_tests_properties(Win32Window.RunsFailsAndPaintsAsOnLinux PROPERTIES RESOURCE_LOCK named_events TIMEOUT 300)

  # The HID class path against a real device: in the kernel VM, the default build's uhid bridge
  # makes the emulated device a kernel HID device, which Wine's HID bus driver presents to the
  # program through SetupAPI and HidD_*. One boot runs every check of kernel_checks.txt, and
  # those of the 32-bit build (the windows-x86 preset) under 32-bit Wine, which this machine's
  # kernel may refuse: with its headless routes on the emulated bus as well.
  find_program(KIVU_QEMU qemu-system-x86_64)
  find_program(KIVU_BUSYBOX busybox)
  find_program(KIVU_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  set(bridge ${CMAKE_SOURCE_DIR}/build/default/emulator/kivu-uhid-device)
  if(KIVU_QEMU AND KIVU_BUSYBOX)
    set(parts ${KIVU_STAGE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/windows/kernel_checks.txt win64 ${CMAKE_BINARY_DIR}/kernel-results)
    set(x86_results ${CMAKE_BINARY_DIR}/kernel-results-x86)
    if(KIVU_WINE32)
      list(APPEND parts ${CMAKE_SOURCE_DIR}/build/windows-x86/stage ${CMAKE_CURRENT_SOURCE_DIR}/windows/kernel_checks_x86.txt
           win32 ${x86_results})
    endif()
    kivu_kernel_suite(Win32Kernel CHECKS_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows/kernel_checks.txt
                      RESULTS_DIR ${CMAKE_BINARY_DIR}/kernel-results
                      SETUP bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/kernel_vm.sh ${bridge} ${CMAKE_SOURCE_DIR}
                            ${CMAKE_BINARY_DIR} ${parts}
                      VM_TIMEOUT 2400)
    # The sessions that RecordedThroughWineHid recorded, played back by the same program.
    foreach(session "APass;wine-pass" "AFail;wine-fail")
      list(GET session 0 what)
      list(GET session 1 name)
      add_test(NAME Win32Kernel.ReplayOf${what}RecordedThroughWineHid
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/kernel/replay.sh ${KIVU_STAGE_DIR}
                       ${CMAKE_BINARY_DIR}/kernel-recordings ${name} /usr/lib/wine/wine64)
      set_tests_properties(Win32Kernel.ReplayOf${what}RecordedThroughWineHid PROPERTIES
                           FIXTURES_REQUIRED Win32Kernel_vm LABELS kernel RESOURCE_LOCK named_events
                           ENVIRONMENT "WINEPREFIX=${KIVU_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
    endforeach()
    if(KIVU_WINE32)
      # The 32-bit part of the same boot: whether its checks ran (its Wine prefix made), and each
      # check's verdict.
      add_test(NAME Win32x86Kernel.BootAndRunTheChecks
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/kernel/verdict.sh ${x86_results}/BootAndRunTheChecks)
      set_tests_properties(Win32x86Kernel.BootAndRunTheChecks PROPERTIES FIXTURES_REQUIRED Win32Kernel_vm LABELS kernel)
      kivu_kernel_verdicts(Win32x86Kernel CHECKS_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows/kernel_checks_x86.txt
                           RESULTS_DIR ${x86_results} FIXTURE Win32Kernel_vm)
    endif()
  endif()
endfunction()
