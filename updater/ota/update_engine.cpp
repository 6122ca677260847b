#include "updater/ota/update_engine.h"

#include <chrono>

#include "platform/debug_output.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "platform/text.h"
#include "updater/log/log.h"
#include "updater/ota/firmware_choice.h"
#include "updater/ota/protocol.h"
#include "updater/ota/transfer.h"

namespace kivu::ota {

namespace {
// Set once at start-up, before any engine or thread exists.
std::u16string g_deviceTag;
}  // namespace

void SetEventDeviceTag(std::u16string tag) {
    g_deviceTag = std::move(tag);
    // The process's engine made its events before main: it takes the device's names.
    Engine().UseEvents({});
}

std::u16string EventName(const char16_t* name) {
    std::u16string full = name;
    if (!g_deviceTag.empty()) full += u"#" + g_deviceTag;
    const std::optional<std::string> space = platform::GetEnvironment("KIVU_EVENT_NAMESPACE");
    if (!space || space->empty()) return full;
    return full + (u"@" + platform::Utf8ToUtf16(*space));
}

UpdateEngine::UpdateEngine(EngineOptions options) { UseEvents(options); }

void UpdateEngine::UseEvents(const EngineOptions& options) {
    eventFailure_.clear();
    // Events that cannot be created stay empty: progress and results still reach the dialog.
    const auto make = [this](const std::u16string& name) {
        std::string why;
        std::unique_ptr<platform::NamedEvent> event = platform::CreateNamedEvent(name, &why);
        if (!event) {
            platform::DebugOutput(platform::Utf8ToUtf16(why));
            eventFailure_ += (eventFailure_.empty() ? "" : "; ") + why;
        }
        return event;
    };
    progressEvent_ = make(options.progressEventName);
    finishEvent_ = make(options.finishEventName);
}

UpdateEngine::~UpdateEngine() { StopWorkers(); }

bool UpdateEngine::Connect() {
    platform::GetProgramFolder(exeFolder);
    if (FindAndIdentify(session, interfaces, vendorId, productId, deviceInfoText, deviceInfoNumber) !=
        Identified::kAnswered) {
        return false;
    }
    pacer().Pause(std::chrono::milliseconds(100));
    return true;
}

bool UpdateEngine::LoadImage(const std::u16string& path) {
    ImageSource source;
    // The open-file dialog starts where the firmware files are.
    source.path = ChooseFirmwareFile(commandLine, path, firmwareFolder.empty() ? exeFolder : firmwareFolder);
    firmwarePath = source.path;
    source.chunkSize = session.geometry.chunkSize;
    source.objectSize = session.geometry.objectSize;
    source.reportLength = session.link.selectedReportLength;
    if (!verifiedImagePath.empty() && source.path == verifiedImagePath) source.content = &verifiedImage;
    std::u16string refusal;
    const bool loaded = ota::LoadImage(image, source, &refusal);
    if (!refusal.empty()) WriteLog(refusal);
    // What is about to be sent, so that the log can be matched against the file afterwards.
    if (loaded) {
        WriteLog(u"OTA image " + image.path + u": " + platform::Decimal(image.length) +
                 u" bytes with its trailer, sum16 " + platform::Hex(image.sum16, 4));
    }
    return loaded;
}

void UpdateEngine::ReportProgress(std::int32_t percent) {
    progressPercent.store(percent);
    if (onProgress) onProgress(percent);
    {
        std::lock_guard lock(relayMutex_);
        ++reports_;
    }
    relayWake_.notify_all();
    if (progressEvent_) progressEvent_->Pulse();
}

void UpdateEngine::StopWorkers() {
    {
        std::lock_guard lock(relayMutex_);
        relayStopping_ = true;
    }
    relayWake_.notify_all();
    otaThread_.request_stop();
    if (relayThread_.joinable()) relayThread_.join();
    if (otaThread_.joinable()) otaThread_.join();
}

void UpdateEngine::JoinOtaWorker() {
    if (otaThread_.joinable()) otaThread_.join();
    // The relay may still be on its way with the last percentage: a caller that then sets or
    // reads the progress control must not race it.
    std::unique_lock lock(relayMutex_);
    relayWake_.wait(lock, [&] { return !relaying_ || relayed_ == reports_; });
}

bool UpdateEngine::StartWorkers() {
    // A relay still waiting from a failed run, or a worker still running, ends cooperatively
    // before the new ones start.
    StopWorkers();
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(relayMutex_);
        seen = reports_;
        relayed_ = seen;
        relaying_ = true;
        relayStopping_ = false;
    }
    try {
        relayThread_ = std::jthread([this, seen] { RelayWorker(seen); });
    } catch (const std::system_error&) {
        std::lock_guard lock(relayMutex_);
        relaying_ = false;
        return false;
    }
    try {
        otaThread_ = std::jthread([this](std::stop_token stop) { OtaWorker(stop); });
    } catch (const std::system_error&) {
        // StartWorkers reports only whether the relay started; a worker that could not start
        // says FAIL on the result channel, so that the dialog's poll ends the run instead of
        // waiting for a result that never comes.
        if (resultControl != nullptr) resultControl->SetText(u"FAIL");
    }
    return true;
}

void UpdateEngine::OtaWorker(std::stop_token stop) {
    session.set_stop_token(stop);
    progressPercent.store(0);
    upgradeTag = callerTag;
    const bool passed = TransferImage(*this);
    session.set_stop_token({});
    if (resultControl != nullptr) resultControl->SetText(passed ? u"PASS" : u"FAIL");
    if (finishEvent_) finishEvent_->Pulse();
}

void UpdateEngine::RelayWorker(std::uint64_t seen) {
    std::unique_lock lock(relayMutex_);
    for (;;) {
        relayWake_.wait(lock, [&] { return relayStopping_ || reports_ != seen; });
        if (relayStopping_) break;
        seen = reports_;
        lock.unlock();
        const std::int32_t percent = progressPercent.load();
        if (progressControl != nullptr) progressControl->SetPosition(percent);
        lock.lock();
        relayed_ = seen;
        relayWake_.notify_all();
        if (percent >= 100) break;
        lock.unlock();
        (relayPacer_ != nullptr ? *relayPacer_ : pacer()).Pause(std::chrono::milliseconds(30));
        lock.lock();
    }
    relaying_ = false;
    relayWake_.notify_all();
}

UpdateEngine& Engine() {
    // Allocated once and never freed: its threads and handles end with the process.
    static UpdateEngine* const engine = new UpdateEngine();
    return *engine;
}

namespace {
// Builds the engine (and creates its named events) before main runs.
[[maybe_unused]] const bool g_engineBuilt = (Engine(), true);
}  // namespace

}  // namespace kivu::ota
