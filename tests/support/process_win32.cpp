// Child processes on Windows: CreateProcessW with the output in temporary files, as on Linux,
// so that a chatty child never blocks on a full pipe.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/text.h"
#include "tests/support/process.h"

namespace kivu::test {

namespace {

// UTF-8 to UTF-16, copied unit by unit into a wstring, whose wchar_t is 16 bits on Windows.
std::wstring Wide(const std::string& utf8) {
    const std::u16string text = platform::Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// What the child printed, with the C runtime's CR LF line ends turned back into the line feeds
// it wrote, so that the tests compare the same text on both platforms.
std::string Slurp(const std::wstring& file) {
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR followed by LF is dropped: "a\r\nb\r" becomes "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

// The quoting rules of CommandLineToArgvW and the C runtime: backslashes double before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    // Every argument is quoted, so an empty one still arrives as an empty argument.
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote double, plus one to escape the quote; others stay as they
        // are: a\"b gives "a\\\"b".
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

HANDLE InheritableFile(const std::wstring& name, DWORD access, DWORD disposition) {
    // The handle is inheritable so the child can receive it as a standard handle; the sharing
    // flags let others read the file or delete it while it is open.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring TempName(const wchar_t* prefix) {
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    // With unique number 0, GetTempFileNameW creates the file under a fresh name; CREATE_ALWAYS
    // later truncates it.
    GetTempFileNameW(folder, prefix, 0, name);
    return name;
}

std::intptr_t Spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& environment, std::string& outName, std::string& errName) {
    const std::wstring out = TempName(L"kvo"), err = TempName(L"kve");
    outName = platform::Utf16ToUtf8(std::u16string(out.begin(), out.end()));
    errName = platform::Utf16ToUtf8(std::u16string(err.begin(), err.end()));

    // The environment, case-insensitive by name as Windows has it, sorted as it wants it.
    struct NoCase {
        // _wcsicmp orders names without regard to case, so "path" and "Path" are one key and
        // setting either replaces the other.
        bool operator()(const std::wstring& a, const std::wstring& b) const {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::wstring, std::wstring, NoCase> variables;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring text = entry;
            const std::size_t equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
            // Entries with no '=' after their first character are skipped.
            if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    // Test entries are applied after the namespace entry, so a test's own namespace replaces it; a
    // bare name erases the variable.
    std::vector<std::string> extras{"KIVU_EVENT_NAMESPACE=kivu-tests"};
    extras.insert(extras.end(), environment.begin(), environment.end());
    for (const std::string& extra : extras) {
        const std::size_t equals = extra.find('=');
        if (equals == std::string::npos) {
            variables.erase(Wide(extra));
        } else {
            variables[Wide(extra.substr(0, equals))] = Wide(extra.substr(equals + 1));
        }
    }
    std::wstring block;
    // Each entry ends with a NUL and the block with one more; the map already holds the names
    // sorted.
    for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
    block += L'\0';

    std::wstring line;
    AppendQuoted(line, Wide(program));
    for (const std::string& arg : args) {
        line += L' ';
        AppendQuoted(line, Wide(arg));
    }

    HANDLE outFile = InheritableFile(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE errFile = InheritableFile(err, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE nul = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outFile;
    startup.hStdError = errFile;
    PROCESS_INFORMATION info{};
    // The program is passed as the application name and again as the first quoted word of the
    // command line, which the child sees as its argv[0].
    const std::wstring application = Wide(program);
    // Inheriting handles (TRUE) lets the standard handles reach the child;
    // CREATE_UNICODE_ENVIRONMENT matches the wide block, and CREATE_NEW_PROCESS_GROUP makes the
    // child a group that Interrupt's Ctrl-Break can reach.
    const BOOL created =
        CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(), nullptr, &startup, &info);
    // Once created, the child holds its own copies, so the parent closes its handles whether or
    // not creation worked.
    CloseHandle(outFile);
    CloseHandle(errFile);
    CloseHandle(nul);
    if (!created) return -1;
    // Only the process handle is kept, returned as the child's id; the thread handle is not
    // needed.
    CloseHandle(info.hThread);
    return reinterpret_cast<std::intptr_t>(info.hProcess);
}

ProcessResult Collect(std::intptr_t child, const std::string& outName, const std::string& errName) {
    ProcessResult result;
    if (child > 0) {
        HANDLE process = reinterpret_cast<HANDLE>(child);
        // Blocks until the child ends; the handle is closed after its exit code is read, so it
        // serves a single collection.
        WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(process);
    }
    result.out = Slurp(Wide(outName));
    result.err = Slurp(Wide(errName));
    DeleteFileW(Wide(outName).c_str());
    DeleteFileW(Wide(errName).c_str());
    return result;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
    std::string outName, errName;
    const std::intptr_t child = Spawn(program, args, environment, outName, errName);
    return Collect(child, outName, errName);
}

StartedProcess::StartedProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& environment)
    : pid_(Spawn(program, args, environment, outName_, errName_)) {}

StartedProcess::~StartedProcess() {
    // A child not yet waited for is ended and collected, which also deletes its output files.
    if (!waited_) Stop();
}

ProcessResult StartedProcess::Stop() {
    // Exit code 137 matches what Linux reports for SIGKILL, so tests see one code on both
    // platforms.
    if (pid_ > 0 && !waited_) TerminateProcess(reinterpret_cast<HANDLE>(pid_), 137);
    return Wait();
}

void StartedProcess::Interrupt() {
    // The child leads a process group of its own, which Ctrl-Break reaches.
    if (pid_ > 0 && !waited_) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(reinterpret_cast<HANDLE>(pid_)));
}

bool StartedProcess::Ended() {
    if (pid_ <= 0 || waited_) return true;
    // A zero timeout only polls; the handle stays open and the exit code readable, so nothing
    // needs keeping for Wait.
    return WaitForSingleObject(reinterpret_cast<HANDLE>(pid_), 0) == WAIT_OBJECT_0;
}

ProcessResult StartedProcess::Wait() {
    waited_ = true;
    return Collect(pid_, outName_, errName_);
}

}  // namespace kivu::test
