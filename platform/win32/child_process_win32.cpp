#include "windows_text.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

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

// Names the channel's handles to a child started with ChildChannel::kPrivate.
constexpr const wchar_t* kChannelVariable = L"KIVU_HELPER_CHANNEL";

class Win32Child final : public ChildProcess {
public:
    Win32Child(win32::Handle process, win32::Handle job, win32::Handle in, win32::Handle out)
        : process_(std::move(process)), job_(std::move(job)), in_(std::move(in)), out_(std::move(out)) {
        watcher_ = std::thread([this] {
            // What the child left behind ends with it, and with them the last holders of its
            // output: the child's end ends the output.
            WaitForSingleObject(process_.get(), INFINITE);
            if (job_.get() != nullptr) TerminateJobObject(job_.get(), 0xC000013A);
        });
    }
    ~Win32Child() override {
        Kill();
        WaitForEnd();
        watcher_.join();
    }
    bool Write(const void* data, std::size_t size) override { return WriteAll(in_.get(), data, size); }
    bool Read(void* data, std::size_t size) override { return ReadAll(out_.get(), data, size); }
    void Kill() override {
        if (job_.get() == nullptr || !TerminateJobObject(job_.get(), 0xC000013A))
            TerminateProcess(process_.get(), 0xC000013A);
    }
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

    win32::Handle process_, job_, in_, out_;
    std::thread watcher_;  // last: joined before anything it uses goes
};

bool MakePipe(win32::Handle& read, win32::Handle& write, std::string* error) {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 0)) {
        FailWith(error, Failure("CreatePipe", "", win32::SystemMessageUtf8(GetLastError())));
        return false;
    }
    read = win32::Handle(r);
    write = win32::Handle(w);
    return true;
}

void Inheritable(HANDLE handle) { SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT); }

// This process's environment without the channel's variable, with `added` (when not empty), as
// CreateProcessW takes it.
std::wstring EnvironmentWith(const std::wstring& added) {
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        const std::wstring prefix = std::wstring(kChannelVariable) + L"=";
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) == 0) continue;
            block.append(entry);
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(strings);
    }
    if (!added.empty()) {
        block += added;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// A job that ends its processes when it ends: the child's tree, ended at once by Kill, and by the
// system when this process ends. Null when the system gives none (the child then ends alone).
win32::Handle KillingJob() {
    win32::Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
    return job;
}

HANDLE channelIn = nullptr, channelOut = nullptr;

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(const std::u16string& program,
                                                const std::vector<std::u16string>& arguments, std::string* error,
                                                ChildChannel channel) {
    win32::Handle childIn, parentIn, parentOut, childOut;
    if (!MakePipe(childIn, parentIn, error) || !MakePipe(parentOut, childOut, error)) return nullptr;
    // Only the child's ends are inherited.
    Inheritable(childIn.get());
    Inheritable(childOut.get());
    const bool own = channel == ChildChannel::kPrivate;

    std::wstring line = L"\"" + win32::Wide(program) + L"\"";
    for (const std::u16string& argument : arguments) AppendQuoted(line, win32::Wide(argument));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    win32::Handle nothing;
    std::wstring environment;
    std::vector<HANDLE> inherited;
    std::vector<char> attributeBytes;
    if (own) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        nothing = win32::Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            &inheritable, OPEN_EXISTING, 0, nullptr));
        if (nothing.get() == INVALID_HANDLE_VALUE) {
            nothing.Release();
            FailWith(error, Failure("CreateFileW", "NUL", win32::SystemMessageUtf8(GetLastError())));
            return nullptr;
        }
        startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = nothing.get();
        environment = EnvironmentWith(std::wstring(kChannelVariable) + L"=" +
                                      std::to_wstring(reinterpret_cast<std::uintptr_t>(childIn.get())) + L"," +
                                      std::to_wstring(reinterpret_cast<std::uintptr_t>(childOut.get())));
        // These handles and no other: a child started meanwhile by another thread of this
        // process does not get them either.
        inherited = {nothing.get(), childIn.get(), childOut.get()};
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributeBytes.resize(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
        if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
            !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                       inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            FailWith(error, Failure("UpdateProcThreadAttribute", "", win32::SystemMessageUtf8(GetLastError())));
            return nullptr;
        }
    } else {
        startup.StartupInfo.hStdInput = childIn.get();
        startup.StartupInfo.hStdOutput = childOut.get();
        startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        environment = EnvironmentWith(L"");
    }
    PROCESS_INFORMATION info{};
    // No console of its own, and its own process group, so that Ctrl-C stays with the parent;
    // suspended until it is in its job, so that nothing it starts escapes the job.
    DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (own) flags |= EXTENDED_STARTUPINFO_PRESENT;
    const BOOL started = CreateProcessW(win32::Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                        environment.data(), nullptr, &startup.StartupInfo, &info);
    const DWORD code = GetLastError();
    if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) {
        FailWith(error, Failure("CreateProcessW", Utf16ToUtf8(program), win32::SystemMessageUtf8(code)));
        return nullptr;
    }
    win32::Handle process(info.hProcess), thread(info.hThread);
    win32::Handle job = KillingJob();
    if (job.get() != nullptr && !AssignProcessToJobObject(job.get(), process.get())) job = win32::Handle();
    ResumeThread(thread.get());
    return std::make_unique<Win32Child>(std::move(process), std::move(job), std::move(parentIn), std::move(parentOut));
}

bool BecomeHelperProcess() {
    wchar_t named[64] = {};
    const DWORD length = GetEnvironmentVariableW(kChannelVariable, named, 64);
    if (length == 0 || length >= 64) return false;
    unsigned long long in = 0, out = 0;
    wchar_t rest = 0;
    if (std::swscanf(named, L"%llu,%llu%lc", &in, &out, &rest) != 2 || in == out) return false;
    HANDLE inHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(in));
    HANDLE outHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(out));
    DWORD handleFlags = 0;
    if (!GetHandleInformation(inHandle, &handleFlags) || !GetHandleInformation(outHandle, &handleFlags)) return false;
    // The programs a plug-in runs do not get the channel.
    SetHandleInformation(inHandle, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outHandle, HANDLE_FLAG_INHERIT, 0);
    SetEnvironmentVariableW(kChannelVariable, nullptr);
    channelIn = inHandle;
    channelOut = outHandle;
    // A crashing plug-in ends the helper at once, without the system's crash dialog; the parent
    // reports it. The parent's job ends the helper with the parent's process.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetConsoleCtrlHandler(nullptr, TRUE);
    return true;
}

bool ReadFromParent(void* data, std::size_t size) { return ReadAll(channelIn, data, size); }
bool WriteToParent(const void* data, std::size_t size) { return WriteAll(channelOut, data, size); }

}  // namespace kivu::platform
