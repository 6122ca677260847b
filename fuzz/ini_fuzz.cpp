// INI files as the facade library reads them: arbitrary bytes, looked up with fixed names and
// with names taken from the input itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ini_file.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivu::platform;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string module = ProfileStringFromBytes(bytes, u"Plugin", u"Module", u"none");
    if (module.size() > 259) std::abort();
    ProfileStringFromBytes(bytes, u"Plugin", u"Config", u"", 8);
    // A section and key named by the input's first bytes, so that odd names are tried too.
    const std::u16string text = Utf8ToUtf16(bytes.substr(0, 16));
    const std::size_t half = text.size() / 2;
    ProfileStringFromBytes(bytes, text.substr(0, half), text.substr(half), u"", 0);
    return 0;
}
