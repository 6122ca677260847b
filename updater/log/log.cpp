#include "updater/log/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu {

LogTargetRecord LogTarget;

namespace {

std::atomic<platform::LocalClock*> g_clock{nullptr};
std::mutex g_mutex;
std::u16string g_lastMessage;  // guarded by g_mutex
std::atomic<bool> g_linesLost{false};

// The program's folder in the user's state folder (kivu-updata/, on Windows Kivu Updata\),
// created as needed.
std::optional<std::u16string> UserLogFolder() {
    const std::optional<std::u16string> state = platform::UserStateFolder();
    if (!state) return std::nullopt;
    const std::u16string folder = *state + platform::kUserStateSubfolder + platform::kPathSeparator;
    if (!platform::CreateFolders(folder)) return std::nullopt;
    return folder;
}

platform::LocalClock& Clock() {
    platform::LocalClock* clock = g_clock.load();
    return clock != nullptr ? *clock : platform::SystemLocalClock();
}

// Formats a non-negative number with at least `width` digits, as "%0.<width>d" does (the 0 flag is void with a
// precision).
void AppendNumber(std::u16string& out, int value, int width) {
    char buffer[16];
    int length = std::snprintf(buffer, sizeof buffer, "%.*d", width, value);
    for (int i = 0; i < length; ++i) out.push_back(static_cast<char16_t>(buffer[i]));
}

}  // namespace

void SetLogClock(platform::LocalClock* clock) { g_clock.store(clock); }

namespace {
std::u16string g_nameSuffix;  // under g_mutex
}  // namespace

void SetLogNameSuffix(std::u16string suffix) {
    std::lock_guard lock(g_mutex);
    g_nameSuffix = std::move(suffix);
    LogTarget.name = u"Log" + g_nameSuffix;
}

void UseLogFolder(const std::u16string& folder) {
    std::lock_guard lock(g_mutex);
    g_linesLost.store(false);
    LogTarget.folder = folder;
    LogTarget.name = u"Log" + g_nameSuffix;
}

bool UseProgramLog(const std::u16string& programFolder) {
    bool fellBack = false;
    UseLogFolder(ChooseLogFolder(programFolder, &fellBack));
    return fellBack;
}

std::u16string ChooseLogFolder(const std::u16string& programFolder, bool* fellBack) {
    if (fellBack != nullptr) *fellBack = false;
    if (platform::FolderWritable(programFolder)) return programFolder;
    const std::optional<std::u16string> folder = UserLogFolder();
    if (!folder) return programFolder;  // nowhere better: lines are dropped as before
    if (fellBack != nullptr) *fellBack = true;
    return *folder;
}

bool LogLinesLost() { return g_linesLost.load(); }

std::u16string LastLogMessage() {
    std::lock_guard lock(g_mutex);
    return g_lastMessage;
}

std::u16string TodaysLogFile() {
    const platform::LocalTime day = Clock().Now();
    return LogFilePath(day.year, day.month, day.day);
}

namespace {

std::u16string DayFile(const std::u16string& folder, int year, int month, int day) {
    std::u16string path = folder;
    AppendNumber(path, year, 4);
    AppendNumber(path, month, 2);
    AppendNumber(path, day, 2);
    path += u'_';
    path += LogTarget.name;
    path += u".log";
    return path;
}

// Opens the day's file, never through a link or into a file of another user (the program
// folder may be writable by others): such a file sends this and every later line to the
// user's own state folder, as an unwritable program folder does.
platform::File OpenDayFile(const platform::LocalTime& day) {
    bool refused = false;
    platform::File file =
        platform::OpenOwnFileForAppending(DayFile(LogTarget.folder, day.year, day.month, day.day), nullptr, &refused);
    if (file || !refused) return file;
    const std::optional<std::u16string> fallback = UserLogFolder();
    if (!fallback || *fallback == LogTarget.folder) return nullptr;
    LogTarget.folder = *fallback;
    return platform::OpenOwnFileForAppending(DayFile(LogTarget.folder, day.year, day.month, day.day));
}

}  // namespace

std::u16string LogFilePath(int year, int month, int day) {
    std::lock_guard lock(g_mutex);
    return DayFile(LogTarget.folder, year, month, day);
}

void WriteLog(std::u16string_view message) {
    // One lock around the whole step keeps lines whole and in the order their times say.
    std::lock_guard lock(g_mutex);

    platform::LocalTime stamp = Clock().Now();
    std::u16string line;
    line.reserve(17 + message.size());
    AppendNumber(line, stamp.hour, 2);
    line += u':';
    AppendNumber(line, stamp.minute, 2);
    line += u':';
    AppendNumber(line, stamp.second, 2);
    line += u':';
    AppendNumber(line, stamp.millisecond, 3);
    line += u" ::  ";
    // A message is one line of the log: control characters (a file name's line break, say) are
    // written as escapes, so that no value can start a line of its own.
    const std::u16string text = platform::OneLine(message);
    line += text;
    // The message is written whole, however long: outside status texts have no bound.
    std::string bytes = platform::Utf16ToUtf8(line);
    bytes += "\r\n";

    platform::LocalTime day = Clock().Now();
    g_lastMessage = text;
    platform::File file = OpenDayFile(day);
    // A log that cannot be written never stops the program; the run says so at its end.
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0) {
        g_linesLost.store(true);
    }
}

}  // namespace kivu
