#include "updater/isp/programmer_host.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/child_process.h"
#include "platform/dynamic_module.h"
#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/message_window.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/isp/in_process_programmer.h"
#include "updater/isp/programmer_wire.h"

namespace kivu::isp {

namespace {

template <typename Value>
bool Take(Value& value) {
    return platform::ReadFromParent(&value, sizeof value);
}

// The library and the plug-in module as `check` reports them, looked at here, after the
// binding: a module the binding loaded only gains a reference; one that failed is tried again,
// and what its start-up says again was said already.
BindingDetails Details(const std::u16string& programFolder) {
    platform::CollectedMessageBoxes again;
    BindingDetails details;
    std::unique_ptr<platform::DynamicModule> library =
        platform::LoadDynamicModule(programFolder + LibraryRelativePath(), &details.libraryReason);
    details.libraryLoaded = library != nullptr;
    for (std::size_t i = 0; library && i < std::size(kFacadeExports); ++i) {
        if (library->FindSymbol(kFacadeExports[i]) != nullptr) details.exports |= static_cast<std::uint8_t>(1u << i);
    }
    const std::u16string module =
        platform::ReadProfileString(u"Plugin", u"Module", u"", platform::HostIniPath(programFolder));
    std::unique_ptr<platform::DynamicModule> plugin;
    if (!module.empty())
        plugin = platform::LoadDynamicModule(platform::ResolveAgainst(programFolder, module), &details.moduleReason);
    details.moduleLoaded = plugin != nullptr;
    details.moduleEmulated = plugin && plugin->FindSymbol(kEmulatedProgrammerExport) != nullptr;
    // Loaded as the binding keeps them: the plug-in may have started threads of its own.
    platform::KeepLoadedUntilExit(std::move(plugin));
    platform::KeepLoadedUntilExit(std::move(library));
    return details;
}

std::string BoundFrame(bool bound, const std::vector<std::string>& texts, const BindingDetails& details) {
    std::string frame(1, wire::kBound);
    wire::Put<std::uint8_t>(frame, bound ? 1 : 0);
    const std::size_t count = std::min<std::size_t>(texts.size(), wire::kMaxMessages);
    wire::Put(frame, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) wire::PutText(frame, texts[i]);
    wire::Put<std::uint8_t>(frame, details.libraryLoaded ? 1 : 0);
    wire::Put(frame, details.exports);
    wire::PutText(frame, details.libraryReason);
    wire::Put<std::uint8_t>(frame, details.moduleLoaded ? 1 : 0);
    wire::Put<std::uint8_t>(frame, details.moduleEmulated ? 1 : 0);
    wire::PutText(frame, details.moduleReason);
    wire::Put(frame, details.libraryMessages);
    return frame;
}

// Later boxes (the plug-in's, during a call) go to the updater as they come.
class ForwardedMessages final : public platform::MessageBoxPresenter {
public:
    explicit ForwardedMessages(std::function<bool(const std::string&)> send) : send_(std::move(send)) {
        platform::SetMessageBoxPresenter(this);
    }
    ~ForwardedMessages() override { platform::SetMessageBoxPresenter(nullptr); }
    void ShowOk(std::u16string_view text, std::u16string_view caption) override {
        std::string frame(1, wire::kMessageBox);
        wire::PutText(frame, platform::Utf16ToUtf8(text));
        wire::PutText(frame, platform::Utf16ToUtf8(caption));
        send_(frame);
    }

private:
    std::function<bool(const std::string&)> send_;
};

}  // namespace

// The host's whole life in order (the channel, the binding, the loop of calls, the end): long,
// as the calls share the one output and its lock, which are its locals.
int RunProgrammerHost(const std::u16string& programFolder) {
    if (!platform::BecomeHelperProcess()) {
        std::fputs("Kivu Updata: the programmer host is for the updater's own use\n", stderr);
        return 1;
    }
    // Results and the plug-in's messages (from any of its threads) share the one output.
    std::mutex outputMutex;
    const auto send = [&outputMutex](const std::string& frame) {
        std::lock_guard lock(outputMutex);
        return platform::WriteToParent(frame.data(), frame.size());
    };
    platform::MessageWindow relay([&send](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        std::string frame(1, wire::kMessage);
        wire::Put(frame, message);
        wire::Put(frame, static_cast<std::uint64_t>(wParam));
        wire::Put(frame, static_cast<std::int64_t>(lParam));
        send(frame);
        return std::intptr_t{0};
    });

    // The library in this process: this process is the updater's programmer.
    InProcessProgrammer programmer;
    {
        // The binding's messages go to the updater, which shows them as it would have.
        platform::CollectedMessageBoxes messages;
        // The binding's own boxes wait until the library's have been counted.
        std::vector<std::u16string> kept;
        programmer.Bind(programFolder, static_cast<KivuWindowHandle>(relay.handle()),
                        [&kept](const std::u16string& message) { kept.push_back(message); }, {});
        const std::size_t libraryMessages = messages.texts.size();
        for (const std::u16string& message : kept) platform::ShowMessageBox(message);
        const std::vector<std::string> texts = std::move(messages.texts);
        BindingDetails details = Details(programFolder);
        details.libraryMessages =
            static_cast<std::uint32_t>(std::min<std::size_t>(libraryMessages, wire::kMaxMessages));
        if (!send(BoundFrame(programmer.bound(), texts, details))) return 1;
    }
    if (!programmer.bound()) return 0;  // the updater asks nothing of a library it could not bind
    const EntryPoints& library = programmer.entries();
    ForwardedMessages forwarded(send);

    for (char request = 0; Take(request);) {
        std::int32_t result = 0;
        if (request == wire::kOpenDevice) {
            std::int32_t vid = 0, pid = 0;
            if (!Take(vid) || !Take(pid)) return 1;
            result = library.openDevice(vid, pid);
        } else if (request == wire::kProgram) {
            std::uint32_t address = 0, count = 0;
            if (!Take(address) || !Take(count)) return 1;
            // The updater never sends more; a larger count is not the updater speaking.
            if (count > kMaxMcuImageSize) return 1;
            std::string image(count, '\0');
            if (!platform::ReadFromParent(image.data(), image.size())) return 1;
            result = library.program(address, reinterpret_cast<const std::uint8_t*>(image.data()), count);
        } else {
            return 1;  // not a request of this program's: the updater is not at the other end
        }
        std::string frame(1, wire::kResult);
        wire::Put(frame, result);
        if (!send(frame)) return 1;
    }
    return 0;  // the updater closed the channel
}

}  // namespace kivu::isp
