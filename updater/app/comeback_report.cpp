#include "updater/app/comeback_report.h"

#include "platform/program_arguments.h"
#include "platform/text.h"

namespace kivu::app {

ComebackReport DescribeComeback(const config::UpdateSettings& settings,
                                const std::optional<ota::DeviceIdentity>& before, const ota::Comeback& comeback,
                                std::chrono::milliseconds wait, bool bootLoaderPresent) {
    const std::string seconds = std::to_string(wait.count() / 1000);
    const auto said = [](const ota::DeviceIdentity& identity) {
        return identity.infoText + " (" + std::to_string(identity.infoNumber) + ")";
    };
    ComebackReport report;
    report.before = before;
    if (comeback.back) report.after = comeback.identity;
    if (!comeback.back && settings.DEVICE == config::kDeviceReceiver && bootLoaderPresent) {
        report.warning = "the receiver did not come back within " + seconds + " s: it is still in its boot loader (" +
                         platform::Utf16ToUtf8(platform::UsbId(settings.VID_BL, settings.PID_BL)) +
                         "), so run the update again to program it";
    } else if (!comeback.back) {
        report.warning = "the device did not come back within " + seconds +
                         " s of its reset: unplug it and plug it in again, then check its firmware with " +
                         platform::CommandName() + " devices --probe";
    } else if (before && *before == comeback.identity) {
        report.warning = "the device came back with the identity it had before the update, " + said(comeback.identity) +
                         ": its new firmware may not have started; unplug it and plug it in again, then check with " +
                         platform::CommandName() + " devices --probe";
    }
    std::string line =
        comeback.back ? "The device came back as " + said(comeback.identity) : "The device did not come back";
    if (before) line += "; before the update it was " + said(*before);
    report.logLine = platform::Utf8ToUtf16(line);
    return report;
}

}  // namespace kivu::app
