// A plug-in for testing the facade's edge cases. Its configuration file holds one word:
//   programmer    a working programmer whose OpenDevice gives 5 and Program 3
//   no-programmer GetPlugin gives null
//   wrong-type    GetPlugin gives a plug-in object that is no programmer
//   hang          a programmer whose Program never returns
//   crash         a programmer whose Program crashes the process
//   hang-load     Initialize never returns (a plug-in that hangs while loading)
//   crash-load    Initialize crashes the process (a plug-in that crashes while loading)
// The environment variable KIVU_TEST_PLUGIN_MODE=null-service makes GetServiceInstance return
// nonzero without filling the pointer; KIVU_TEST_PLUGIN_MARKER names a file it creates when
// loaded, so that a test can tell whether the module was loaded at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>

#include "ispfacade/plugin/plugin_base.h"
#include "platform/os.h"
#include "platform/text.h"

namespace {

struct MarkOnLoad {
    MarkOnLoad() {
        if (const char* marker = std::getenv("KIVU_TEST_PLUGIN_MARKER")) std::ofstream(marker) << "loaded\n";
    }
} markOnLoad;

class TestProgrammer final : public C_PbMRW5160ProgramerBase {
public:
    explicit TestProgrammer(const std::string& mode) : mode_(mode) {}
    bool SetMainWnd(KivuWindowHandle) override { return true; }
    int32_t OpenDevice(int32_t, int32_t, int32_t* scratch) override {
        *scratch = 99;
        return 5;
    }
    int32_t Program(uint32_t, const uint8_t*, uint32_t) override {
        if (mode_ == "hang") {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (mode_ == "crash") {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        }
        return 3;
    }

private:
    const std::string& mode_;
};

class NotAProgrammer final : public I_PiPlugin {};

[[noreturn]] void HangForEver() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
void CrashNow() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// What Initialize does, for the modes that misbehave while the plug-in loads.
struct LoadMode {
    const char* word;
    void (*run)();
};
constexpr LoadMode kLoadModes[] = {
    {"hang-load", HangForEver},
    {"crash-load", CrashNow},
};

class TestFacade final : public C_PiPluginFacadeBase {
public:
    bool Initialize(const char16_t* configPath) override {
        std::ifstream in(kivu::platform::Utf16ToUtf8(configPath));
        if (!(in >> mode_)) return false;
        for (const LoadMode& mode : kLoadModes) {
            if (mode_ == mode.word) mode.run();
        }
        return true;
    }
    I_PiPlugin* GetPlugin(const char16_t*, const char16_t*) override {
        if (mode_ == "programmer" || mode_ == "hang" || mode_ == "crash") return &programmer_;
        if (mode_ == "wrong-type") return &other_;
        return nullptr;
    }

private:
    std::string mode_;
    TestProgrammer programmer_{mode_};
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
