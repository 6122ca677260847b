/*
 * Builds the failure text the platform layer returns: one-line errno messages, "operation subject:
 * message", and storage through an optional pointer.
 */
#include "platform/system_error.h"

#include <cstring>

namespace kivu::platform {

std::string ErrnoMessage(int code) {
    std::string message = std::strerror(code);
    const std::size_t cut = message.find_first_of("\r\n");
    if (cut != std::string::npos) message.resize(cut);
    return message;
}

std::string Failure(std::string_view operation, std::string_view subject, std::string_view message) {
    std::string text(operation);
    // With an empty subject the text is "operation: message", with no double space.
    if (!subject.empty()) text.append(" ").append(subject);
    return text.append(": ").append(message);
}

bool FailWith(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

}  // namespace kivu::platform
