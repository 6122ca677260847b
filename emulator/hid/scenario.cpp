// Reading a scenario file into the emulated bus's devices.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "emulator/hid/emulated_bus.h"
#include "emulator/hid/scenario_paths.h"
#include "platform/hid_descriptor.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::emulator {

namespace {

using nlohmann::json;

// Carries the path of the value at fault, such as devices[0].replay[3].set; FromScenarioFile
// catches it and puts the file's path first.
struct ScenarioError {
    std::string message;
};

// A number written as a JSON number or as a text ("0x093A", "258").
std::uint64_t Number(const json& value, const std::string& where, std::uint64_t maximum) {
    // A negative integer, a fraction or any other type fails as "a number is expected".
    std::uint64_t number = 0;
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        number = value.get<std::uint64_t>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        std::size_t used = 0;
        try {
            // Base 0 reads "0x093A" as hex, "258" as decimal and a leading 0 as octal; a text that
            // stoull cannot read counts as no digits used.
            number = std::stoull(text, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // Trailing characters are refused: "12ab" uses only 2 of its 4 characters.
        if (used == 0 || used != text.size()) throw ScenarioError{where + ": '" + text + "' is not a number"};
    } else {
        throw ScenarioError{where + ": a number is expected"};
    }
    // Each caller passes the largest value its field holds, so the casts after it keep the value.
    if (number > maximum) throw ScenarioError{where + ": " + std::to_string(number) + " is too large"};
    return number;
}

std::string Text(const json& value, const std::string& where) {
    if (!value.is_string()) throw ScenarioError{where + ": a text is expected"};
    return value.get<std::string>();
}

// A file the scenario names, in UTF-8: inside the scenario's folder, or an error.
std::string PathBeside(const std::filesystem::path& folder, const json& value, const std::string& where) {
    std::filesystem::path resolved;
    std::string error;
    // PathInFolder decides whether the name stays inside the scenario's folder; on failure its
    // error follows where.
    if (!PathInFolder(folder, Text(value, where), resolved, error)) throw ScenarioError{where + ": " + error};
    return platform::Utf16ToUtf8(platform::FromFileSystemPath(resolved));
}

// Two hex digits make a byte. Spaces, commas, tabs and newlines may stand anywhere, even inside a
// byte, so "0 38A" reads as 03 8A just like "03 8A".
std::vector<std::uint8_t> HexBytes(const std::string& text, const std::string& where) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else if (c != ' ' && c != ',' && c != '\n' && c != '\t') {
            throw ScenarioError{where + ": '" + std::string(1, c) + "' is not a hex digit"};
        }
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) throw ScenarioError{where + ": an odd number of hex digits"};
    // The same 4096 that bounds a step's length.
    if (bytes.size() > 4096) throw ScenarioError{where + ": longer than 4096 bytes"};
    return bytes;
}

// The byte length (with the report id) of the collection whose first feature value is report 3,
// or 0 when the descriptor has none.
std::uint16_t DescribedFeatureLength(const std::vector<std::uint8_t>& descriptor) {
    // The first collection whose first feature value has report id 3 decides; later collections
    // are not looked at.
    for (const platform::HidCollection& collection : platform::ParseReportDescriptor(descriptor)) {
        const auto& values = collection.valueCaps[static_cast<int>(platform::HidReportType::kFeature)];
        if (!values.empty() && values.front().reportId == 3) return collection.caps.featureReportByteLength;
    }
    return 0;
}

OtaFault ReadFault(const json& item, const std::string& where) {
    if (!item.is_object()) throw ScenarioError{where + ": an object is expected"};
    OtaFault fault;
    // kind has no default: a missing kind is null and fails as not a text.
    const std::string kind = Text(item.value("kind", json()), where + ".kind");
    if (kind == "drop_reply") {
        fault.kind = OtaFault::Kind::kDropReply;
    } else if (kind == "drop_request") {
        fault.kind = OtaFault::Kind::kDropRequest;
    } else if (kind == "status") {
        fault.kind = OtaFault::Kind::kStatus;
        // value defaults to 1.
        fault.value = static_cast<std::uint8_t>(Number(item.value("value", json(1)), where + ".value", 255));
        // Status 0 is "accepted": a device that says so without doing the work is no fault the
        // protocol can see, only a false PASS.
        if (fault.value == 0) throw ScenarioError{where + ".value: a failing status is 1 to 255"};
    } else if (kind == "stale_echo") {
        fault.kind = OtaFault::Kind::kStaleEcho;
    } else if (kind == "unplug_after_content") {
        fault.kind = OtaFault::Kind::kUnplugAfterContent;
        // packets has no default. times is always 1 for this kind, and any command, times or skip
        // in the file is not read.
        fault.packets = static_cast<int>(Number(item.value("packets", json()), where + ".packets", 1u << 30));
        fault.times = 1;
        return fault;
    } else {
        throw ScenarioError{where + ".kind: unknown fault '" + kind + "'"};
    }
    // command is optional, times defaults to 1 and skip to 0; the bound of 2^30 keeps both within
    // int.
    if (item.contains("command")) fault.command = static_cast<int>(Number(item["command"], where + ".command", 255));
    fault.times = static_cast<int>(Number(item.value("times", json(1)), where + ".times", 1u << 30));
    fault.skip = static_cast<int>(Number(item.value("skip", json(0)), where + ".skip", 1u << 30));
    return fault;
}

std::int32_t SignedNumber(const json& value, const std::string& where) {
    // A JSON integer may be negative; a text goes through Number, so it must be 0 to INT32_MAX.
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        if (number >= INT32_MIN && number <= INT32_MAX) return static_cast<std::int32_t>(number);
        throw ScenarioError{where + ": " + std::to_string(number) + " is out of range"};
    }
    return static_cast<std::int32_t>(Number(value, where, INT32_MAX));
}

std::uint16_t Number16(const json& item, const char* key, const std::string& where) {
    // A missing key reads as 0.
    return static_cast<std::uint16_t>(Number(item.value(key, json(0)), where + "." + key, 0xFFFF));
}

// A recorded collection: the capabilities the recording system reported.
platform::HidCollection ReadCollection(const json& item, const std::string& where) {
    // Reads back what CollectionJson and RecordJson write, with every missing length, usage or
    // record field read as 0.
    if (!item.is_object()) throw ScenarioError{where + ": an object is expected"};
    platform::HidCollection collection;
    platform::HidCaps& caps = collection.caps;
    caps.usagePage = Number16(item, "usage_page", where);
    caps.usage = Number16(item, "usage", where);
    caps.inputReportByteLength = Number16(item, "input_length", where);
    caps.outputReportByteLength = Number16(item, "output_length", where);
    caps.featureReportByteLength = Number16(item, "feature_length", where);
    static constexpr const char* kKinds[] = {"input", "output", "feature"};
    for (const char* group : {"buttons", "values"}) {
        if (!item.contains(group)) continue;
        const json& lists = item[group];
        if (!lists.is_object()) throw ScenarioError{where + "." + group + ": an object is expected"};
        for (int kind = 0; kind < 3; ++kind) {
            if (!lists.contains(kKinds[kind])) continue;
            const std::string at = where + "." + group + "." + kKinds[kind];
            const json& records = lists[kKinds[kind]];
            // More than 65535 records is refused with the same message as a non-array.
            if (!records.is_array() || records.size() > 0xFFFF) throw ScenarioError{at + ": an array is expected"};
            // The group's name picks the list, at the same kind index that the file's input,
            // output and feature keys stand for.
            auto& into = std::string(group) == "buttons" ? collection.buttonCaps[kind] : collection.valueCaps[kind];
            for (std::size_t k = 0; k < records.size(); ++k) {
                const std::string here = at + "[" + std::to_string(k) + "]";
                const json& r = records[k];
                if (!r.is_object()) throw ScenarioError{here + ": an object is expected"};
                platform::HidCapRecord record;
                record.usagePage = Number16(r, "usage_page", here);
                record.reportId =
                    static_cast<std::uint8_t>(Number(r.value("report_id", json(0)), here + ".report_id", 0xFF));
                // A range is known by usage_max alone, as RecordJson writes it; a single usage
                // also fills usageMax, so both ends are set.
                record.isRange = r.contains("usage_max");
                record.usageMin = Number16(r, record.isRange ? "usage_min" : "usage", here);
                record.usageMax = record.isRange ? Number16(r, "usage_max", here) : record.usageMin;
                record.bitSize = Number16(r, "bit_size", here);
                record.reportCount = Number16(r, "report_count", here);
                record.logicalMin = SignedNumber(r.value("logical_min", json(0)), here + ".logical_min");
                record.logicalMax = SignedNumber(r.value("logical_max", json(0)), here + ".logical_max");
                into.push_back(record);
            }
        }
    }
    // Called once every record of both groups is in.
    collection.CountCaps();
    return collection;
}

// One step of a recorded session (see recording.h).
RecordedStep ReadStep(const json& item, const std::string& where) {
    if (!item.is_object()) throw ScenarioError{where + ": an object is expected"};
    RecordedStep step;
    // t defaults to 0 and may reach 2^40 ms.
    step.t = static_cast<std::int64_t>(Number(item.value("t", json(0)), where + ".t", 1ull << 40));
    // A presence step reads only t and present, and any other key is ignored.
    if (item.contains("present")) {
        if (!item["present"].is_boolean()) throw ScenarioError{where + ".present: true or false is expected"};
        step.kind = RecordedStep::Kind::kPresence;
        step.present = item["present"].get<bool>();
        return step;
    }
    const bool set = item.contains("set");
    // Both set and get, or neither, is refused.
    if (set == item.contains("get"))
        throw ScenarioError{where + ": a step has one of \"set\", \"get\" and \"present\""};
    step.kind = set ? RecordedStep::Kind::kSet : RecordedStep::Kind::kGet;
    const char* key = set ? "set" : "get";
    step.bytes = HexBytes(Text(item[key], where + "." + key), where + "." + key);
    // A failed GET keeps its report id too, and ReplayDevice compares that id with the host's.
    if (step.bytes.empty()) throw ScenarioError{where + "." + key + ": a report has at least its id"};
    // Defaults to the byte count, since StepJson leaves length out when the two agree.
    step.length = item.contains("length") ? static_cast<std::size_t>(Number(item["length"], where + ".length", 4096))
                                          : step.bytes.size();
    // A step with both failed and gone ends as gone, the key read last.
    for (const auto& [name, status] :
         {std::pair{"failed", platform::HidStatus::kFailed}, std::pair{"gone", platform::HidStatus::kGone}}) {
        if (!item.contains(name)) continue;
        step.status = status;
        step.message = Text(item[name], where + "." + name);
    }
    // Only a step that succeeded must hold exactly length bytes; a failed GET holds its id alone.
    if (step.status == platform::HidStatus::kOk && step.bytes.size() != step.length) {
        throw ScenarioError{where + ": " + std::to_string(step.bytes.size()) + " bytes where \"length\" says " +
                            std::to_string(step.length)};
    }
    return step;
}

// A file of the device at "emulated:<k>" among several alike: "-k" before the extension.
void Numbered(std::string& path, std::size_t k) {
    // An empty path means no file and stays empty. With k 2, "out/mouse-received.bin" becomes
    // "out/mouse-received-2.bin"; a name without an extension gets the suffix at its end.
    if (path.empty()) return;
    std::filesystem::path file = platform::FileSystemPath(platform::Utf8ToUtf16(path));
    file.replace_filename(file.stem().native() +
                          platform::FileSystemPath(u"-" + platform::Utf8ToUtf16(std::to_string(k))).native() +
                          file.extension().native());
    path = platform::Utf16ToUtf8(platform::FromFileSystemPath(file));
}

// Every key of a device's entry with its check: long, as it is the scenario format's list of
// keys (docs/emulation.md), which a reader compares with the format line by line.
EmulatedDeviceConfig ReadDevice(const json& item, const std::filesystem::path& folder, const std::string& where) {
    if (!item.is_object()) throw ScenarioError{where + ": an object is expected"};
    EmulatedDeviceConfig device;
    // vid and pid have no default: a missing one is null and fails as "a number is expected".
    device.vendorId = static_cast<std::uint16_t>(Number(item.value("vid", json()), where + ".vid", 0xFFFF));
    device.productId = static_cast<std::uint16_t>(Number(item.value("pid", json()), where + ".pid", 0xFFFF));
    if (item.contains("version")) {
        device.versionNumber = static_cast<std::uint16_t>(Number(item["version"], where + ".version", 0xFFFF));
    }
    if (item.contains("product")) device.product = Text(item["product"], where + ".product");
    if (item.contains("manufacturer")) device.manufacturer = Text(item["manufacturer"], where + ".manufacturer");
    if (item.contains("feature_length")) {
        device.featureLength =
            static_cast<std::uint16_t>(Number(item["feature_length"], where + ".feature_length", 0xFFFF));
        if (device.featureLength < 2) throw ScenarioError{where + ".feature_length: at least 2"};
    }
    if (item.contains("report_descriptor")) {
        device.reportDescriptor =
            HexBytes(Text(item["report_descriptor"], where + ".report_descriptor"), where + ".report_descriptor");
        // Feature report 3 is as long as the descriptor says; a feature_length that says
        // otherwise would make the device expect reports the host never sends.
        if (const std::uint16_t described = DescribedFeatureLength(device.reportDescriptor)) {
            // Only a feature_length the file states can disagree; without one, the described
            // length is taken as it is.
            if (item.contains("feature_length") && device.featureLength != described) {
                throw ScenarioError{where + ".feature_length: " + std::to_string(device.featureLength) +
                                    " disagrees with the report descriptor, whose feature report 3 has " +
                                    std::to_string(described) + " bytes"};
            }
            device.featureLength = described;
        }
    }
    if (item.contains("collections")) {
        const json& collections = item["collections"];
        // Present but empty is refused; a device without the key keeps no collections.
        if (!collections.is_array() || collections.empty() || collections.size() > 256) {
            throw ScenarioError{where + ".collections: an array of 1 to 256 collections is expected"};
        }
        for (std::size_t k = 0; k < collections.size(); ++k) {
            device.collections.push_back(
                ReadCollection(collections[k], where + ".collections[" + std::to_string(k) + "]"));
        }
    }
    if (item.contains("replay")) {
        const json& steps = item["replay"];
        if (!steps.is_array()) throw ScenarioError{where + ".replay: an array is expected"};
        // The conflict is checked only here, so a device with ota and no replay is read as
        // emulated.
        if (item.contains("ota"))
            throw ScenarioError{where + ": a device is played back (\"replay\") or emulated (\"ota\"), not both"};
        EmulatedDeviceConfig::Replay replay;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            replay.steps.push_back(ReadStep(steps[k], where + ".replay[" + std::to_string(k) + "]"));
        }
        // A recording comes from someone else: the person who plays it names what it writes.
        for (const auto& [key, variable] :
             {std::pair{"received_image", kReplayReceivedImageVariable}, std::pair{"trace", kReplayTraceVariable}}) {
            // These keys are refused in a replayed device; FromScenarioFile fills both from the
            // ReplayOutputs instead.
            if (item.contains(key)) {
                throw ScenarioError{where + "." + key + ": a recording names no file to write; " + variable +
                                    " names where its replay writes"};
            }
        }
        device.replay = std::move(replay);
    }
    if (item.contains("held_by")) device.heldBy = Text(item["held_by"], where + ".held_by");
    if (item.contains("appears_with_file")) {
        // Resolved beside the scenario, like trace and received_image.
        device.appearsWithFile = PathBeside(folder, item["appears_with_file"], where + ".appears_with_file");
    }
    if (item.contains("ota")) {
        const json& ota = item["ota"];
        const std::string at = where + ".ota";
        if (!ota.is_object()) throw ScenarioError{at + ": an object is expected"};
        OtaConfig config;
        // Keys left out keep OtaConfig's defaults.
        if (ota.contains("object_size"))
            config.objectSize = static_cast<std::uint32_t>(Number(ota["object_size"], at + ".object_size", 0xFFFFFFFF));
        if (ota.contains("chunk_size"))
            config.chunkSize = static_cast<std::uint16_t>(Number(ota["chunk_size"], at + ".chunk_size", 0xFFFF));
        if (ota.contains("packets_per_check"))
            config.packetsPerCheck =
                static_cast<std::uint16_t>(Number(ota["packets_per_check"], at + ".packets_per_check", 0xFFFF));
        if (ota.contains("info_text")) config.infoText = Text(ota["info_text"], at + ".info_text");
        if (ota.contains("upgrade_tag")) config.upgradeTag = Text(ota["upgrade_tag"], at + ".upgrade_tag");
        if (ota.contains("info_number"))
            config.infoNumber = static_cast<std::uint16_t>(Number(ota["info_number"], at + ".info_number", 0xFFFF));
        if (ota.contains("trace")) device.tracePath = PathBeside(folder, ota["trace"], at + ".trace");
        if (ota.contains("received_image"))
            config.receivedImagePath = PathBeside(folder, ota["received_image"], at + ".received_image");
        if (ota.contains("restart")) {
            const json& restart = ota["restart"];
            const std::string here = at + ".restart";
            if (!restart.is_object()) throw ScenarioError{here + ": an object is expected"};
            OtaRestart after;
            after.infoText = config.infoText;  // unchanged unless the scenario says otherwise
            after.infoNumber = config.infoNumber;
            if (restart.contains("gone_ms"))
                after.goneMs = static_cast<int>(Number(restart["gone_ms"], here + ".gone_ms", 600000));
            if (restart.contains("back")) {
                if (!restart["back"].is_boolean()) throw ScenarioError{here + ".back: true or false is expected"};
                after.back = restart["back"].get<bool>();
            }
            if (restart.contains("info_text")) after.infoText = Text(restart["info_text"], here + ".info_text");
            if (restart.contains("info_number"))
                after.infoNumber =
                    static_cast<std::uint16_t>(Number(restart["info_number"], here + ".info_number", 0xFFFF));
            config.restart = after;
        }
        if (ota.contains("faults")) {
            if (!ota["faults"].is_array()) throw ScenarioError{at + ".faults: an array is expected"};
            for (std::size_t k = 0; k < ota["faults"].size(); ++k) {
                config.faults.push_back(ReadFault(ota["faults"][k], at + ".faults[" + std::to_string(k) + "]"));
            }
        }
        device.ota = std::move(config);
    }
    return device;
}

}  // namespace

std::unique_ptr<EmulatedBus> EmulatedBus::FromScenarioFile(const std::string& path, std::string& error) {
    // Takes the replay outputs from the environment; the other overload does the reading.
    return FromScenarioFile(path, ReplayOutputsFromEnvironment(), error);
}

std::unique_ptr<EmulatedBus> EmulatedBus::FromScenarioFile(const std::string& path, const ReplayOutputs& outputs,
                                                           std::string& error) {
    // A file that cannot be opened is reported at once, before any parsing.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the scenario file " + path;
        return nullptr;
    }
    try {
        // Bad syntax throws a json exception, reported below with the file's path just as a
        // ScenarioError is.
        const json scenario = json::parse(in);
        if (!scenario.is_object() || !scenario.contains("devices") || !scenario["devices"].is_array()) {
            throw ScenarioError{"the scenario needs an array \"devices\""};
        }
        // The folder in which the scenario's relative file names are resolved.
        const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
        std::vector<EmulatedDeviceConfig> devices;
        for (std::size_t i = 0; i < scenario["devices"].size(); ++i) {
            const json& item = scenario["devices"][i];
            const std::string where = "devices[" + std::to_string(i) + "]";
            EmulatedDeviceConfig device = ReadDevice(item, folder, where);
            // ReadDevice has already refused a non-object, so the is_object test only guards the
            // lookup; count defaults to 1 and is at most 64.
            const std::size_t count = item.is_object() && item.contains("count")
                                          ? static_cast<std::size_t>(Number(item["count"], where + ".count", 64))
                                          : 1;
            if (count == 0) throw ScenarioError{where + ".count: 1 to 64 devices"};
            if (count == 1) {
                devices.push_back(std::move(device));
                continue;
            }
            // Several alike, each with files of its own, numbered as their paths: the device at
            // "emulated:2" writes "mouse-received-2.bin".
            for (std::size_t k = 0; k < count; ++k) {
                // Each copy is numbered by its index in the whole list, not within its group: a
                // single device followed by one with count 3 gives the suffixes -1, -2 and -3.
                EmulatedDeviceConfig copy = device;
                const std::size_t at = devices.size();
                Numbered(copy.tracePath, at);
                if (copy.ota) Numbered(copy.ota->receivedImagePath, at);
                // For a replayed device this number is replaced below by the outputs.
                if (copy.replay) Numbered(copy.replay->receivedImagePath, at);
                devices.push_back(std::move(copy));
            }
        }
        // The replayed devices write where the person playing the recording said; several are
        // numbered as their paths.
        const auto replayed = static_cast<std::size_t>(std::count_if(
            devices.begin(), devices.end(), [](const EmulatedDeviceConfig& d) { return d.replay.has_value(); }));
        // A replayed device always takes its paths from outputs, including those set by the copies
        // above. The index is the overall one, so with an emulated device and then two replays,
        // the replays write -1 and -2; a single replayed device writes the paths as given.
        for (std::size_t at = 0; at < devices.size(); ++at) {
            if (!devices[at].replay) continue;
            devices[at].replay->receivedImagePath = outputs.receivedImage;
            devices[at].tracePath = outputs.trace;
            if (replayed > 1) {
                Numbered(devices[at].replay->receivedImagePath, at);
                Numbered(devices[at].tracePath, at);
            }
        }
        return std::make_unique<EmulatedBus>(std::move(devices));
    } catch (const json::exception& e) {
        error = path + ": " + e.what();
    } catch (const ScenarioError& e) {
        error = path + ": " + e.message;
    }
    return nullptr;
}

}  // namespace kivu::emulator
