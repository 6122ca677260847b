// The process-wide object of the OTA update: the identifiers, the HID list, the protocol
// session, the firmware image, the dialog's two channels, the named events and the two worker
// threads.
//
// Threads: the dialog's thread sets the fields, runs Connect and LoadImage, and starts the
// workers; the OTA worker then owns the session and the image until it ends, and the relay
// reads only progressPercent and the progress channel. Every plain field is therefore set
// before StartWorkers and read again only after the workers of that run have been joined
// (StartWorkers and StopWorkers join the previous ones first); progressPercent and
// contentPause are the values shared while a worker runs, and they are atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/named_event.h"
#include "platform/pacer.h"
#include "updater/hid/hid_device.h"
#include "updater/ota/channels.h"
#include "updater/ota/firmware_image.h"
#include "updater/ota/session.h"

namespace kivu::ota {

inline constexpr const char16_t* kProgressEventName = u"Global\\EVENT_UPDATA_PROGRESS";
inline constexpr const char16_t* kFinishEventName = u"Global\\EVENT_UPDATA_FINISH";
inline constexpr std::int32_t kTransportHid = 1;

// The event's name in this process: the fixed name, or with KIVU_EVENT_NAMESPACE=<tag> set,
// the name followed by "@<tag>", so that tests (and updaters run side by side for different
// devices) have events of their own instead of the machine-wide ones.
std::u16string EventName(const char16_t* name);
// From now on EventName gives "<name>#<tag>" (before any "@<tag>" of the namespace), and the
// process's engine pulses such events: those of a station's run for one device, which
// followers of that device wait for.
void SetEventDeviceTag(std::u16string tag);

struct EngineOptions {
    std::u16string progressEventName = EventName(kProgressEventName);
    std::u16string finishEventName = EventName(kFinishEventName);
};

class UpdateEngine {
public:
    explicit UpdateEngine(EngineOptions options = {});
    // Test engines end their workers cooperatively; the process's engine is never destroyed.
    ~UpdateEngine();
    // Pulses the events of these names from now on (a station's run for one device has its own);
    // before the first run only.
    void UseEvents(const EngineOptions& options);
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // Why the progress or finish event could not be made (other processes then cannot follow a
    // run), or empty.
    const std::string& eventFailure() const { return eventFailure_; }
    // Records the executable's folder, finds the device and runs the handshake
    // (ota::FindAndIdentify, as a probe does); keeps the device's info and pauses 100 ms on success.
    bool Connect();
    // Chooses the firmware file (see firmware_choice.h) and loads it for the device's
    // geometry; a refusal is written to the log.
    bool LoadImage(const std::u16string& path);
    // Starts the progress relay and then the OTA worker, after ending earlier ones.
    bool StartWorkers();
    // Stores the percentage and announces it to the relay and to other processes.
    void ReportProgress(std::int32_t percent);

    // Asks running workers to end, and waits for them.
    void StopWorkers();
    // Waits for the OTA worker of the last StartWorkers to end and for the relay to pass on what
    // it reported (for tests and headless runs).
    void JoinOtaWorker();
    platform::Pacer& pacer() const { return session.pacer(); }
    void set_pacer(platform::Pacer* pacer) { session.set_pacer(pacer); }
    // The relay's pauses only space the progress control's updates, beside the transfer rather
    // than on its way; the route benchmark paces them apart. Null: the engine's pacer.
    void set_relay_pacer(platform::Pacer* pacer) { relayPacer_ = pacer; }

    // The record's fields.
    hid::HidInterfaceList interfaces;
    Session session;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::u16string exeFolder;
    std::u16string firmwareFolder;  // the settings' folder, where a file is chosen; exeFolder when empty
    FirmwareImage image;
    std::string upgradeTag = "-TEST";
    ProgressChannel* progressControl = nullptr;
    ResultChannel* resultControl = nullptr;
    std::u16string firmwarePath;  // the file the last LoadImage chose (empty: none)
    // The checked bytes of the release's OTA image at this path: LoadImage sends them, not the
    // file read again (when it chooses that file). Empty path: none.
    std::u16string verifiedImagePath;
    std::string verifiedImage;
    std::string deviceInfoText;
    std::string callerTag;
    std::uint16_t deviceInfoNumber = 0;

    std::atomic<std::int32_t> progressPercent{0};
    std::int32_t transportKind = 0;
    std::atomic<std::int32_t> contentPause{10};  // milliseconds
    std::u16string commandLine;                  // the program's arguments, for "-BIN"
    // Called on the OTA worker with every percentage, before the relay and the events hear of it.
    std::function<void(std::int32_t)> onProgress;

private:
    void OtaWorker(std::stop_token stop);
    void RelayWorker(std::uint64_t seen);

    platform::Pacer* relayPacer_ = nullptr;  // set between runs, read by the relay
    std::string eventFailure_;
    std::unique_ptr<platform::NamedEvent> progressEvent_;
    std::unique_ptr<platform::NamedEvent> finishEvent_;
    // The relay's own wake-up: a count of reports that cannot be missed, unlike a pulse, and a
    // flag for its stop. Not a stop_token's wait: with mingw-w64's libstdc++ 12, a stop that ran
    // the wait's callback while the relay woke could leave the relay waiting for that callback
    // for ever (seen under Wine after a FAIL, where only the stop ends the relay).
    std::mutex relayMutex_;
    std::condition_variable relayWake_;
    std::uint64_t reports_ = 0;
    std::uint64_t relayed_ = 0;  // the reports the progress control has been given
    bool relaying_ = false;
    bool relayStopping_ = false;
    // Last, so that they are joined before anything they use is destroyed.
    std::jthread otaThread_;
    std::jthread relayThread_;
};

// The process's engine, built before main runs and never torn down.
UpdateEngine& Engine();

}  // namespace kivu::ota
