/*
 * Loads and starts the plug-in that the facade forwards to. InitInstance finds the host program's
 * folder, reads the plug-in module and configuration names from the host's INI file, loads the
 * module through the process-wide delegate and initialises its facade with the configuration path.
 * Each failure is kept in failure_ for the start-up message. ExitInstance unloads the same module.
 */
#include "ispfacade/facade_app.h"

#include "platform/ini_file.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu::ispfacade {

C_PluginFacadeDelegate& PluginDelegate() {
    // Made on first call and kept for the process, so the exports find the loaded service here on
    // every call.
    static C_PluginFacadeDelegate delegate;
    return delegate;
}

bool CMRW5160HIDISPSDKApp::InitInstance() {
    const std::optional<std::u16string> host = platform::ExecutablePath();
    std::u16string folder;
    if (host) {
        const std::size_t slash = host->rfind(platform::kPathSeparator);
        // The folder keeps its trailing separator; with no path or no separator it stays empty.
        if (slash != std::u16string::npos) folder = host->substr(0, slash + 1);
    }
    const std::u16string iniPath = platform::HostIniPath(folder);
    const auto fail = [this](std::u16string why) {
        failure_ = std::move(why);
        return false;
    };
    const std::u16string module = platform::ReadProfileString(u"Plugin", u"Module", u"", iniPath);
    if (module.empty()) return fail(iniPath + u" names no [Plugin] Module");
    const std::u16string config = platform::ReadProfileString(u"Plugin", u"Config", u"", iniPath);
    if (config.empty()) return fail(iniPath + u" names no [Plugin] Config");
    const std::u16string modulePath = platform::ResolveAgainst(folder, module);
    PluginDelegate().LoadService(modulePath, kFacadeInterfaceId);
    I_PiPluginFacade* facade = PluginDelegate().GetService();
    // The delegate's reason already names the module.
    if (facade == nullptr) return fail(PluginDelegate().lastError());
    const std::u16string configPath = platform::ResolveAgainst(folder, config);
    if (facade->Initialize(configPath.c_str())) return true;
    return fail(modulePath + u" did not start with " + configPath);
}

void CMRW5160HIDISPSDKApp::ExitInstance() { PluginDelegate().UnloadService(); }

}  // namespace kivu::ispfacade
