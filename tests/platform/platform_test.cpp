#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/code_page.h"
#include "platform/environment.h"
#include "platform/file_dialog.h"
#include "platform/pacer.h"
#include "platform/path.h"
#include "platform/program_arguments.h"
#include "platform/text.h"
#include "tests/support/process.h"
#include "tests/support/scoped_slots.h"
#include "tests/support/temp_dir.h"

namespace kivu {
namespace {

TEST(ProgramFolder, IsTheFolderOfTheRunningCopyWithTrailingSeparator) {
    // A plain name, and one whose bytes are not UTF-8 (a Latin-1 name on a Linux disk): files
    // beside the program are found through either.
    for (const std::string name : {"Kivu Updata", "Kivu \xE9\xFF Updata"}) {
        test::TempDir dir;
        std::filesystem::path folder = dir.path() / "Program Files" / name;
        std::filesystem::create_directories(folder);
        std::filesystem::path copy = folder / ("probe copy" KIVU_EXECUTABLE_SUFFIX);
        std::filesystem::copy_file(KIVU_PROBE_PATH, copy);
        std::ofstream(folder / "marker") << "here";

        // The program prints its folder as the system names it (bytes on Linux, UTF-8 of the
        // wide name on Windows).
        const auto native = [](const std::filesystem::path& path) {
            return platform::NativePath(platform::FromFileSystemPath(path));
        };
        test::ProcessResult result = test::RunProcess(native(copy), {});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out,
                  "1|" + native(folder) + platform::Utf16ToUtf8(std::u16string(1, platform::kPathSeparator)) + "|1\n");
    }
}

TEST(PathConversion, IsLosslessForEveryByteString) {
    std::mt19937 random(5);
    for (int n = 0; n < 20000; ++n) {
        std::string bytes(random() % 12, '\0');
        for (char& b : bytes) b = static_cast<char>(random() % 6 == 0 ? 'a' : random());
        EXPECT_EQ(platform::NativePath(platform::PathFromNative(bytes)), bytes);
    }
    // Valid UTF-8 converts as text does; only the bytes that are not UTF-8 take reserved units.
    EXPECT_EQ(platform::PathFromNative("caf\xC3\xA9/\xF0\x9F\x98\x80"),
              platform::Utf8ToUtf16("caf\xC3\xA9/\xF0\x9F\x98\x80"));
    EXPECT_EQ(platform::PathFromNative("a\xE9"), (std::u16string{u'a', 0xDCE9}));
}

#ifndef _WIN32
// The desktop's chooser: zenity, else kdialog (with its own filter syntax), else a message that
// says how to name the file, and no file.
TEST(SystemFileDialog, ZenityElseKdialogElseAMessage) {
    test::TempDir dir;
    const auto script = [&](const std::string& name, const std::string& answer) {
        const std::string args = (dir.path() / "bin" / (name + ".args")).string();
        dir.Write("bin/" + name, "#!/bin/sh\necho \"$@\" > '" + args + "'\necho '" + answer + "'\n");
        std::filesystem::permissions(dir.path() / "bin" / name, std::filesystem::perms::owner_all);
    };
    const std::string path = platform::GetEnvironment("PATH").value_or("");
    platform::SetEnvironment("PATH", (dir.path() / "bin").string());
    platform::OpenFileRequest request;
    request.filter = u"Bin File(*.Bin)|*.Bin|";
    request.initialName = u"*.Bin";
    request.startFolder = u"/firmware/";
    std::filesystem::create_directories(dir.path() / "bin");
    {
        test::ScopedMessageBoxes boxes;
        EXPECT_EQ(platform::SystemFileDialog().ChooseFileToOpen(request), u"");
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_NE(boxes.shown[0].find(platform::CommandName() + " -BIN FILE"), std::string::npos) << boxes.shown[0];
    }
    script("kdialog", "/picked by/kdialog.Bin");
    EXPECT_EQ(platform::SystemFileDialog().ChooseFileToOpen(request), u"/picked by/kdialog.Bin");
    std::ifstream kdialogArgs(dir.path() / "bin" / "kdialog.args");
    std::string said((std::istreambuf_iterator<char>(kdialogArgs)), {});
    EXPECT_EQ(said, "--title Kivu Updata --getopenfilename /firmware/ *.Bin|Bin File(*.Bin)\n");
    script("zenity", "/picked by/zenity.Bin");
    EXPECT_EQ(platform::SystemFileDialog().ChooseFileToOpen(request), u"/picked by/zenity.Bin");
    platform::SetEnvironment("PATH", path);
}
#endif

TEST(RecordingPacer, KeepsTheScheduleAndReturnsAtOnce) {
    platform::RecordingPacer pacer;
    using std::chrono::milliseconds;
    pacer.Pause(milliseconds(1000));
    pacer.Pause(milliseconds(10));
    pacer.Pause(milliseconds(0));
    EXPECT_EQ(pacer.Pauses(), (std::vector<milliseconds>{milliseconds(1000), milliseconds(10), milliseconds(0)}));
    EXPECT_EQ(pacer.Total(), milliseconds(1010));
}

struct Utf8Case {
    const char* bytes;
    std::u16string text;
};

TEST(TextConversion, Utf8ToUtf16ReplacesEachBadSequence) {
    const Utf8Case cases[] = {
        {"plain", u"plain"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"a\xe9z", u"a\ufffdz"},        // a Latin-1 byte
        {"\xe6\xbc", u"\ufffd"},        // a sequence cut off at the end
        {"\xc0\xaf", u"\ufffd\ufffd"},  // an overlong form
        // One replacement for each maximal subpart, as Unicode recommends.
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},            // an encoded surrogate
        {"\xe0\x80\x80", u"\ufffd\ufffd\ufffd"},            // an overlong three-byte form
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
        {"\xe6\xbcz", u"\ufffdz"},                          // a cut sequence is one part, and the next character stays
        {"\xf0\x9f\x98", u"\ufffd"},                        // four bytes cut off at the end
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(platform::Utf8ToUtf16(c.bytes), c.text) << c.bytes;
        // The code page conversion reads UTF-8 alike on every system.
        EXPECT_EQ(platform::MultiByteToUtf16(65001, c.bytes), c.text) << c.bytes;
    }
}

// Long ASCII runs go through in blocks: a character of each kind at every place of a block,
// and a block cut by the end of the text.
TEST(TextConversion, Utf8ToUtf16KeepsEveryCharacterAroundAsciiBlocks) {
    const Utf8Case others[] = {
        {"\xc3\xa9", u"\u00e9"}, {"\xe2\x82\xac", u"\u20ac"}, {"\xf0\x9f\x98\x80", u"\U0001F600"}, {"\xe9", u"\ufffd"}};
    for (const Utf8Case& other : others) {
        for (std::size_t before = 0; before <= 40; ++before) {
            for (std::size_t after : {0u, 7u, 17u, 33u}) {
                std::string bytes;
                std::u16string text;
                for (std::size_t k = 0; k < before; ++k)
                    bytes += static_cast<char>('a' + k % 26), text += static_cast<char16_t>(u'a' + k % 26);
                bytes += other.bytes;
                text += other.text;
                for (std::size_t k = 0; k < after; ++k)
                    bytes += static_cast<char>('0' + k % 10), text += static_cast<char16_t>(u'0' + k % 10);
                ASSERT_EQ(platform::Utf8ToUtf16(bytes), text) << before << " + " << other.bytes << " + " << after;
            }
        }
    }
}

TEST(TextConversion, Utf16ToUtf8RoundTripsAndMarksLoneSurrogates) {
    EXPECT_EQ(platform::Utf16ToUtf8(u"caf\u00e9 \U0001F600"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    std::u16string lone = u"a";
    lone.push_back(0xD800);
    lone.push_back(u'b');
    EXPECT_EQ(platform::Utf16ToUtf8(lone), "a?b");
}

}  // namespace
}  // namespace kivu

#include "platform/ini_file.h"

namespace kivu {
namespace {

TEST(IniFile, ProfileStringRules) {
    const std::u16string text =
        u"; a comment\r\n[Other]\r\nModule=other.so\r\n[ plugin ]\r\n  MODULE =  \"plug/isp.so\"  \r\n"
        u"Config='conf.json'\r\nEmpty=\r\nHalfQuoted=\"x\r\nSpaced = a b \r\n[Plugin2]\r\nConfig=no\r\n";
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } cases[] = {
        {u"Plugin", u"Module", u"plug/isp.so"},  // names without regard to case, quotes removed
        {u"PLUGIN", u"config", u"conf.json"},   {u"Plugin", u"Empty", u""},
        {u"Plugin", u"HalfQuoted", u"\"x"},     {u"Plugin", u"Spaced", u"a b"},
        {u"Plugin", u"Missing", u"default"},    {u"Nowhere", u"Module", u"default"},
        {u"Other", u"Module", u"other.so"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ProfileStringFromText(text, c.section, c.key, u"default"), c.value)
            << platform::Utf16ToUtf8(c.key);
    }
    const std::u16string longValue = u"[P]\nK=" + std::u16string(400, u'v') + u"\n";
    EXPECT_EQ(platform::ProfileStringFromText(longValue, u"P", u"K", u""), std::u16string(259, u'v'));

    test::TempDir dir;
    dir.Write("utf8.ini", "\xEF\xBB\xBF[Plugin]\nModule=caf\xC3\xA9.so\n");
    dir.Write("utf16.ini", std::string("\xFF\xFE[\0P\0]\0\n\0K\0=\0v\0", 16));
    EXPECT_EQ(platform::ReadProfileString(u"plugin", u"module", u"", dir.Folder() + u"utf8.ini"), u"caf\u00e9.so");
    EXPECT_EQ(platform::ReadProfileString(u"P", u"K", u"", dir.Folder() + u"utf16.ini"), u"v");
    EXPECT_EQ(platform::ReadProfileString(u"P", u"K", u"none", dir.Folder() + u"missing.ini"), u"none");
}

}  // namespace
}  // namespace kivu

#include <atomic>
#include <thread>

#include "platform/message_window.h"

namespace kivu {
namespace {

// A worker's synchronous send is answered while the thread that made the window is blocked
// joining that worker: the window must not depend on its maker's thread. Only the application's
// own messages reach the handler.
TEST(MessageWindow, AnswersAWorkerWhileItsMakerWaitsForTheWorker) {
    std::atomic<std::thread::id> handledOn;
    platform::MessageWindow window([&](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        handledOn = std::this_thread::get_id();
        return static_cast<std::intptr_t>(message + wParam + static_cast<std::uintptr_t>(lParam));
    });
    ASSERT_NE(window.handle(), nullptr);
    std::intptr_t answer = -1;
    std::intptr_t systemMessage = -1;
    std::thread worker([&] {
        answer = platform::SendWindowMessage(window.handle(), 0x0401, 7, 2);
        systemMessage = platform::SendWindowMessage(window.handle(), 0x0010 /* a close */, 0, 0);
    });
    worker.join();
    EXPECT_EQ(answer, 0x0401 + 9);
    EXPECT_EQ(systemMessage, 0);
    EXPECT_NE(handledOn.load(), std::this_thread::get_id());
    EXPECT_EQ(platform::SendWindowMessage(nullptr, 0x0401, 0, 0), 0);
}

}  // namespace
}  // namespace kivu

#include "platform/device_claim.h"
#ifndef _WIN32
#include <unistd.h>
#endif

namespace kivu {
namespace {

// `other` stands for another process's claim: the system's claim taken directly, past the
// sharing within this process.
TEST(DeviceClaim, OneProcessAtATimeSharedWithinTheProcess) {
    test::TempDir dir;
    const std::u16string node = platform::Utf8ToUtf16((dir.path() / "hidraw9").string());
    std::ofstream(dir.path() / "hidraw9") << "";
    bool elsewhere = false;
    std::string holder;
    std::unique_ptr<platform::DeviceClaim> other = platform::TakeSystemDeviceClaim(node, elsewhere, holder);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(elsewhere);

    EXPECT_EQ(platform::ClaimDevice(node, holder), nullptr);
#ifndef _WIN32
    EXPECT_EQ(holder, "process " + std::to_string(getpid()) + " (platform_tests)");
#else
    EXPECT_EQ(holder, "another process");
#endif

    other.reset();
    std::shared_ptr<platform::DeviceClaim> first = platform::ClaimDevice(node, holder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform::ClaimDevice(node, holder), first);  // the updater reopening its device
    EXPECT_EQ(platform::TakeSystemDeviceClaim(node, elsewhere, holder), nullptr);
    EXPECT_TRUE(elsewhere);
    first.reset();
    EXPECT_NE(platform::TakeSystemDeviceClaim(node, elsewhere, holder), nullptr);
}

}  // namespace
}  // namespace kivu

#ifndef _WIN32
#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "platform/memory.h"

namespace kivu {
namespace {

TEST(PrepareForWriting, ProvidesTheWholePagesInsideTheRangeAndNoOther) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr std::size_t kPages = 64;
    void* const region = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    auto* const bytes = static_cast<unsigned char*>(region);
    if (madvise(bytes + (kPages - 1) * page, page, MADV_POPULATE_WRITE) != 0) {
        munmap(region, kPages * page);
        GTEST_SKIP() << "this kernel cannot populate a range ahead of its writes";
    }
    // From inside the first page to inside the last but one: only pages 1 to 61 are whole. (The
    // last page was the probe's.)
    platform::PrepareForWriting(bytes + 100, (kPages - 2) * page);
    std::vector<unsigned char> resident(kPages);
    ASSERT_EQ(mincore(region, kPages * page, resident.data()), 0);
    EXPECT_FALSE(resident[0] & 1);
    for (std::size_t i = 1; i < kPages - 2; ++i) EXPECT_TRUE(resident[i] & 1) << "page " << i;
    EXPECT_FALSE(resident[kPages - 2] & 1);
    EXPECT_EQ(std::count(bytes, bytes + kPages * page, 0), static_cast<std::ptrdiff_t>(kPages * page));
    munmap(region, kPages * page);
}

}  // namespace
}  // namespace kivu
#endif
