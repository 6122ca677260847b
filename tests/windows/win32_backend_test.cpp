// The Windows backends against the system itself (Wine's implementations here): code pages,
// profile strings, named events across processes, a DLL whose entry point fails, file errors
// and the HID class driver's view of the present devices.
// Kept in this order: aclapi.h needs the types of windows.h before it.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

extern "C" {
// Kept in this order: each of these needs the types of the ones before it.
// clang-format off
#include <ntdef.h>
#include <hidusage.h>
#include <hidpi.h>
#include <hidsdi.h>
// clang-format on
}

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/code_page.h"
#include "platform/dynamic_module.h"
#include "platform/file.h"
#include "platform/ini_file.h"
#include "platform/named_event.h"
#include "platform/text.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kivu {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

TEST(Win32CodePage, TheCommonCodePagesDecodeAsTheirTablesSay) {
    struct Case {
        int codePage;
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {1250, "\x8A\xE8", u"\u0160\u010D"},   // Central European: Š č
        {1251, "\xC0\xFF", u"\u0410\u044F"},   // Cyrillic: А я
        {1252, "\x80\xE9", u"\u20AC\u00E9"},   // Western: € é
        {1253, "\xC1\xF9", u"\u0391\u03C9"},   // Greek: Α ω
        {1254, "\xD0\xFE", u"\u011E\u015F"},   // Turkish: Ğ ş
        {866, "\x80\xEF", u"\u0410\u044F"},    // DOS Cyrillic
        {20866, "\xE1\xC1", u"\u0410\u0430"},  // KOI8-R
        {28591, "\xA9", u"\u00A9"},            // ISO 8859-1
        {932, "\x82\xA0", u"\u3042"},          // Shift JIS: あ
        {936, "\xC4\xE3", u"\u4F60"},          // GBK: 你
        {65001, "\xE2\x82\xAC", u"\u20AC"},    // UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_TRUE(platform::HasCodePage(c.codePage));
        EXPECT_EQ(platform::MultiByteToUtf16(c.codePage, c.bytes), c.text);
        bool usedDefault = true;
        EXPECT_EQ(platform::Utf16ToMultiByte(c.codePage, c.text, &usedDefault), c.bytes);
        EXPECT_FALSE(usedDefault);
    }
    // Code page 0 is the system's ANSI code page, whatever it is on this machine.
    const std::string high = "\x80\xA9\xE9";
    EXPECT_EQ(platform::MultiByteToUtf16(platform::kDefaultCodePage, high),
              platform::MultiByteToUtf16(static_cast<int>(GetACP()), high));
    EXPECT_FALSE(platform::HasCodePage(12345));
}

// Our reader follows the profile functions' rules: here it is checked against them.
TEST(Win32Ini, OurReaderAgreesWithGetPrivateProfileString) {
    test::TempDir dir;
    dir.Write("a.ini",
              "; comment\r\n[Plugin]\r\nModule = \"Bin\\plug.dll\" \r\nconfig=  spaced value  \r\nEmpty=\r\n"
              "[plugin]\r\nModule=second section\r\n[Other]\r\nKey='single'\r\nLong=" +
                  std::string(300, 'x') + "\r\n");
    const std::u16string file = dir.Folder() + u"a.ini";
    const std::pair<std::u16string, std::u16string> lookups[] = {
        {u"Plugin", u"Module"}, {u"PLUGIN", u"config"}, {u"Plugin", u"Empty"}, {u"Plugin", u"Missing"},
        {u"Other", u"Key"},     {u"Other", u"Long"},    {u"Nowhere", u"Key"},
    };
    for (const auto& [section, key] : lookups) {
        SCOPED_TRACE(platform::Utf16ToUtf8(section + u"/" + key));
        wchar_t buffer[260] = {};
        const DWORD length = GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), L"default", buffer, 260,
                                                      Wide(file).c_str());
        const std::u16string system(buffer, buffer + length);
        EXPECT_EQ(platform::ReadProfileString(section, key, u"default", file), system);
    }
}

// One of the updater's events in a namespace of the test's own ("KIVU_EVENT_NAMESPACE=" + space).
struct OwnEvent {
    explicit OwnEvent(const char16_t* base)
        : space("win32-" + std::to_string(std::random_device{}())), name(base + (u"@" + platform::Utf8ToUtf16(space))) {
        std::string error;
        event = platform::CreateNamedEvent(name, &error);
        EXPECT_NE(event, nullptr) << error;
    }
    std::string space;
    std::u16string name;
    std::unique_ptr<platform::NamedEvent> event;
};

// `wait-event` in another process is one of the waiters this process counts, and a pulse
// releases it.
TEST(Win32NamedEvent, AnotherProcessWaitsAndIsReleasedByAPulse) {
    OwnEvent own(u"Global\\EVENT_UPDATA_FINISH");
    ASSERT_NE(own.event, nullptr);
    platform::NamedEvent* event = own.event.get();
    const std::string& space = own.space;
    test::StartedProcess waiter(test::StagedProgram(), {"wait-event", "finish", "--timeout", "60"},
                                {"KIVU_EVENT_NAMESPACE=" + space});
    for (int i = 0; i < 20000 && event->Waiters() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(event->Waiters(), 1u) << "the other process never started waiting";
    event->Pulse();
    const test::ProcessResult result = waiter.Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(event->Waiters(), 0u);
}

// Every process may wait on the event and pulse it, as the events are meant for; nobody may
// change who may (a null access list would let any user lock the others out).
TEST(Win32NamedEvent, EveryoneWaitsAndPulsesButNobodyChangesItsAccessList) {
    OwnEvent own(u"Global\\EVENT_UPDATA_PROGRESS");
    ASSERT_NE(own.event, nullptr);
    const std::wstring wide(own.name.begin(), own.name.end());
    HANDLE usable = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, wide.c_str());
    EXPECT_NE(usable, nullptr) << GetLastError();
    if (usable != nullptr) CloseHandle(usable);
    // Its access list: a list (a null one grants everything), and no entry grants more than
    // waiting and pulsing. Where even the owner may not read it, that says as much.
    HANDLE reader = OpenEventW(READ_CONTROL, FALSE, wide.c_str());
    if (reader == nullptr) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        return;
    }
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(reader, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                              &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(reader);
    ASSERT_NE(list, nullptr) << "a null access list lets anyone change it";
    for (WORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(list, i, &entry));
        const ACCESS_MASK mask = static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask;
        EXPECT_EQ(mask & ~static_cast<ACCESS_MASK>(SYNCHRONIZE | EVENT_MODIFY_STATE), 0u) << "entry " << i;
    }
    LocalFree(descriptor);
}

// A DLL whose entry point fails its start-up: LoadLibrary refuses it with the system's reason,
// and the module's shut-down has run.
TEST(Win32Module, AFailingDllMainFailsTheLoadWithItsReason) {
    test::TempDir dir;
    const fs::path marker = dir.path() / "shutdown.txt";
    // Through the C runtime, whose copy of the environment the module's getenv reads.
    _putenv_s("KIVU_TEST_SHUTDOWN_MARKER", marker.string().c_str());
    std::string error;
    EXPECT_EQ(platform::LoadDynamicModule(platform::Utf8ToUtf16(KIVU_STUB_FAILING_STARTUP), &error), nullptr);
    _putenv_s("KIVU_TEST_SHUTDOWN_MARKER", "");
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::exists(marker));

    EXPECT_EQ(platform::LoadDynamicModule(u"C:\\no\\such\\module.dll", &error), nullptr);
    EXPECT_FALSE(error.empty());
    auto working = platform::LoadDynamicModule(platform::Utf8ToUtf16(KIVU_STUB_WORKING), &error);
    ASSERT_NE(working, nullptr) << error;
    EXPECT_NE(working->FindSymbol("Program"), nullptr);
    EXPECT_EQ(working->FindSymbol("NoSuchExport"), nullptr);
}

// A file that is no module: the system's reason names it where its text leaves a place for the
// name ("Bad EXE format for %1"), instead of showing the place.
TEST(Win32Module, TheSystemsReasonNamesTheFile) {
    test::TempDir dir;
    std::ofstream(dir.path() / "not_a_module.dll", std::ios::binary) << "This is a text file, not a DLL.\n";
    std::string error;
    EXPECT_EQ(platform::LoadDynamicModule(dir.Folder() + u"not_a_module.dll", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("%1"), std::string::npos) << error;
    EXPECT_NE(error.find("not_a_module.dll"), std::string::npos) << error;
}

TEST(Win32File, AFolderOrAMissingFileGivesTheSystemsReason) {
    test::TempDir dir;
    fs::create_directory(dir.path() / "folder.bin");
    for (const char16_t* name : {u"folder.bin", u"missing.bin"}) {
        std::string error;
        EXPECT_EQ(platform::OpenFile(dir.Folder() + name, "rb", &error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    // A path outside the ANSI code page opens by its wide name.
    const std::u16string wide = dir.Folder() + u"\u65E5\u672C.bin";
    platform::File written = platform::OpenFile(wide, "wb");
    ASSERT_NE(written, nullptr);
    written.reset();
    EXPECT_NE(platform::OpenFile(wide, "rb"), nullptr);
}

// `devices --json` lists the HID interfaces that the system presents (Wine's virtual mouse and
// keyboard here) with the lengths that the system's parser reports for each.
TEST(Win32Hid, TheListingAgreesWithTheSystemsParser) {
    const test::ProcessResult result = test::RunProcess(test::StagedProgram(), {"devices", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json listing = nlohmann::json::parse(result.out);
    ASSERT_TRUE(listing.is_array());
    ASSERT_FALSE(listing.empty()) << "the system presents no HID interface";
    for (const nlohmann::json& entry : listing) {
        const std::string path = entry.at("path");
        SCOPED_TRACE(path);
        HANDLE device = CreateFileW(Wide(platform::Utf8ToUtf16(path)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        ASSERT_TRUE(HidD_GetAttributes(device, &attributes));
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        ASSERT_TRUE(HidD_GetPreparsedData(device, &preparsed));
        HIDP_CAPS caps{};
        ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
        HidD_FreePreparsedData(preparsed);
        CloseHandle(device);
        EXPECT_EQ(entry.at("vid"), attributes.VendorID);
        EXPECT_EQ(entry.at("pid"), attributes.ProductID);
        EXPECT_EQ(entry.at("usage_page"), caps.UsagePage);
        EXPECT_EQ(entry.at("usage"), caps.Usage);
        EXPECT_EQ(entry.at("input_length"), caps.InputReportByteLength);
        EXPECT_EQ(entry.at("output_length"), caps.OutputReportByteLength);
        EXPECT_EQ(entry.at("feature_length"), caps.FeatureReportByteLength);
    }
}

}  // namespace
}  // namespace kivu
