// The one shape in which the platform layer hands back why something failed: UTF-8 text, set
// through an optional `std::string* error`, holding the operation, its subject and the system's
// own message ("open /dev/hidraw3: Permission denied"). Callers log or print it as it stands.
#pragma once

#include <string>
#include <string_view>

namespace kivu::platform {

// The C runtime's message for an errno value, on one line.
std::string ErrnoMessage(int code);

// "operation subject: message".
std::string Failure(std::string_view operation, std::string_view subject, std::string_view message);

// Stores `message` in `error` (when given) and returns false.
bool FailWith(std::string* error, std::string message);

}  // namespace kivu::platform
