// The program's one logging operation: a time-stamped line in the log file of the current day.
#pragma once

#include <string>

namespace kivu::platform {
class LocalClock;
}

namespace kivu {

// Where log files go. Set by the dialog's initialisation before any worker exists.
struct LogTargetRecord {
    std::u16string folder;  // with its trailing separator; empty means the current folder
    std::u16string name;    // name part of the file, "Log"
};

extern LogTargetRecord LogTarget;

// Writes "hh:mm:ss:mmm ::  " + message + CR LF to <folder>YYYYMMDD_<name>.log as UTF-8, with the
// message's control characters escaped (a line break as \n). Lines from several threads never
// interleave; a file that cannot be opened drops the line. A name that is a link, or a file that
// is not this user's own, is never written: the log moves to the user's state folder.
void WriteLog(std::u16string_view message);

// For tests: the clock that stamps the lines and names the files (nullptr: the system's).
void SetLogClock(platform::LocalClock* clock);

// Where the log of a program in `programFolder` goes: that folder when it can be written, else
// the user's state folder (kivu-updata/ under $XDG_STATE_HOME, by default
// ~/.local/state/kivu-updata/), created as needed. `fellBack` says which it is.
std::u16string ChooseLogFolder(const std::u16string& programFolder, bool* fellBack = nullptr);

// Sends the lines to <folder>YYYYMMDD_Log.log.
void UseLogFolder(const std::u16string& folder);
// From now on the file is YYYYMMDD_Log<suffix>.log: a station's run for one of its devices
// writes a log of its own beside the day's.
void SetLogNameSuffix(std::u16string suffix);
// Sends the lines where the log of a program in `programFolder` goes (ChooseLogFolder); true
// when that is the user's state folder.
bool UseProgramLog(const std::u16string& programFolder);

// The day's file name for a given date, as WriteLog builds it.
std::u16string LogFilePath(int year, int month, int day);
// Today's file, where the next line goes.
std::u16string TodaysLogFile();

// Whether a line could not be written (a full disk, a folder that went away) since the log was
// last pointed somewhere (UseLogFolder): the file then misses lines of this run.
bool LogLinesLost();

// The message of the last line written (without its time), so that a run that ends in FAIL can
// say why on the terminal; empty before the first line.
std::u16string LastLogMessage();

}  // namespace kivu
