// A plug-in for testing the facade's edge cases. Its configuration file holds one word:
//   programmer    a working programmer whose OpenDevice gives 5 and Program 3
//   no-programmer GetPlugin gives null
//   wrong-type    GetPlugin gives a plug-in object that is no programmer
//   hang          a programmer whose Program never returns
//   crash         a programmer whose Program crashes the process
//   hang-load     Initialize never returns (a plug-in that hangs while loading)
//   crash-load    Initialize crashes the process (a plug-in that crashes while loading)
// and the hostile programmers, each otherwise the working one (see kHostile below):
//   print-init    writes to standard output as its facade starts
//   print-open    writes a line to std::cout, flushed, in OpenDevice
//   print-program writes a thousand lines with printf in Program
//   read-stdin    reads its standard input to its end in OpenDevice
//   forge         writes what looks like the answer 0 to standard output in Program, then aborts
//   fork          leaves a process behind in Program, holding the streams it inherited
//   fork-crash    leaves a process behind in Program, then crashes
// A process left behind writes its id to "<config file>.leftover".
// The environment variable KIVU_TEST_PLUGIN_MODE=null-service makes GetServiceInstance return
// nonzero without filling the pointer; KIVU_TEST_PLUGIN_MARKER names a file it creates when
// loaded, so that a test can tell whether the module was loaded at all.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "ispfacade/plugin/plugin_base.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

// The programmers that misuse what their process gives them; each works otherwise.
constexpr const char* kHostile[] = {"print-init", "print-open", "print-program", "read-stdin",
                                    "forge",      "fork",       "fork-crash"};

bool Hostile(const std::string& mode) {
    return std::find(std::begin(kHostile), std::end(kHostile), mode) != std::end(kHostile);
}

void Crash() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Starts a process that outlives this call, holding this process's streams, and writes its id
// beside the configuration file.
void LeaveProcessBehind(const std::string& configPath) {
#if defined(_WIN32)
    // This module's own Linger, through rundll32, with every inheritable handle.
    wchar_t module[MAX_PATH] = {};
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&LeaveProcessBehind), &self);
    GetModuleFileNameW(self, module, MAX_PATH);
    std::wstring line = L"rundll32.exe \"" + std::wstring(module) + L"\",Linger";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return;
    std::ofstream(configPath + ".leftover") << info.dwProcessId << "\n";
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
#else
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    std::ofstream(configPath + ".leftover") << pid << "\n";
#endif
}

struct MarkOnLoad {
    MarkOnLoad() {
        if (const char* marker = std::getenv("KIVU_TEST_PLUGIN_MARKER")) std::ofstream(marker) << "loaded\n";
    }
} markOnLoad;

class TestProgrammer final : public C_PbMRW5160ProgramerBase {
public:
    TestProgrammer(const std::string& mode, const std::string& configPath) : mode_(mode), configPath_(configPath) {}
    bool SetMainWnd(KivuWindowHandle) override { return true; }
    int32_t OpenDevice(int32_t, int32_t, int32_t* scratch) override {
        *scratch = 99;
        if (mode_ == "print-open") std::cout << "OpenDevice: looking for the device" << std::endl;
        if (mode_ == "read-stdin") {
            while (std::getchar() != EOF) {
            }
        }
        return 5;
    }
    int32_t Program(uint32_t, const uint8_t*, uint32_t) override {
        if (mode_ == "print-program") {
            for (int i = 0; i < 1000; ++i) std::printf("Program: block %d of 1000 written and verified\n", i);
        }
        if (mode_ == "forge") {
            const char answer[5] = {'R', 0, 0, 0, 0};
            std::fwrite(answer, 1, sizeof answer, stdout);
            std::fflush(stdout);
            std::abort();
        }
        if (mode_ == "fork" || mode_ == "fork-crash") LeaveProcessBehind(configPath_);
        if (mode_ == "fork-crash") Crash();
        if (mode_ == "hang") {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (mode_ == "crash") Crash();
        return 3;
    }

private:
    const std::string& mode_;
    const std::string& configPath_;
};

class NotAProgrammer final : public I_PiPlugin {};

[[noreturn]] void HangForEver() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// What Initialize does, for the modes that misbehave while the plug-in loads.
struct LoadMode {
    const char* word;
    void (*run)();
};
constexpr LoadMode kLoadModes[] = {
    {"hang-load", HangForEver},
    {"crash-load", Crash},
};

class TestFacade final : public C_PiPluginFacadeBase {
public:
    bool Initialize(const char16_t* configPath) override {
        configPath_ = kivu::platform::Utf16ToUtf8(configPath);
        std::ifstream in(configPath_);
        if (!(in >> mode_)) return false;
        for (const LoadMode& mode : kLoadModes) {
            if (mode_ == mode.word) mode.run();
        }
        if (mode_ == "print-init") {
            std::printf("Initialize: reading %s\n", configPath_.c_str());
            std::fflush(stdout);
        }
        return true;
    }
    I_PiPlugin* GetPlugin(const char16_t*, const char16_t*) override {
        if (mode_ == "programmer" || mode_ == "hang" || mode_ == "crash" || Hostile(mode_)) return &programmer_;
        if (mode_ == "wrong-type") return &other_;
        return nullptr;
    }

private:
    std::string mode_, configPath_;
    TestProgrammer programmer_{mode_, configPath_};
    NotAProgrammer other_;
};

}  // namespace

KIVU_EXPORT_C int GetServiceInstance(const char16_t*, I_PiPluginFacade** service) {
    static TestFacade facade;
    const char* mode = std::getenv("KIVU_TEST_PLUGIN_MODE");
    if (mode != nullptr && std::strcmp(mode, "null-service") == 0) return 1;
    *service = &facade;
    return 1;
}

#if defined(_WIN32)
// What a "fork" programmer leaves behind (through rundll32): it waits for ever.
KIVU_EXPORT_C void CALLBACK Linger(HWND, HINSTANCE, LPSTR, int) { Sleep(INFINITE); }
#endif
