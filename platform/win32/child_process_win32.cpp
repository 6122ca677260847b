#include "windows_text.h"

#include <atomic>
#include <cstdio>

#include "platform/child_process.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

// Moves all `size` bytes through ReadFile or WriteFile, across short transfers.
template <typename Transfer>
bool Whole(HANDLE file, char* bytes, std::size_t size, Transfer transfer) {
    while (size > 0) {
        DWORD moved = 0;
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        if (!transfer(file, bytes, chunk, &moved) || moved == 0) return false;
        bytes += moved;
        size -= moved;
    }
    return true;
}

bool WriteAll(HANDLE file, const void* data, std::size_t size) {
    return Whole(file, static_cast<char*>(const_cast<void*>(data)), size,
                 [](HANDLE f, char* b, DWORD n, DWORD* moved) { return WriteFile(f, b, n, moved, nullptr) != 0; });
}

bool ReadAll(HANDLE file, void* data, std::size_t size) {
    return Whole(file, static_cast<char*>(data), size,
                 [](HANDLE f, char* b, DWORD n, DWORD* moved) { return ReadFile(f, b, n, moved, nullptr) != 0; });
}

// Appends one argument, quoted as CommandLineToArgvW reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    line += L" \"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

class Win32Child final : public ChildProcess {
public:
    Win32Child(win32::Handle process, win32::Handle in, win32::Handle out)
        : process_(std::move(process)), in_(std::move(in)), out_(std::move(out)) {}
    ~Win32Child() override {
        Kill();
        WaitForEnd();
    }
    bool Write(const void* data, std::size_t size) override { return WriteAll(in_.get(), data, size); }
    bool Read(void* data, std::size_t size) override { return ReadAll(out_.get(), data, size); }
    void Kill() override { TerminateProcess(process_.get(), 0xC000013A); }
    std::string WaitForEnd() override {
        WaitForSingleObject(process_.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        if (code < 0xC0000000) return "exit code " + std::to_string(code);
        char text[64];
        std::snprintf(text, sizeof text, "exit code 0x%08lX", static_cast<unsigned long>(code));
        const std::string reason = SystemMessageFor(code);
        return reason.empty() ? text : std::string(text) + " (" + reason + ")";
    }

private:
    // The system's name for the common crash codes.
    static std::string SystemMessageFor(DWORD code) {
        switch (code) {
            case 0xC0000005: return "access violation";
            case 0xC00000FD: return "stack overflow";
            case 0xC000001D: return "illegal instruction";
            case 0xC0000094: return "integer division by zero";
            case 0xC000013A: return "ended";
            case 0xC0000409: return "stack buffer overrun";
            default: return "";
        }
    }

    win32::Handle process_, in_, out_;
};

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(const std::u16string& program, const std::vector<std::u16string>& arguments,
                                                std::string* error) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, parentIn = nullptr, parentOut = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &parentIn, &inheritable, 0)) {
        FailWith(error, Failure("CreatePipe", "", win32::SystemMessageUtf8(GetLastError())));
        return nullptr;
    }
    win32::Handle ownChildIn(childIn), ownParentIn(parentIn);
    if (!CreatePipe(&parentOut, &childOut, &inheritable, 0)) {
        FailWith(error, Failure("CreatePipe", "", win32::SystemMessageUtf8(GetLastError())));
        return nullptr;
    }
    win32::Handle ownParentOut(parentOut), ownChildOut(childOut);
    // Only the child's ends are inherited.
    SetHandleInformation(parentIn, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(parentOut, HANDLE_FLAG_INHERIT, 0);

    std::wstring line = L"\"" + win32::Wide(program) + L"\"";
    for (const std::u16string& argument : arguments) AppendQuoted(line, win32::Wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // No console of its own, and its own process group, so that Ctrl-C stays with the parent.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    if (!CreateProcessW(win32::Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup, &info)) {
        FailWith(error, Failure("CreateProcessW", Utf16ToUtf8(program), win32::SystemMessageUtf8(GetLastError())));
        return nullptr;
    }
    CloseHandle(info.hThread);
    return std::make_unique<Win32Child>(win32::Handle(info.hProcess), std::move(ownParentIn), std::move(ownParentOut));
}

bool ReadFromParent(void* data, std::size_t size) { return ReadAll(GetStdHandle(STD_INPUT_HANDLE), data, size); }
bool WriteToParent(const void* data, std::size_t size) { return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), data, size); }

void BecomeHelperProcess() {
    // A crashing plug-in ends the helper at once, without the system's crash dialog; the parent
    // reports it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetConsoleCtrlHandler(nullptr, TRUE);
}

}  // namespace kivu::platform
