// Holds the plug-in module and the service interface it handed out.
#pragma once

#include <memory>
#include <string>

#include "ispfacade/plugin/programmer_plugin.h"
#include "platform/debug_output.h"
#include "platform/dynamic_module.h"
#include "platform/text.h"

namespace kivu::ispfacade {

template <typename Service>
class T_ServiceDelegate {
public:
    virtual ~T_ServiceDelegate() { UnloadService(); }

    // Loads the module and asks its GetServiceInstance for the interface.
    virtual bool LoadService(const std::u16string& modulePath, const std::u16string& interfaceId) {
        UnloadService();
        lastError_.clear();
        if (modulePath.empty() || interfaceId.empty()) return false;
        std::string why;
        module_ = platform::LoadDynamicModule(modulePath, &why);
        if (!module_) {
            lastError_ = modulePath + u": " + platform::Utf8ToUtf16(why);
            platform::DebugOutput(u"Cannot load " + lastError_);
            return false;
        }
        auto getService = platform::FindFunction<int (*)(const char16_t*, Service**)>(*module_, "GetServiceInstance");
        if (getService == nullptr) {
            // The module stays loaded until UnloadService.
            lastError_ = modulePath + u" has no GetServiceInstance";
            platform::DebugOutput(lastError_);
            return false;
        }
        if (getService(interfaceId.c_str(), &service_) != 0 && service_ != nullptr) return true;
        service_ = nullptr;
        lastError_ = modulePath + u" did not hand out " + interfaceId;
        return false;
    }

    // Why the last LoadService failed, naming the module; empty after a success.
    const std::u16string& lastError() const { return lastError_; }

    // Frees the module without calling into the service.
    virtual void UnloadService() {
        if (!module_) return;
        service_ = nullptr;
        module_.reset();
    }

    virtual Service* GetService() { return service_; }

private:
    std::unique_ptr<platform::DynamicModule> module_;
    Service* service_ = nullptr;
    std::u16string lastError_;
};

class C_PluginFacadeDelegate : public T_ServiceDelegate<I_PiPluginFacade> {};

}  // namespace kivu::ispfacade
