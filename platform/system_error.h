// For the backends' file functions only: the C runtime's message for an errno value, and the
// one way they hand a failure back.
#pragma once

#include <string>

namespace kivu::platform {

// strerror's text on one line.
std::u16string ErrnoMessage(int code);

// Stores `message` in `error` (when given) and returns false.
bool FailWith(std::u16string* error, std::u16string message);

}  // namespace kivu::platform
