/*
 * Gives a fresh connection a short protected time and makes addresses pay for graces they waste.
 * begin() records the one served connection, speak() and use() mark its progress, and end(), a
 * successor or the passing of time closes its grace through settle(). There is no timer: a grace
 * that ran out is settled by a later call, dated back to the moment it passed. The bars, history
 * and pressure marks left by settle() decide which kind a later begin() gives.
 */
#include "DidadivuHost/session/ConnectionGrace.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "DidadivuHost/pairing/PairingCooldown.h"

namespace DidadivuHost::Session {

using TimePoint = Support::Clock::TimePoint;

ConnectionGrace::ConnectionGrace(std::shared_ptr<Support::Clock> clock) : ConnectionGrace(std::move(clock), Timing{}) {}

ConnectionGrace::ConnectionGrace(std::shared_ptr<Support::Clock> clock, Timing timing)
    : clock_(std::move(clock)), timing_(timing) {}

// An IPv4 key is the host text itself. An IPv6 key is the first 8 of the 16 address bytes in hex,
// so different spellings and hosts of one /64 share a record: 2001:db8:0:1::5 gives
// v6:20010db800000001.
std::string ConnectionGrace::addressKey(std::string_view remoteAddress) {
    const std::string host = Pairing::PairingCooldown::hostOf(remoteAddress);
    if (host.empty()) return {};
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) return host;
    if (::inet_pton(AF_INET6, host.c_str(), bytes) != 1) return {};
    // One IPv6 subscriber holds a whole /64: it counts as one address.
    std::string key = "v6:";
    char hex[3];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        key += hex;
    }
    return key;
}

ConnectionGrace::Kind ConnectionGrace::begin(std::uint64_t generation, const std::optional<std::string>& address) {
    const TimePoint now = clock_->now();
    // A grace of the one served before that has passed already counts first.
    settleIfPassed(now);
    const std::string key = address ? addressKey(*address) : std::string();
    Kind kind = Kind::none;
    bool hadHistory = false;
    if (!key.empty() && !barredLocked(key, now)) {
        // History is read before settle(now) below, which may clear it on this same record when a
        // device reconnects after an unused grace.
        const auto found = addresses_.find(key);
        hadHistory = found != addresses_.end() && found->second.history;
        kind = hadHistory || !underPressureAt(now) ? Kind::own : Kind::fromWord;
    }
    if (!key.empty()) addressRecord(key, now);
    // The one served before ends now: the same device reconnecting got its
    // grace above, before an unused grace of its previous connection bars
    // the address.
    settle(now);
    served_ = Served{generation, key, kind, now, hadHistory, false, false, false};
    return kind;
}

// The record starts out settled, so this connection can neither bar an address nor add to the
// pressure, and use() does nothing for it.
void ConnectionGrace::beginWithoutGrace(std::uint64_t generation) {
    const TimePoint now = clock_->now();
    settleIfPassed(now);
    settle(now);
    served_ = Served{generation, {}, Kind::none, now, false, false, false, true};
}

void ConnectionGrace::speak(std::uint64_t generation) {
    if (served_ && served_->generation == generation) served_->spoke = true;
}

// At or after start + grace the call comes too late: settleIfPassed() has set the settled flag. In
// time, even a connection from a barred address earns history, though the bar itself runs on.
void ConnectionGrace::use(std::uint64_t generation) {
    const TimePoint now = clock_->now();
    settleIfPassed(now);
    if (!served_ || served_->generation != generation || served_->settled) return;
    served_->used = true;
    served_->settled = true;
    if (!served_->key.empty()) addressRecord(served_->key, now).history = true;
}

void ConnectionGrace::end(std::uint64_t generation) {
    if (!served_ || served_->generation != generation) return;
    const TimePoint now = clock_->now();
    // The end may be noticed late, so the waste is dated no later than the expiry: start at 10 s,
    // end seen at 15 s, settled at 12 s, barred until 72 s by default.
    settle(std::min(now, served_->start + timing_.grace));
    served_.reset();
}

bool ConnectionGrace::protects(std::uint64_t generation) {
    const TimePoint now = clock_->now();
    settleIfPassed(now);
    if (!served_ || served_->generation != generation) return false;
    // A used grace still protects until its time is over; the settled flag is not looked at here.
    if (now >= served_->start + timing_.grace) return false;
    switch (served_->kind) {
    case Kind::own: return true;
    case Kind::fromWord: return served_->spoke;
    case Kind::none: return false;
    }
    return false;
}

bool ConnectionGrace::isBarred(const std::optional<std::string>& address) {
    const TimePoint now = clock_->now();
    settleIfPassed(now);
    const std::string key = address ? addressKey(*address) : std::string();
    // An address that cannot be told apart from others has no standing.
    if (key.empty()) return true;
    return barredLocked(key, now);
}

bool ConnectionGrace::underPressure() {
    const TimePoint now = clock_->now();
    settleIfPassed(now);
    return underPressureAt(now);
}

void ConnectionGrace::settleIfPassed(TimePoint now) {
    if (served_ && !served_->settled && now >= served_->start + timing_.grace) settle(served_->start + timing_.grace);
}

void ConnectionGrace::settle(TimePoint when) {
    if (!served_ || served_->settled) return;
    served_->settled = true;
    if (served_->used || served_->kind == Kind::none) return;
    // A grace left unused: its address gets none for a while, and loses its
    // history; one that never held the place (a silent connection under
    // pressure) only keeps the pressure up.
    if (served_->kind == Kind::own || served_->spoke) {
        Address& address = addressRecord(served_->key, when);
        address.barredUntil = when + timing_.bar;
        address.history = false;
    }
    // Wasting a grace costs an address its history but adds no pressure mark while that history
    // still counted.
    if (served_->addressHadHistory) return;
    unusedWithoutHistory_.push_back(when);
    while (unusedWithoutHistory_.size() > timing_.pressureThreshold) unusedWithoutHistory_.pop_front();
}

bool ConnectionGrace::barredLocked(const std::string& key, TimePoint now) const {
    const auto found = addresses_.find(key);
    return found != addresses_.end() && found->second.barredUntil && now < *found->second.barredUntil;
}

// With the default timing, marks at 0, 10, 20 and 30 s mean pressure from 30 s until just before
// 60 s, when the first mark drops out. A threshold of 0 turns pressure off.
bool ConnectionGrace::underPressureAt(TimePoint now) {
    while (!unusedWithoutHistory_.empty() && unusedWithoutHistory_.front() + timing_.pressureWindow <= now)
        unusedWithoutHistory_.pop_front();
    return timing_.pressureThreshold > 0 && unusedWithoutHistory_.size() >= timing_.pressureThreshold;
}

// Room is made before the insertion, so the new record cannot be the victim. The seen time never
// moves back, since settle() may pass an expiry older than the last sighting.
ConnectionGrace::Address& ConnectionGrace::addressRecord(const std::string& key, TimePoint now) {
    auto found = addresses_.find(key);
    if (found == addresses_.end()) {
        makeRoom(now);
        found = addresses_.emplace(key, Address{}).first;
    }
    found->second.seen = std::max(found->second.seen, now);
    return found->second;
}

void ConnectionGrace::makeRoom(TimePoint now) {
    if (addresses_.size() < std::max<std::size_t>(timing_.maxAddresses, 1)) return;
    // Records that say nothing any more go first, then the least recently seen.
    auto victim = addresses_.end();
    for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
        const bool idle = !it->second.history && !(it->second.barredUntil && now < *it->second.barredUntil);
        if (!idle) continue;
        if (victim == addresses_.end() || it->second.seen < victim->second.seen) victim = it;
    }
    if (victim == addresses_.end()) {
        // With no idle record left, an address loses a running bar or its history here and starts
        // again as an unknown one.
        victim = std::min_element(addresses_.begin(), addresses_.end(),
                                  [](const auto& a, const auto& b) { return a.second.seen < b.second.seen; });
    }
    addresses_.erase(victim);
}

}  // namespace DidadivuHost::Session
