// The programmer's two backends, the library in this process and in a programmer host, find the
// same of the same program folder: what `check` reports does not depend on the one chosen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "updater/isp/hosted_programmer.h"
#include "updater/isp/in_process_programmer.h"

namespace kivu::isp {
namespace {

namespace fs = std::filesystem;

std::string Module(const std::string& stem) { return stem + platform::Utf16ToUtf8(platform::kModuleSuffix); }

TEST(ProgrammerBackends, BothFindTheSameOfAProgramFolder) {
    // Stand-ins for the library: the facade itself reads its plug-in beside the program it runs
    // in, which is not this folder for this test's own process.
    const struct {
        const char* what;
        std::string library;  // copied into Bin as the library; empty: none
        bool libraryLoaded;
        std::uint8_t exports;
    } cases[] = {
        {"every export", KIVU_STUB_WORKING, true, 0x7},
        {"no SetMainWnd", KIVU_STUB_WITHOUT_SETMAINWND, true, 0x6},
        {"no Program", KIVU_STUB_WITHOUT_PROGRAM, true, 0x3},
        {"a start-up that fails", KIVU_STUB_FAILING_STARTUP, false, 0},
        {"no library", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path host = dir.path() / ("host" KIVU_EXECUTABLE_SUFFIX);
        fs::copy_file(KIVU_PROGRAMMER_HOST_PROBE, host);
        fs::create_directories(dir.path() / "Bin");
        if (!c.library.empty()) fs::copy_file(c.library, dir.path() / "Bin" / Module("MRW5160HIDISPSDK"));
        fs::copy_file(KIVU_TEST_PLUGIN, dir.path() / "Bin" / Module("plug"));
        // The plug-in is named in the INI file named after the program that loads it: the
        // host's, and this one's.
        const std::string ini = "[Plugin]\nModule=" + (fs::path("Bin") / Module("plug")).string() + "\n";
        std::ofstream(dir.path() / "host.ini") << ini;
        std::ofstream(platform::FileSystemPath(platform::HostIniPath(dir.Folder()))) << ini;

        const Inspection here = InProcessProgrammer().Inspect(dir.Folder());
        const Inspection hosted = HostedProgrammer({platform::Utf8ToUtf16(host.string()), {}}).Inspect(dir.Folder());
        ASSERT_TRUE(here.details);
        ASSERT_TRUE(hosted.details) << hosted.problem;
        EXPECT_EQ(here.details->libraryLoaded, c.libraryLoaded);
        EXPECT_EQ(here.details->exports, c.exports);
        EXPECT_TRUE(here.details->moduleLoaded);
        EXPECT_FALSE(here.details->moduleEmulated);
        EXPECT_EQ(hosted.details->libraryLoaded, here.details->libraryLoaded);
        EXPECT_EQ(hosted.details->exports, here.details->exports);
        EXPECT_EQ(hosted.details->libraryReason, here.details->libraryReason);
        EXPECT_EQ(hosted.details->moduleLoaded, here.details->moduleLoaded);
        EXPECT_EQ(hosted.details->moduleEmulated, here.details->moduleEmulated);
        EXPECT_EQ(hosted.details->moduleReason, here.details->moduleReason);
        EXPECT_EQ(hosted.libraryMessages, here.libraryMessages);
    }
}

}  // namespace
}  // namespace kivu::isp
