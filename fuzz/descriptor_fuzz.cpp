// HID report descriptors as a hostile device (or a kernel that passes its bytes on) may give
// them: the parser must stay within its bounds and report lengths it can justify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivu::platform;
    const std::vector<HidCollection> collections = ParseReportDescriptor({data, size});
    if (collections.size() > kMaxHidCollections) std::abort();
    for (const HidCollection& collection : collections) {
        std::size_t records = 0;
        for (int kind = 0; kind < 3; ++kind)
            records += collection.buttonCaps[kind].size() + collection.valueCaps[kind].size();
        if (records > kMaxHidCapsPerCollection) std::abort();
        if (collection.caps.numberFeatureValueCaps != collection.valueCaps[2].size()) std::abort();
    }
    return 0;
}
