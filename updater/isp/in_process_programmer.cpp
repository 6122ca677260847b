/*
 * Loads the facade library into this process and calls its entries directly. Bind loads it from
 * the program folder and resolves SetMainWnd, OpenDevice and Program in that order; OpenDevice and
 * Program then call the stored entries with no time limit. Inspect loads the configured plug-in
 * and the library only to report what loaded and which exports exist.
 */
#include "updater/isp/in_process_programmer.h"

#include <iterator>
#include <string>
#include <utility>

#include "platform/debug_output.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::isp {

// The library is never unloaded here; it is handed on to stay loaded until the process exits, as
// Inspect does with its modules.
InProcessProgrammer::~InProcessProgrammer() { platform::KeepLoadedUntilExit(std::move(library_)); }

Programmer::BindEnd InProcessProgrammer::Bind(const std::u16string& programFolder, KivuWindowHandle window,
                                              const Say& say, std::stop_token) {
    // Each failure after loading says its message and drops both the library and all entries, so
    // no entry outlives its module.
    auto fail = [this, &say](const std::u16string& message) {
        say(message);
        library_.reset();
        entries_ = {};
        return BindEnd::kFinished;
    };
    const std::u16string path = programFolder + LibraryRelativePath();
    std::string why;
    library_ = platform::LoadDynamicModule(path, &why);
    if (!library_) {
        // The system's reason (a missing dependency, a wrong architecture) is for developers.
        platform::DebugOutput(u"Cannot load " + path + u": " + platform::Utf8ToUtf16(why));
        // The message names the file actually looked for.
        say(LoadFailure());
        return BindEnd::kFinished;
    }
    entries_.setMainWnd = platform::FindFunction<SetMainWndFunction>(*library_, kSetMainWndExport);
    if (entries_.setMainWnd == nullptr) return fail(u"Failed to get SetMainWnd address.");
    // SetMainWnd is called before OpenDevice and Program are looked up, so a library lacking them
    // has already been given the window.
    entries_.setMainWnd(window);
    entries_.openDevice = platform::FindFunction<OpenDeviceFunction>(*library_, kOpenDeviceExport);
    if (entries_.openDevice == nullptr) return fail(u"Failed to get OpenDevice address.");
    entries_.program = platform::FindFunction<ProgramFunction>(*library_, kProgramExport);
    if (entries_.program == nullptr) return fail(u"Failed to get Program address.");
    return BindEnd::kFinished;
}

std::optional<std::int32_t> InProcessProgrammer::OpenDevice(std::int32_t vendorId, std::int32_t productId) {
    return entries_.openDevice(vendorId, productId);
}

std::optional<std::int32_t> InProcessProgrammer::Program(std::uint32_t loadAddress, const std::uint8_t* image,
                                                         std::uint32_t count) {
    return entries_.program(loadAddress, image, count);
}

Inspection InProcessProgrammer::Inspect(const std::u16string& programFolder) {
    Inspection found;
    BindingDetails& details = found.details.emplace();
    const std::u16string module =
        platform::ReadProfileString(u"Plugin", u"Module", u"", platform::HostIniPath(programFolder));
    std::unique_ptr<platform::DynamicModule> plugin;
    if (!module.empty()) {
        plugin = platform::LoadDynamicModule(platform::ResolveAgainst(programFolder, module), &details.moduleReason);
    }
    details.moduleLoaded = plugin != nullptr;
    details.moduleEmulated = plugin && plugin->FindSymbol(kEmulatedProgrammerExport) != nullptr;
    std::unique_ptr<platform::DynamicModule> library;
    {
        // What the library would show the user, collected instead of shown.
        platform::CollectedMessageBoxes boxes;
        library = platform::LoadDynamicModule(programFolder + LibraryRelativePath(), &details.libraryReason);
        // Boxes the library shows while loading are collected only until boxes goes out of scope
        // at the closing brace.
        found.libraryMessages = std::move(boxes.texts);
    }
    details.libraryLoaded = library != nullptr;
    for (std::size_t i = 0; library && i < std::size(kFacadeExports); ++i) {
        // Bit i of exports marks kFacadeExports[i]: finding only the first and third gives 0b101,
        // that is 5.
        if (library->FindSymbol(kFacadeExports[i]) != nullptr) details.exports |= static_cast<std::uint8_t>(1u << i);
    }
    // Both stay loaded until the process ends, as in the updater: the plug-in may have started
    // threads of its own.
    platform::KeepLoadedUntilExit(std::move(plugin));
    platform::KeepLoadedUntilExit(std::move(library));
    return found;
}

}  // namespace kivu::isp
