/*
 * Keeps the window timers in a map by id and fires one timer per call against the host's clock,
 * the earliest due first. The hidden controls it hands out are the host's in-memory channels.
 */
#include "updater/app/host_core.h"

namespace kivu::app {

HiddenControls HostCore::CreateHiddenControls(const config::Rect&) {
    return {&progressBar_, &outcomeDisplay_, &resultControl_};
}

std::optional<std::chrono::milliseconds> HostCore::NextDue() const {
    std::optional<std::chrono::milliseconds> earliest;
    for (const auto& [id, timer] : timers_) {
        if (!earliest || timer.due < *earliest) earliest = timer.due;
    }
    return earliest;
}

bool HostCore::FireDueTimer(std::chrono::milliseconds now) { return FireTimer(now, false); }

bool HostCore::FireEarliestTimer(std::chrono::milliseconds now) { return FireTimer(now, true); }

bool HostCore::FireTimer(std::chrono::milliseconds now, bool early) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if ((early || it->second.due <= now) && (next == timers_.end() || it->second.due < next->second.due)) next = it;
    }
    if (next == timers_.end()) return false;
    // A wake restarts the period from now. A due timer advances by one period and, if still
    // behind, restarts from now: for example, period 100, due 200 and now 450 give 300, then 550.
    next->second.due = early ? now : next->second.due + next->second.period;
    if (next->second.due <= now) next->second.due = now + next->second.period;
    const int id = next->first;  // OnTimer may kill this very timer
    if (dialog_ != nullptr) dialog_->OnTimer(id);
    return true;
}

}  // namespace kivu::app
