// Debugger output: lines for a developer watching the program, never for the user.
// They go to the system's debugger channel where it has one (Windows), and to standard error
// when KIVU_DEBUG_OUTPUT=1 is set.
#pragma once

#include <string_view>

namespace kivu::platform {

void DebugOutput(std::u16string_view line);

// Where debugger output goes instead, for tests; not owned; nullptr goes back to the default.
class DebugOutputSink {
public:
    virtual ~DebugOutputSink() = default;
    virtual void Line(std::u16string_view line) = 0;
};
void SetDebugOutputSink(DebugOutputSink* sink);

}  // namespace kivu::platform
