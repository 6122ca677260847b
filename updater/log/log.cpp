#include "updater/log/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu {

LogTargetRecord LogTarget;

namespace {

std::atomic<platform::LocalClock*> g_clock{nullptr};
std::mutex g_mutex;
std::u16string g_lastMessage;  // guarded by g_mutex

platform::LocalClock& Clock() {
    platform::LocalClock* clock = g_clock.load();
    return clock != nullptr ? *clock : platform::SystemLocalClock();
}

// Formats a non-negative number with at least `width` digits, as "%0.<width>d" does (the 0 flag is void with a precision).
void AppendNumber(std::u16string& out, int value, int width) {
    char buffer[16];
    int length = std::snprintf(buffer, sizeof buffer, "%.*d", width, value);
    for (int i = 0; i < length; ++i) out.push_back(static_cast<char16_t>(buffer[i]));
}

}  // namespace

void SetLogClock(platform::LocalClock* clock) { g_clock.store(clock); }

void UseLogFolder(const std::u16string& folder) {
    LogTarget.folder = folder;
    LogTarget.name = u"Log";
}

bool UseProgramLog(const std::u16string& programFolder) {
    bool fellBack = false;
    UseLogFolder(ChooseLogFolder(programFolder, &fellBack));
    return fellBack;
}

std::u16string ChooseLogFolder(const std::u16string& programFolder, bool* fellBack) {
    if (fellBack != nullptr) *fellBack = false;
    if (platform::FolderWritable(programFolder)) return programFolder;
    const std::optional<std::u16string> state = platform::UserStateFolder();
    if (!state) return programFolder;  // nowhere better: lines are dropped as before
    const std::u16string folder = *state + u"kivu-updata" + platform::kPathSeparator;
    if (!platform::CreateFolders(folder)) return programFolder;
    if (fellBack != nullptr) *fellBack = true;
    return folder;
}

std::u16string LastLogMessage() {
    std::lock_guard lock(g_mutex);
    return g_lastMessage;
}

std::u16string TodaysLogFile() {
    const platform::LocalTime day = Clock().Now();
    return LogFilePath(day.year, day.month, day.day);
}

std::u16string LogFilePath(int year, int month, int day) {
    std::u16string path = LogTarget.folder;
    AppendNumber(path, year, 4);
    AppendNumber(path, month, 2);
    AppendNumber(path, day, 2);
    path += u'_';
    path += LogTarget.name;
    path += u".log";
    return path;
}

void WriteLog(std::u16string message) {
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
    line += message;
    // The message is written whole, however long: outside status texts have no bound.
    std::string bytes = platform::Utf16ToUtf8(line);
    bytes += "\r\n";

    platform::LocalTime day = Clock().Now();
    g_lastMessage = message;
    platform::File file = platform::OpenFile(LogFilePath(day.year, day.month, day.day), "ab");
    if (!file) return;  // a log that cannot be written never stops the program
    std::fwrite(bytes.data(), 1, bytes.size(), file.get());
}

}  // namespace kivu
