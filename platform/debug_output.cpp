#include "platform/debug_output.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/environment.h"
#include "platform/text.h"

namespace kivu::platform {

// The backend's own channel (OutputDebugStringW on Windows; none on Linux).
void SystemDebugOutput(std::u16string_view line);

namespace {
std::atomic<DebugOutputSink*> g_sink{nullptr};
}  // namespace

void SetDebugOutputSink(DebugOutputSink* sink) { g_sink.store(sink); }

void DebugOutput(std::u16string_view line) {
    if (DebugOutputSink* sink = g_sink.load()) return sink->Line(line);
    SystemDebugOutput(line);
    static const bool enabled = EnvironmentFlag("KIVU_DEBUG_OUTPUT");
    if (!enabled) return;
    static std::mutex mutex;
    std::string text = Utf16ToUtf8(line);
    // Lines end in a line feed; a caller's own line feed is not doubled.
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    // Windows' C library buffers standard error when it is a file or a pipe: a watcher (a test,
    // a benchmark) must see each line when it happens.
    std::fflush(stderr);
}

}  // namespace kivu::platform
