/*
 * Keeps, for each refused IP, the moment its period ends, in a map guarded by a mutex. A refusal
 * writes that moment, and a lookup compares it with the clock. Nothing sweeps the map in the
 * background: an expired entry leaves at its next lookup or when a new address finds the table
 * full.
 */
#include "DidadivuHost/pairing/PairingCooldown.h"

#include <algorithm>

#include "DidadivuDiagnostics/AddressLineSummary.h"

namespace DidadivuHost::Pairing {

// A capacity of 0 is raised to 1; with 0, the eviction loop in noteRefusal would go on past an
// empty map.
PairingCooldown::PairingCooldown(std::shared_ptr<Support::Clock> clock, Support::Clock::Duration period,
                                 std::size_t capacity)
    : clock_(std::move(clock)), period_(period), capacity_(std::max<std::size_t>(capacity, 1)) {}

std::string PairingCooldown::hostOf(std::string_view address) {
    // The same IP the host's line summary keys its addresses by.
    return DidadivuDiagnostics::AddressLineSummary::addressOf(address);
}

void PairingCooldown::dropExpiredLocked(Support::Clock::TimePoint now) {
    std::erase_if(until_, [now](const auto& entry) { return entry.second <= now; });
}

void PairingCooldown::noteRefusal(std::string_view remoteAddress) {
    std::string host = hostOf(remoteAddress);
    if (host.empty()) return;
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    // An address already held only has its end moved, so it needs no room and evicts nobody.
    if (until_.size() >= capacity_ && !until_.contains(host)) {
        dropExpiredLocked(now);
        while (until_.size() >= capacity_) {
            const auto soonest = std::min_element(until_.begin(), until_.end(),
                                                  [](const auto& a, const auto& b) { return a.second < b.second; });
            until_.erase(soonest);
        }
    }
    until_[std::move(host)] = now + period_;
}

bool PairingCooldown::isCoolingDown(std::string_view remoteAddress) {
    const std::string host = hostOf(remoteAddress);
    if (host.empty()) return false;
    const auto now = clock_->now();
    std::lock_guard lock(mutex_);
    const auto it = until_.find(host);
    if (it == until_.end()) return false;
    if (it->second > now) return true;
    until_.erase(it);
    return false;
}

std::size_t PairingCooldown::size() const {
    std::lock_guard lock(mutex_);
    return until_.size();
}

}  // namespace DidadivuHost::Pairing
