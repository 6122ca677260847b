/*
 * Chooses the user-facing reason for a failed run or a refused start from what the dialog and the
 * engine recorded. FailureInWords looks at the session and the receiver's stage.
 * StartFailureInWords matches the refusal's exact log text and adds what the settings, the HID
 * link and the firmware path show. An empty result makes ShowOutcome fall back to "the update
 * failed: " with the log's last line.
 */
#include "updater/app/failure_words.h"

#include "platform/path.h"
#include "platform/program_arguments.h"
#include "platform/text.h"
#include "updater/config/firmware_folder.h"
#include "updater/ota/firmware_choice.h"

namespace kivu::app {

std::u16string FailureInWords(const CCustomMainDlg& dialog, const ota::UpdateEngine& engine) {
    // An unplugged device is checked first, ahead of the receiver's stage.
    if (engine.session.deviceGone()) return u"the device was unplugged during the update: plug it in and run again";
    if (dialog.settings.DEVICE == config::kDeviceReceiver && dialog.receiverStage() == kMcuStage) {
        // Its radio stage, if it ran, is done; the MCU is what a second run programs.
        return u"the receiver's USB chip was not programmed and the receiver waits in its boot loader: run again to "
               u"program it";
    }
    return {};
}

std::u16string StartFailureInWords(const CCustomMainDlg& dialog, const ota::UpdateEngine& engine) {
    const std::u16string& why = dialog.startFailure();
    const config::UpdateSettings& settings = dialog.settings;
    const hid::HidLink& link = engine.session.link;
    const std::u16string settingsFile = dialog.firmwareFolder + u"UpdataSetting.xml";
    // The exact string comparisons tie these branches to the lines that FindRoute and
    // OnStartClicked refuse with; any other refusal text gets the empty result.
    if (why == u"Cannot Find Device!" && !link.path.empty() && !link.readWrite && !link.reportsPossible) {
        // Found, but not writable (a hidraw node without the udev rule): the log's words alone
        // would send the user looking for a cable.
        return u"this user may not write to the device: install the udev rule (" +
               platform::Utf8ToUtf16(platform::CommandName()) + u" udev-rule) or run as a user who may (the device " +
               platform::UsbId(settings.VID, settings.PID) +
               u" is there, but this user may not write to its HID node " + link.path + u")";
    }
    if (why == u"Cannot Find Device!") {
        std::u16string words = u"the device is not connected: plug it in and run again (looked for " +
                               platform::UsbId(settings.VID, settings.PID);
        // The boot loader is named only when the settings give at least one of its ids.
        if (settings.VID_BL != 0 || settings.PID_BL != 0)
            words += u" and the boot loader " + platform::UsbId(settings.VID_BL, settings.PID_BL);
        return words + u")";
    }
    if (why == u"Cannot Open Kivu Bin File!") {
        if (!dialog.settingsRead) {
            return u"the settings file " + settingsFile + u" cannot be used: " + dialog.settingsStatus;
        }
        // A firmware path given on the command line replaces BINFILE, so an empty BINFILE is
        // reported only when no such path was given.
        if (settings.BINFILE.empty() && ota::BinArgument(engine.commandLine).empty()) {
            return u"the settings name no firmware file (BINFILE is empty in " + settingsFile + u")";
        }
        const std::u16string& file = engine.firmwarePath;
        if (file.empty()) return u"no firmware file was chosen";
        if (!platform::FileExists(file)) {
            // The folder hint explains only a name taken from the settings; a path from the
            // command line gets no hint.
            const std::u16string hint =
                ota::BinArgument(engine.commandLine).empty()
                    ? config::WhyNotThere(dialog.firmwareFolder, platform::Utf8ToUtf16(settings.BINFILE))
                    : std::u16string();
            return u"the firmware file " + file + u" is not there" + (hint.empty() ? u"" : u": " + hint);
        }
        // The file exists, so its contents were refused; ReleaseIsSound wrote the reason to the
        // log.
        return u"the firmware file " + file + u" cannot be sent (the log says why)";
    }
    return {};
}

}  // namespace kivu::app
