#include "updater/isp/programmer.h"

#include <utility>

#include "platform/os.h"
#include "updater/isp/hosted_programmer.h"
#include "updater/isp/in_process_programmer.h"

namespace kivu::isp {

std::u16string LibraryRelativePath() {
    return std::u16string(u"Bin") + platform::kPathSeparator + u"MRW5160HIDISPSDK" + platform::kModuleSuffix;
}

std::u16string LoadFailure() {
    return u"Failed to load MRW5160HIDISPSDK" + std::u16string(platform::kModuleSuffix) + u".";
}

std::unique_ptr<Programmer> ChooseProgrammer(std::optional<ProgrammerHostCommand> host) {
    if (host) return std::make_unique<HostedProgrammer>(std::move(*host));
    return std::make_unique<InProcessProgrammer>();
}

}  // namespace kivu::isp
