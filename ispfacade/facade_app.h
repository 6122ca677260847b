// The facade library's start-up and shut-down.
#pragma once

#include <string>

#include "ispfacade/service_delegate.h"

namespace kivu::ispfacade {

inline constexpr const char16_t* kFacadeInterfaceId = u"I_PiPluginFacade@MRW5160HIDISPSDK";
inline constexpr const char16_t* kProgrammerInterface = u"I_PbMRW5160Programer";
inline constexpr const char16_t* kProgrammerName = u"MRW5160Programer";

class CMRW5160HIDISPSDKApp {
public:
    // Reads the host's INI file, loads the plug-in it names and initialises it.
    bool InitInstance();
    // Why InitInstance failed, naming the file it looked at and the system's reason.
    const std::u16string& failure() const { return failure_; }
    // Frees the plug-in module.
    void ExitInstance();

private:
    std::u16string failure_;
};

// The process-wide delegate; it holds the plug-in for the library's life.
C_PluginFacadeDelegate& PluginDelegate();

}  // namespace kivu::ispfacade
