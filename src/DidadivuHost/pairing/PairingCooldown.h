#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Support/Clock.h"

namespace DidadivuHost::Pairing {

// Addresses that may not ask the user again for a while. After a request
// from an address was answered as blocked, or was put before the user and
// ended without an approval (rejected, timed out, closed, replaced), further
// requests from the same address (its IP, whatever the port) are refused
// without asking until the period has passed. A refusal made without asking
// does not lengthen the period. The table is bounded: expired entries go
// first, then the ones closest to their end.
class PairingCooldown {
public:
    static constexpr std::chrono::seconds defaultPeriod{30};
    static constexpr std::size_t defaultCapacity = 256;

    explicit PairingCooldown(std::shared_ptr<Support::Clock> clock, Support::Clock::Duration period = defaultPeriod,
                             std::size_t capacity = defaultCapacity);

    // A request from `remoteAddress` ("192.0.2.5:50123", "[2001:db8::1]:50123")
    // was refused by the user, the time-out or the blocked list, or ended
    // with its connection while the user was asked. Nothing for an empty
    // address.
    void noteRefusal(std::string_view remoteAddress);
    // Whether a request from `remoteAddress` is to be refused without asking.
    bool isCoolingDown(std::string_view remoteAddress);
    // Addresses held now (expired ones may still be among them).
    std::size_t size() const;

    // The IP of an address text: "192.0.2.5:50123" gives "192.0.2.5",
    // "[2001:db8::1]:50123" gives "2001:db8::1"; a text without a port is
    // its own IP.
    static std::string hostOf(std::string_view remoteAddress);

private:
    void dropExpiredLocked(Support::Clock::TimePoint now);

    const std::shared_ptr<Support::Clock> clock_;
    const Support::Clock::Duration period_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::map<std::string, Support::Clock::TimePoint> until_;  // IP -> end of its period
};

}  // namespace DidadivuHost::Pairing
