/*
 * Wraps the C environment: lookups return owned copies, and SetEnvironment overwrites any existing
 * value.
 */
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"

namespace kivu::platform {

std::optional<std::string> GetEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Only the exact string "1" counts as set, so "true" or "01" read as false.
bool EnvironmentFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void SetEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

}  // namespace kivu::platform
