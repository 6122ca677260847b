/*
 * Plays a receiver's MCU behind the programmer plug-in interface. The facade reads a JSON scenario
 * on Initialize, passes it to the programmer through Configure, and then returns the programmer
 * from GetPlugin. The programmer keeps an identity (normal, boot loader or absent) that decides
 * what OpenDevice finds and what Program returns. Calls to Program in the normal identity count
 * towards the switch; in the boot loader, calls take their results from the scenario in turn.
 * Calls add a line to the optional call log, and a successful programming writes its image to the
 * optional received-image file.
 */
#include "emulator/programmer/emulated_programmer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "emulator/hid/scenario_paths.h"
#include "emulator/install.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "platform/message_window.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::emulator {

namespace {

using nlohmann::json;

// Takes a number or a string. std::stoul with base 0 reads the prefix, so "0x093A" is hexadecimal
// 2362 and "2362" is decimal. The cast keeps the low 16 bits.
std::uint16_t Id(const json& value) {
    if (value.is_string()) return static_cast<std::uint16_t>(std::stoul(value.get<std::string>(), nullptr, 0));
    return value.get<std::uint16_t>();
}

std::string Hex(std::uint32_t v, int width) {
    char buffer[16];
    // Pads to `width` hex digits after "0x": Hex(0x93A, 4) gives "0x093A". Width 8 needs 11 of the
    // 16 bytes.
    std::snprintf(buffer, sizeof buffer, "0x%0*X", width, v);
    return buffer;
}

std::string Utf8(const std::filesystem::path& path) {
    return platform::Utf16ToUtf8(platform::FromFileSystemPath(path));
}

// Null becomes "(null)", so a null argument can be logged and compared.
std::string Narrow(const char16_t* text) {
    return text == nullptr ? std::string("(null)") : platform::Utf16ToUtf8(text);
}

}  // namespace

bool ReadProgrammerScenario(const std::u16string& path, ProgrammerScenario& s, std::string& error) {
    // Through the platform's wide paths: program folders with accents or CJK names work on
    // Windows too, where a narrow path would be the ANSI code page.
    std::string text;
    if (!platform::ReadWholeFile(path, 1 << 20, text, &error)) {
        error = "cannot read " + platform::Utf16ToUtf8(path) + ": " + error;
        return false;
    }
    // A JSON parse or type error, a missing vid or pid under at(), a number std::stoul cannot read
    // or a failed check below all throw. Each is caught at the end and reported with the file's
    // path.
    try {
        const json config = json::parse(text);
        // Names in the scenario resolve against the folder that holds it, made absolute from the
        // current directory.
        const std::filesystem::path folder = std::filesystem::absolute(platform::FileSystemPath(path)).parent_path();
        // Its files stay in its folder, as a scenario's do.
        auto beside = [&](const char* key) {
            std::filesystem::path resolved;
            std::string why;
            if (!PathInFolder(folder, config[key].get<std::string>(), resolved, why))
                throw std::runtime_error(std::string(key) + ": " + why);
            return resolved;
        };
        // An absent key leaves its field of `s` as it was; for the default-built scenario
        // Initialize passes, that is the struct's default.
        if (config.contains("normal")) {
            s.normalVid = Id(config["normal"].at("vid"));
            s.normalPid = Id(config["normal"].at("pid"));
        }
        if (config.contains("bootloader")) {
            s.bootVid = Id(config["bootloader"].at("vid"));
            s.bootPid = Id(config["bootloader"].at("pid"));
        }
        if (config.contains("starts_in")) {
            const std::string where = config["starts_in"].get<std::string>();
            if (where == "normal") {
                s.startsIn = ProgrammerScenario::Identity::kNormal;
            } else if (where == "bootloader") {
                s.startsIn = ProgrammerScenario::Identity::kBootLoader;
            } else if (where == "absent") {
                s.startsIn = ProgrammerScenario::Identity::kAbsent;
            } else {
                throw std::runtime_error("starts_in must be normal, bootloader or absent");
            }
        }
        if (config.contains("switch_rounds")) s.switchRounds = config["switch_rounds"].get<int>();
        if (config.contains("results")) {
            s.results = config["results"].get<std::vector<std::int32_t>>();
            // Program takes the entry at size() - 1 for its last call, so an empty list is
            // refused.
            if (s.results.empty()) throw std::runtime_error("results must not be empty");
        }
        if (config.contains("progress")) s.progress = config["progress"].get<std::vector<std::uint32_t>>();
        if (config.contains("progress_interval_ms")) s.progressIntervalMs = config["progress_interval_ms"].get<int>();
        if (config.contains("call_log")) s.callLog = beside("call_log");
        if (config.contains("received_image")) s.receivedImage = beside("received_image");
    } catch (const std::exception& e) {
        error = platform::Utf16ToUtf8(path) + ": " + e.what();
        return false;
    }
    return true;
}

void EmulatedProgrammer::Configure(ProgrammerScenario scenario) {
    std::lock_guard lock(mutex_);
    scenario_ = std::move(scenario);
    identity_ = scenario_.startsIn;
    // Both counters restart, so each Configure begins with the scenario's first Program call.
    normalPrograms_ = 0;
    bootPrograms_ = 0;
    // Opening the log from its start empties it for this run. The handle is dropped at once, and
    // Log opens the file again to append each line.
    if (!scenario_.callLog.empty()) OpenOutputFile(Utf8(scenario_.callLog));
}

void EmulatedProgrammer::Log(const std::string& line) {
    if (scenario_.callLog.empty()) return;
    if (platform::File file = platform::OpenOwnFileForAppending(platform::FromFileSystemPath(scenario_.callLog))) {
        std::fprintf(file.get(), "%s\n", line.c_str());
    }
}

bool EmulatedProgrammer::SetMainWnd(KivuWindowHandle window) {
    std::lock_guard lock(mutex_);
    window_ = window;
    Log(std::string("SetMainWnd(") + (window != nullptr ? "window" : "null") + ") = true");
    return true;
}

int32_t EmulatedProgrammer::OpenDevice(int32_t vendorId, int32_t productId, int32_t* scratch) {
    std::lock_guard lock(mutex_);
    const auto vid = static_cast<std::uint16_t>(vendorId);
    const auto pid = static_cast<std::uint16_t>(productId);
    int32_t result = 0;
    // A device is found only when the current identity and its vid/pid pair both match. An absent
    // MCU is never found, and `scratch` receives the same 0 or 1.
    if (identity_ == ProgrammerScenario::Identity::kNormal && vid == scenario_.normalVid && pid == scenario_.normalPid)
        result = 1;
    if (identity_ == ProgrammerScenario::Identity::kBootLoader && vid == scenario_.bootVid && pid == scenario_.bootPid)
        result = 1;
    if (scratch != nullptr) *scratch = result;
    Log("OpenDevice(" + Hex(vid, 4) + ", " + Hex(pid, 4) + ") = " + std::to_string(result));
    return result;
}

int32_t EmulatedProgrammer::Program(uint32_t loadAddress, const uint8_t* image, uint32_t count) {
    std::unique_lock lock(mutex_);
    const std::string call = "Program(" + Hex(loadAddress, 8) + ", " + std::to_string(count) + " bytes)";
    if (identity_ == ProgrammerScenario::Identity::kNormal) {
        // In its normal firmware the MCU takes the call as the request to enter its boot loader.
        if (++normalPrograms_ >= scenario_.switchRounds) identity_ = ProgrammerScenario::Identity::kBootLoader;
        Log(call + " = 0 (switch request " + std::to_string(normalPrograms_) + ")");
        return 0;
    }
    if (identity_ == ProgrammerScenario::Identity::kAbsent) {
        Log(call + " = 1");
        return 1;
    }
    // With results {3, 0}, the first boot-loader call returns 3, the second 0, and every later one
    // 0 again.
    const std::int32_t result = scenario_.results[std::min(bootPrograms_, scenario_.results.size() - 1)];
    ++bootPrograms_;
    // Only a programming that succeeded leaves the new firmware in the MCU: after a failure it
    // stays in its boot loader, and the receiver must not come back under its normal identity
    // (a scenario's appears_with_file watches this file).
    if (result == 0 && !scenario_.receivedImage.empty() && image != nullptr) {
        WriteOutputFile(Utf8(scenario_.receivedImage), image, count);
    }
    // Copies what the loop needs while the lock is held, so the loop reads no member after
    // unlocking.
    const std::vector<std::uint32_t> progress = scenario_.progress;
    KivuWindowHandle window = window_;
    const int interval = scenario_.progressIntervalMs;
    Log(call + " = " + std::to_string(result));
    lock.unlock();
    // Progress goes to the window outside the lock: the window's thread may call back in.
    if (window != nullptr) {
        for (std::uint32_t percent : progress) {
            platform::SendWindowMessage(window, WM_ISP_PROGRESS, percent, 0);
            if (interval > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
        }
    }
    return result;
}

bool EmulatedProgrammerFacade::Initialize(const char16_t* configPath) {
    // Copied to a PC with a real receiver, this plug-in would report a programmed MCU without
    // programming anything: it acts only beside emulated devices.
    if (!EmulationAllowed()) {
        platform::ShowMessageBox(platform::Utf8ToUtf16(kEmulatedProgrammerRefusal), u"emulated programmer");
        return false;
    }
    ProgrammerScenario scenario;
    std::string error;
    const std::string path = Narrow(configPath);
    // A null path is refused here before a u16string is built from it.
    if (configPath == nullptr || !ReadProgrammerScenario(configPath, scenario, error)) {
        std::fprintf(stderr, "emulated programmer: %s\n", error.c_str());
        return false;
    }
    // The scenario takes effect only on success; initialized_ then lets GetPlugin hand out the
    // programmer.
    programmer_.Configure(std::move(scenario));
    programmer_.Log("Initialize(" + path + ") = true");
    initialized_ = true;
    return true;
}

I_PiPlugin* EmulatedProgrammerFacade::GetPlugin(const char16_t* interfaceName, const char16_t* pluginName) {
    if (!initialized_) return nullptr;
    // Both names must match exactly; a null name narrows to "(null)" and so never matches.
    if (Narrow(interfaceName) != "I_PbMRW5160Programer" || Narrow(pluginName) != "MRW5160Programer") return nullptr;
    return &programmer_;
}

}  // namespace kivu::emulator
