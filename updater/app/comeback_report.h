// What a run says once the device is back from the reset that starts its new firmware: who it
// was and is, the log's line, and a warning when it did not come back as it should. The PASS
// stays the device's own verdict (it accepted and checked the image); this is said beside it.
#pragma once

#include <optional>
#include <string>

#include "updater/config/settings.h"
#include "updater/ota/comeback.h"

namespace kivu::app {

struct ComebackReport {
    std::optional<ota::DeviceIdentity> before, after;
    std::string warning;  // empty when the device came back with another identity
    std::u16string logLine;
};

// `bootLoaderPresent`: the receiver's boot-loader identity is on the bus now.
ComebackReport DescribeComeback(const config::UpdateSettings& settings,
                                const std::optional<ota::DeviceIdentity>& before, const ota::Comeback& comeback,
                                std::chrono::milliseconds wait, bool bootLoaderPresent);

}  // namespace kivu::app
