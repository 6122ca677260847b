// Scoped guards for the process-wide slots that tests fill: each puts the slot back as it was
// when the test ends, however it ends.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/hid_bus.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "updater/log/log.h"

namespace kivu::test {

// Installs the bus for the guard's life and clears the slot on destruction, so the bus must
// outlive the guard.
class ScopedHidBus {
public:
    explicit ScopedHidBus(platform::HidBus* bus) { platform::SetHidBus(bus); }
    ~ScopedHidBus() { platform::SetHidBus(nullptr); }
    ScopedHidBus(const ScopedHidBus&) = delete;
    ScopedHidBus& operator=(const ScopedHidBus&) = delete;
};

class ScopedLogTarget {
public:
    explicit ScopedLogTarget(const std::u16string& folder, const std::u16string& name = u"Log") {
        LogTarget.folder = folder;
        LogTarget.name = name;
    }
    // Resets the whole log target to its default value on destruction.
    ~ScopedLogTarget() { LogTarget = {}; }
    ScopedLogTarget(const ScopedLogTarget&) = delete;
    ScopedLogTarget& operator=(const ScopedLogTarget&) = delete;
};

// Records the message boxes instead of showing them.
class ScopedMessageBoxes final : public platform::MessageBoxPresenter {
public:
    ScopedMessageBoxes() { platform::SetMessageBoxPresenter(this); }
    ~ScopedMessageBoxes() override { platform::SetMessageBoxPresenter(nullptr); }
    ScopedMessageBoxes(const ScopedMessageBoxes&) = delete;
    ScopedMessageBoxes& operator=(const ScopedMessageBoxes&) = delete;
    // Only the text is kept, as UTF-8; the title is ignored.
    void ShowOk(std::u16string_view text, std::u16string_view) override {
        shown.push_back(platform::Utf16ToUtf8(text));
    }
    std::vector<std::string> shown;
};

// Records the debugger output.
class ScopedDebugOutput final : public platform::DebugOutputSink {
public:
    ScopedDebugOutput() { platform::SetDebugOutputSink(this); }
    ~ScopedDebugOutput() override { platform::SetDebugOutputSink(nullptr); }
    ScopedDebugOutput(const ScopedDebugOutput&) = delete;
    ScopedDebugOutput& operator=(const ScopedDebugOutput&) = delete;
    void Line(std::u16string_view line) override {
        // The mutex lets Line run on other threads while the test calls lines().
        std::lock_guard lock(mutex_);
        lines_.push_back(platform::Utf16ToUtf8(line));
    }
    // Returns a copy, so the caller holds a snapshot and not the lock.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kivu::test
