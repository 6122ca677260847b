#include "ispfacade/facade_app.h"

#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::ispfacade {

C_PluginFacadeDelegate& PluginDelegate() {
    static C_PluginFacadeDelegate delegate;
    return delegate;
}

bool CMRW5160HIDISPSDKApp::InitInstance() {
    const std::optional<std::u16string> host = platform::ExecutablePath();
    std::u16string folder;
    if (host) {
        const std::size_t slash = host->rfind(platform::kPathSeparator);
        if (slash != std::u16string::npos) folder = host->substr(0, slash + 1);
    }
    const std::u16string iniPath = platform::HostIniPath(folder);
    const std::u16string module = platform::ReadProfileString(u"Plugin", u"Module", u"", iniPath);
    if (module.empty()) return false;
    const std::u16string config = platform::ReadProfileString(u"Plugin", u"Config", u"", iniPath);
    if (config.empty()) return false;
    PluginDelegate().LoadService(platform::ResolveAgainst(folder, module), kFacadeInterfaceId);
    I_PiPluginFacade* facade = PluginDelegate().GetService();
    if (facade == nullptr) return false;
    return facade->Initialize(platform::ResolveAgainst(folder, config).c_str());
}

void CMRW5160HIDISPSDKApp::ExitInstance() { PluginDelegate().UnloadService(); }

}  // namespace kivu::ispfacade
