#include "DidadivuTransport/HandshakeAdmission.h"

#include <netinet/in.h>
#include <algorithm>
#include <map>
#include <tuple>

namespace DidadivuTransport {

namespace {

std::size_t countFrom(const std::vector<HandshakeAdmission::Handshake>& halfOpen, const std::string& group) {
    std::size_t count = 0;
    for (const auto& handshake : halfOpen)
        if (handshake.group == group) ++count;
    return count;
}

}  // namespace

HandshakeAdmission::HandshakeAdmission(Limits limits) : limits_(limits) {
    limits_.retryTokenWindow = std::max<std::size_t>(limits_.retryTokenWindow, 1);
    if (limits_.maxHandshakes > 0)
        limits_.maxProtectedWithoutRecord = std::min(limits_.maxProtectedWithoutRecord, limits_.maxHandshakes - 1);
    spentBits_.assign((limits_.retryTokenWindow + 63) / 64, 0);
}

HandshakeAdmission::RetryToken HandshakeAdmission::issueToken(Time now) {
    const std::uint64_t serial = nextSerial_++;
    // The serial takes the bit of the one a window before it, which is no
    // longer tracked.
    const std::uint64_t bit = serial % limits_.retryTokenWindow;
    spentBits_[bit / 64] &= ~(std::uint64_t(1) << (bit % 64));
    return {serial, now};
}

bool HandshakeAdmission::tracked(std::uint64_t serial) const {
    return serial < nextSerial_ && nextSerial_ - serial <= limits_.retryTokenWindow;
}

bool HandshakeAdmission::spent(std::uint64_t serial) const {
    const std::uint64_t bit = serial % limits_.retryTokenWindow;
    return (spentBits_[bit / 64] >> (bit % 64)) & 1;
}

void HandshakeAdmission::admitted(const RetryToken& token) {
    if (!tracked(token.serial)) return;
    const std::uint64_t bit = token.serial % limits_.retryTokenWindow;
    spentBits_[bit / 64] |= std::uint64_t(1) << (bit % 64);
}

HandshakeAdmission::Decision HandshakeAdmission::decide(const std::vector<Handshake>& halfOpen,
                                                        const std::string& group,
                                                        const std::optional<RetryToken>& token, Time now) const {
    constexpr char fromOneAddress[] = "too many handshakes from one address";
    constexpr char inProgress[] = "too many handshakes in progress";
    if (!token) {
        if (halfOpen.size() >= limits_.retryThreshold) return {Verdict::retry, std::nullopt, {}};
        if (countFrom(halfOpen, group) >= limits_.maxPerAddress) return {Verdict::refuse, std::nullopt, fromOneAddress};
        if (halfOpen.size() >= limits_.maxHandshakes) return {Verdict::refuse, std::nullopt, inProgress};
        return {Verdict::admit, std::nullopt, {}};
    }
    // A token past its lifetime, or issued so many Retries ago that whether
    // it was spent is no longer known, admits no one.
    if (!tracked(token->serial) || token->issuedAt + limits_.tokenLifetime <= now)
        return {Verdict::refuse, std::nullopt, "retry token too old"};
    // One token, one handshake: a client that resends its Initial after
    // losing its place does not take another.
    if (spent(token->serial)) return {Verdict::refuse, std::nullopt, "retry token already used"};
    // A validated client takes a place: within its own address group when
    // that is full, else anywhere once all places are taken.
    if (countFrom(halfOpen, group) >= limits_.maxPerAddress) {
        if (auto evict = victim(halfOpen, group, true, now)) return {Verdict::admit, evict, {}};
        return {Verdict::refuse, std::nullopt, fromOneAddress};
    }
    if (halfOpen.size() >= limits_.maxHandshakes) {
        if (auto evict = victim(halfOpen, group, false, now)) return {Verdict::admit, evict, {}};
        return {Verdict::refuse, std::nullopt, inProgress};
    }
    return {Verdict::admit, std::nullopt, {}};
}

HandshakeAdmission::Time HandshakeAdmission::protection(const Handshake& handshake) const {
    const Time roundTrip = handshake.roundTrip.value_or(limits_.initialRoundTrip);
    const auto rounds = static_cast<Time::rep>(limits_.protectionRoundTrips);
    // Saturates rather than overflows for an absurd measurement.
    const Time span = roundTrip.count() > limits_.maxProtection.count() / std::max<Time::rep>(rounds, 1)
                          ? limits_.maxProtection
                          : roundTrip * rounds;
    return std::clamp(span, limits_.minProtection, std::max(limits_.minProtection, limits_.maxProtection));
}

bool HandshakeAdmission::progressing(const Handshake& handshake, Time now) const {
    if (!handshake.progressed) return false;
    const Time span = protection(handshake);
    const auto completion = static_cast<Time::rep>(std::max<std::size_t>(limits_.completionProtections, 1));
    return now - handshake.lastProgressAt < span && now - handshake.admittedAt < span * completion;
}

std::vector<std::uint64_t> HandshakeAdmission::protectedWithoutRecord(const std::vector<Handshake>& halfOpen,
                                                                      Time now) const {
    // A round trip shorter than the floor allows asks for no less.
    const auto rounds = static_cast<Time::rep>(std::max<std::size_t>(limits_.protectionRoundTrips, 1));
    const Time shortest = limits_.minProtection / rounds;
    struct Entry {
        bool pastFloor;
        Time roundTrip;
        Time sinceAdmitted;
        std::uint64_t id;
        auto operator<=>(const Entry&) const = default;
    };
    std::vector<Entry> fresh;
    std::size_t withinFloor = 0;
    for (const auto& handshake : halfOpen) {
        const Time age = now - handshake.admittedAt;
        if (age >= protection(handshake) || wasted(handshake.group, now) != 0) continue;
        const bool pastFloor = age >= limits_.minProtection;
        if (!pastFloor) ++withinFloor;
        fresh.push_back(
            {pastFloor, std::max(handshake.roundTrip.value_or(limits_.initialRoundTrip), shortest), age, handshake.id});
    }
    // Every one keeps its place for the floor: its client had no time to
    // answer yet, and a newcomer rather waits (its client sends its Initial
    // again) than push it out. The rest of the share goes to those on the
    // shortest paths, which ask for the shortest protection: a slow answer
    // to the Retry buys a longer one, never precedence. Of equals, to those
    // admitted last: the others had more of their time to answer already.
    const std::size_t share = std::min(fresh.size(), std::max(withinFloor, limits_.maxProtectedWithoutRecord));
    std::partial_sort(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(share), fresh.end());
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < share; ++i) ids.push_back(fresh[i].id);
    return ids;
}

std::optional<std::uint64_t> HandshakeAdmission::victim(const std::vector<Handshake>& halfOpen,
                                                        const std::string& newcomer, bool ownGroupOnly,
                                                        Time now) const {
    struct Group {
        std::size_t load = 0;
        std::size_t wasted = 0;
    };
    std::map<std::string, Group> groups;
    for (const auto& handshake : halfOpen) ++groups[handshake.group].load;
    for (auto& [key, group] : groups) group.wasted = wasted(key, now);
    const std::size_t newcomerWasted = wasted(newcomer, now);
    const std::vector<std::uint64_t> shared = protectedWithoutRecord(halfOpen, now);
    // Nobody pushes out a handshake from an address group with a better
    // record than its own: while a flood's handshakes go nowhere, its later
    // ones cannot displace a client from elsewhere. A handshake just admitted
    // keeps its place until its client had time to answer, except against a
    // newcomer from a group with a clean record when its own is not; one
    // from a group with a clean record for the floor in any case (a newcomer
    // rather waits than takes the place of one whose client had no time to
    // answer yet), then while it is within the share of such groups. Of the
    // rest goes first a handshake that goes nowhere (its client is silent
    // since it was admitted, or stalled after answering), one from the group
    // whose handshakes went nowhere most often lately, from the group holding
    // most, one whose protection ended, the oldest: a client is pushed out
    // only after every handshake admitted before it that is no further.
    auto rank = [&](const Handshake& handshake) {
        const Group& group = groups[handshake.group];
        return std::make_tuple(progressing(handshake, now), -static_cast<long long>(group.wasted),
                               -static_cast<long long>(group.load), now - handshake.admittedAt < protection(handshake),
                               handshake.admittedAt, handshake.id);
    };
    const Handshake* chosen = nullptr;
    for (const auto& handshake : halfOpen) {
        if (ownGroupOnly && handshake.group != newcomer) continue;
        const std::size_t record = groups[handshake.group].wasted;
        if (record < newcomerWasted) continue;
        const Time age = now - handshake.admittedAt;
        if (age < protection(handshake)) {
            const bool kept = record == 0 ? std::find(shared.begin(), shared.end(), handshake.id) != shared.end()
                                          : newcomerWasted != 0;
            if (kept) continue;
        }
        if (chosen == nullptr || rank(handshake) < rank(*chosen)) chosen = &handshake;
    }
    if (chosen == nullptr) return std::nullopt;
    return chosen->id;
}

std::size_t HandshakeAdmission::wasted(const std::string& group, Time now) const {
    auto found = groups_.find(group);
    if (found == groups_.end() || found->second.last + limits_.tokenLifetime <= now) return 0;
    return found->second.wasted;
}

void HandshakeAdmission::evicted(const Handshake& handshake, Time now) { recordWaste(handshake.group, now); }

void HandshakeAdmission::recordWaste(const std::string& group, Time now) {
    if (limits_.maxGroupRecords == 0) return;
    auto found = groups_.find(group);
    if (found == groups_.end()) {
        if (groups_.size() >= limits_.maxGroupRecords) {
            // Room for a new group: the records that ran out go, else the
            // one left alone longest.
            std::erase_if(groups_, [&](const auto& entry) { return entry.second.last + limits_.tokenLifetime <= now; });
            if (groups_.size() >= limits_.maxGroupRecords) {
                auto stalest = groups_.begin();
                for (auto it = groups_.begin(); it != groups_.end(); ++it)
                    if (it->second.last < stalest->second.last) stalest = it;
                groups_.erase(stalest);
            }
        }
        found = groups_.emplace(group, GroupRecord{}).first;
    }
    GroupRecord& record = found->second;
    if (record.last + limits_.tokenLifetime <= now) record.wasted = 0;
    ++record.wasted;
    record.last = now;
}

std::string HandshakeAdmission::addressGroup(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        const auto* bytes = reinterpret_cast<const char*>(&in6->sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return std::string(bytes + 12, 4);
        // One subscriber's network is a /64: its addresses count as one.
        return std::string(bytes, 8);
    }
    return {};
}

}  // namespace DidadivuTransport
