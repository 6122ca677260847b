#include <string_view>

namespace kivu::platform {

// Linux has no debugger channel of its own: KIVU_DEBUG_OUTPUT=1 sends the lines to standard
// error instead.
void SystemDebugOutput(std::u16string_view) {}

}  // namespace kivu::platform
