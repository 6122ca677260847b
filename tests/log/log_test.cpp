/*
 * Tests the day-file log: the layout of each line, appending to the day's file and starting a new
 * one at midnight, the fall-back to the user's state folder, concurrent writers, escaping of
 * control characters and, on Linux, refusal to write through day files planted by someone else.
 * Each test logs into a temporary folder of its own, set in SetUp. A FixedClock handed to
 * SetLogClock fixes every stamp and file name. The clock and the log target are process-wide, so
 * TearDown puts both back and no test sees another's state.
 */
#include "updater/log/log.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace kivu {
namespace {

// A clock that hands out the given times in order and keeps repeating the last one once they run
// out. It needs at least one time.
class FixedClock final : public platform::LocalClock {
public:
    explicit FixedClock(std::vector<platform::LocalTime> times) : times_(std::move(times)) {}
    platform::LocalTime Now() override {
        // fetch_add gives each call its own index even when several threads share the clock. With
        // a single time, as most tests give, every call gets that time.
        std::size_t i = next_.fetch_add(1);
        return times_[i < times_.size() ? i : times_.size() - 1];
    }

private:
    std::vector<platform::LocalTime> times_;
    std::atomic<std::size_t> next_{0};
};

// Each test writes into its own fresh temporary folder, so a day file never holds lines from an
// earlier test.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { UseLogFolder(dir_.Folder()); }
    // The clocks the tests hand in are locals that die with their test, so the log must not keep
    // pointing at one. The target is reset so that a folder or file chosen here does not leak into
    // the next test.
    void TearDown() override {
        SetLogClock(nullptr);
        LogTarget = {};
    }
    std::string Day(const char* name) const { return test::ReadFileBytes(dir_.path() / name); }

    test::TempDir dir_;
};

// Each line is "HH:MM:SS:mmm ::  " (note the two spaces), then the message exactly as given, then
// CR LF. For example, 42 ms is written as "042". A printf-like "%d" stays literal, an empty
// message still makes a line, and é and 漢 come out as their UTF-8 bytes.
TEST_F(LogTest, LineHasPrefixUnchangedMessageAndCrLf) {
    FixedClock clock({{2024, 3, 15, 9, 5, 7, 42}});
    SetLogClock(&clock);
    WriteLog(u"Init");
    WriteLog(u"CMD_FW_WRITE(0x27)Times....:%d 100%");
    WriteLog(u"");
    WriteLog(u"caf\u00e9 \u6f22");
    EXPECT_EQ(Day("20240315_Log.log"),
              "09:05:07:042 ::  Init\r\n"
              "09:05:07:042 ::  CMD_FW_WRITE(0x27)Times....:%d 100%\r\n"
              "09:05:07:042 ::  \r\n"
              "09:05:07:042 ::  caf\xc3\xa9 \xe6\xbc\xa2\r\n");
}

// This test uses the real clock, so the file name is rebuilt from today's date: 2024-03-15 gives
// 20240315 and "20240315_Log.log".
TEST_F(LogTest, LongLinesAreWrittenWhole) {
    std::u16string longMessage(5000, u'x');
    WriteLog(longMessage);
    platform::LocalTime now = platform::NowLocal();
    std::string content = test::ReadFileBytes(
        dir_.path() / std::to_string(now.year * 10000 + now.month * 100 + now.day).append("_Log.log"));
    // The 17-byte prefix is 12 bytes of time plus " ::  ". The 2 extra bytes are CR LF, so nothing
    // of the 5000 characters is cut.
    ASSERT_EQ(content.size(), 17u + 5000u + 2u);
    EXPECT_EQ(content.substr(17, 5000), std::string(5000, 'x'));
}

// An existing day file is appended to, not replaced. With the four times below, "before" is
// stamped and filed on 31 December and "after" on 1 January.
TEST_F(LogTest, AppendsToTheDaysFileAndMidnightStartsANewOne) {
    dir_.Write("20241231_Log.log", "earlier run\r\n");
    // Each line reads the clock twice: once for its stamp, once for the file name.
    FixedClock clock({{2024, 12, 31, 23, 59, 59, 999},
                      {2024, 12, 31, 23, 59, 59, 999},
                      {2025, 1, 1, 0, 0, 0, 1},
                      {2025, 1, 1, 0, 0, 0, 1}});
    SetLogClock(&clock);
    WriteLog(u"before");
    WriteLog(u"after");
    EXPECT_EQ(Day("20241231_Log.log"), "earlier run\r\n23:59:59:999 ::  before\r\n");
    EXPECT_EQ(Day("20250101_Log.log"), "00:00:00:001 ::  after\r\n");
}

// A program folder that cannot be written (an installed program) sends the log to the program's
// folder in the user's state folder, named as the platform's programs name theirs.
TEST_F(LogTest, AFolderThatCannotBeWrittenSendsTheLogToTheUsersStateFolder) {
#if defined(_WIN32)
    const char* variable = "LOCALAPPDATA";  // %LOCALAPPDATA%\Kivu Updata\, as Windows programs keep it
#else
    const char* variable = "XDG_STATE_HOME";  // $XDG_STATE_HOME/kivu-updata/
#endif
    const test::TempDir state;
    // The variable is replaced only for the call on the next lines. It is then put back, set to an
    // empty value if it was absent.
    const std::optional<std::string> previous = platform::GetEnvironment(variable);
    platform::SetEnvironment(variable, state.path().string());
    bool fellBack = false;
    // A folder that does not exist cannot be written. The flag tells the caller that the log went
    // elsewhere.
    const std::u16string folder = ChooseLogFolder(dir_.Folder() + u"not-there" + platform::kPathSeparator, &fellBack);
    platform::SetEnvironment(variable, previous.value_or(""));
    EXPECT_TRUE(fellBack);
    EXPECT_EQ(folder, state.Folder() + platform::kUserStateSubfolder + platform::kPathSeparator);
}

TEST_F(LogTest, UnwritableFolderDropsTheLineAndGoesOn) {
    // The target is set directly to a folder that does not exist. The write must neither throw nor
    // create that folder.
    LogTarget.folder = dir_.Folder() + u"missing/";
    WriteLog(u"lost");
    SUCCEED() << "no crash and no exception";
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
}

// 8 threads each write 300 lines carrying 0 to 96 '#' characters (i % 97), so lines of many
// lengths race each other. A torn or lost line would fail the checks below.
TEST_F(LogTest, ManyThreadsWriteWholeLinesAndLoseNone) {
    FixedClock clock({{2024, 1, 2, 3, 4, 5, 6}});
    SetLogClock(&clock);
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                   std::string(static_cast<std::size_t>(i % 97), '#');
                WriteLog(std::u16string(text.begin(), text.end()));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // Lines of different threads may interleave in any order. Within one thread they must appear
    // in order, which the per-thread counters in next check.
    std::istringstream lines(Day("20240102_Log.log"));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // getline strips the '\n' of each CR LF, so a whole line still ends in '\r'.
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "03:04:05:006 ::  thread %d line %d", &t, &i), 2) << line;
        ASSERT_EQ(i, next[static_cast<std::size_t>(t)]++) << "lines of one thread out of order";
        EXPECT_EQ(line, "03:04:05:006 ::  thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                            std::string(static_cast<std::size_t>(i % 97), '#'));
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// A message is one line: a value with line breaks (a file name from the settings, say) cannot
// add a line of its own, such as a forged PASS.
TEST_F(LogTest, ControlCharactersOfAMessageAreWrittenAsEscapes) {
    FixedClock clock({{2024, 3, 15, 9, 5, 7, 42}});
    SetLogClock(&clock);
    // CR, LF and tab become \r, \n and \t. Other control characters become \xNN with upper-case
    // hex, so 0x7F gives \x7F. The third message is built with an explicit length of 15 so that
    // its NUL is kept.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"fw.bin\r\n09:05:07:042 ::  Mouse Kivu_FWUpdate....:Pass",
         "fw.bin\\r\\n09:05:07:042 ::  Mouse Kivu_FWUpdate....:Pass"},
        {u"a\tb", "a\\tb"},
        {std::u16string(u"bell\x07 nul\x00 del\x7f", 15), "bell\\x07 nul\\x00 del\\x7F"},
        {u"C:\\Kivu\\fw.bin caf\u00e9", "C:\\Kivu\\fw.bin caf\xc3\xa9"},  // backslashes and letters stay
    };
    std::string expected;
    for (const auto& [message, written] : cases) {
        WriteLog(message);
        expected += "09:05:07:042 ::  " + written + "\r\n";
        // LastLogMessage gives the message as it was written, after escaping.
        EXPECT_EQ(platform::Utf16ToUtf8(LastLogMessage()), written);
    }
    EXPECT_EQ(Day("20240315_Log.log"), expected);
}

#if !defined(_WIN32)
// Takes away, from this thread and while it lives, root's power to write a file whatever its
// permissions say (CAP_DAC_OVERRIDE), so that permissions refuse as they refuse a user.
class WithoutPermissionOverride {
public:
    // Acts only when wanted and when running with effective uid 0. If reading the current
    // capability sets fails, nothing is changed and the destructor restores nothing.
    explicit WithoutPermissionOverride(bool wanted) {
        if (!wanted || geteuid() != 0) return;
        if (syscall(SYS_capget, &header_, kept_) != 0) return;
        __user_cap_data_struct lowered[2] = {kept_[0], kept_[1]};
        // CAP_DAC_OVERRIDE lies below 32, so it lives in the first of the two 32-bit words of
        // version 3. Only the effective set is lowered, which lets the destructor raise it again
        // from kept_.
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride() {
        if (lowered_) syscall(SYS_capset, &header_, kept_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    // With version 3 and pid 0, capget and capset act on the calling thread only.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct kept_[2]{};
    bool lowered_ = false;
};

// Another user who may write the program folder plants something under the day's file name; a
// run (as root, say) never writes through it, and its lines go to its own state folder.
TEST_F(LogTest, ADayFileThatIsNotTheUsersOwnIsNeverWritten) {
    namespace fs = std::filesystem;
    FixedClock clock({{2024, 3, 15, 9, 5, 7, 42}});
    SetLogClock(&clock);
    const fs::path victim = dir_.path() / "victim";
    const fs::path planted = dir_.path() / "20240315_Log.log";
    // Each way of planting the day file returns false when it cannot be set up here; such a case
    // is reported and skipped.
    struct Plant {
        const char* what;
        bool (*plant)(const fs::path& victim, const fs::path& planted);
        bool withoutOverride = false;  // written without root's power over permissions
    };
    const Plant plants[] = {
        {"a link to another file",
         [](const fs::path& v, const fs::path& p) {
             fs::create_symlink(v, p);
             return true;
         }},
        {"a link to a file yet to be made",
         [](const fs::path& v, const fs::path& p) {
             fs::remove(v);
             fs::create_symlink(v, p);
             return true;
         }},
        {"a second name of another file",
         [](const fs::path& v, const fs::path& p) {
             fs::create_hard_link(v, p);
             return true;
         }},
        {"a FIFO", [](const fs::path&, const fs::path& p) { return mkfifo(p.c_str(), 0666) == 0; }},
        {"a file of another user",
         [](const fs::path&, const fs::path& p) {
             // Handing a file to another uid and gid needs root, so the case is skipped otherwise.
             if (geteuid() != 0) return false;  // only root can give a file away
             std::ofstream(p) << "theirs\n";
             return chown(p.c_str(), 65534, 65534) == 0;
         }},
        {"a folder", [](const fs::path&, const fs::path& p) { return fs::create_directory(p); }},
        // Refused by the system itself (EACCES), as another user's file in a sticky folder is.
        {"a file this user may not write",
         [](const fs::path&, const fs::path& p) {
             std::ofstream(p) << "read-only\n";
             // Root could still write a read-only file through CAP_DAC_OVERRIDE. That is why this
             // case asks for the override to be lowered during the write.
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return true;
         },
         true},
    };
    const test::TempDir state;
    // The state folder is redirected to a temporary one for the whole loop. Afterwards the
    // variable is restored, or unset if it was absent before.
    const char* previous = std::getenv("XDG_STATE_HOME");
    const std::string kept = previous != nullptr ? previous : "";
    platform::SetEnvironment("XDG_STATE_HOME", state.path().string());
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        // Every case starts clean: no plant, no state folder, and the victim's content freshly
        // written.
        fs::remove(planted);
        fs::remove_all(state.path() / "kivu-updata");
        { std::ofstream(victim, std::ios::trunc) << "victim\n"; }
        // A previous case moved the log into the state folder. Choosing the program folder again
        // makes each case meet its own plant.
        UseLogFolder(dir_.Folder());
        if (!plant.plant(victim, planted)) {
            std::printf("skipped: %s (needs root)\n", plant.what);
            continue;
        }
        {
            // The override is lowered only for this block, so it is back before the checks run.
            const WithoutPermissionOverride asUser(plant.withoutOverride);
            WriteLog(u"Init");
        }
        // The victim must be either untouched or, in the dangling-link case, still absent. A write
        // through the plant would show its line in the victim.
        EXPECT_EQ(fs::exists(victim) ? test::ReadFileBytes(victim) : "", fs::exists(victim) ? "victim\n" : "");
        // The refused line is not lost: it goes to the state folder, and the next line shows that
        // TodaysLogFile now names that file.
        EXPECT_EQ(test::ReadFileBytes(state.path() / "kivu-updata" / "20240315_Log.log"), "09:05:07:042 ::  Init\r\n");
        EXPECT_EQ(platform::NativePath(TodaysLogFile()), (state.path() / "kivu-updata" / "20240315_Log.log").string());
    }
    if (previous != nullptr) {
        platform::SetEnvironment("XDG_STATE_HOME", kept);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
    // The last plant may be a FIFO or a folder, so it is removed here too.
    fs::remove(planted);
}
#endif

}  // namespace
}  // namespace kivu
