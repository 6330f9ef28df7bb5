#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace DidadivuTransport {

// Decides which client may start a QUIC handshake while others are still
// half-open, and whose place a validated client takes. It holds no
// connection: the endpoint describes its half-open handshakes at each
// decision. Times are monotonic, in nanoseconds.
class HandshakeAdmission {
public:
    using Time = std::chrono::nanoseconds;

    struct Limits {
        // Half-open handshakes in all, at most.
        std::size_t maxHandshakes = 16;
        // Half-open handshakes from one address group, at most.
        std::size_t maxPerAddress = 4;
        // Half-open handshakes past which a client without a token must
        // first answer a Retry.
        std::size_t retryThreshold = 4;
        // How long a newly admitted handshake cannot be pushed out (but by a
        // client from an address group with a clean record): a few round
        // trips, time for a real client to answer.
        Time protection = std::chrono::milliseconds(100);
        // How long a Retry token stays good.
        Time tokenLifetime = std::chrono::seconds(10);
        // Tokens of pushed-out handshakes remembered, at most.
        std::size_t maxSpentTokens = 4096;
        // Address groups whose pushed-out handshakes are remembered, at most;
        // a group's record lasts as long as a token.
        std::size_t maxGroupRecords = 1024;
    };

    // One half-open handshake as the endpoint sees it.
    struct Handshake {
        std::uint64_t id = 0;
        std::string group;  // addressGroup() of the client
        std::string token;  // the Retry token it came with; empty without one
        Time admittedAt{};
        bool progressed = false;  // the client has answered with Handshake data
    };

    enum class Verdict { admit, retry, refuse };
    struct Decision {
        Verdict verdict = Verdict::refuse;
        // The handshake that gives up its place to the newcomer.
        std::optional<std::uint64_t> evict;
        // Why the newcomer was refused.
        std::string reason;

        bool operator==(const Decision&) const = default;
    };

    explicit HandshakeAdmission(Limits limits) : limits_(limits) {}

    // A client's first Initial from `group`; `token` is its valid Retry token,
    // empty when it brought none.
    Decision decide(const std::vector<Handshake>& halfOpen, const std::string& group, const std::string& token,
                    Time now) const;
    // The endpoint pushed `handshake` out: its token is spent and admits no
    // one again while it is good, and its address group is marked as one
    // whose handshakes go nowhere.
    void evicted(const Handshake& handshake, Time now);

    // What the per-address limit counts: the IPv4 address (also when it is
    // mapped into IPv6), or the /64 prefix of an IPv6 address, as raw bytes.
    // Empty for other families.
    static std::string addressGroup(const sockaddr* address);

private:
    // Handshakes of one address group pushed out without progress lately.
    struct GroupRecord {
        std::size_t wasted = 0;
        Time last{};
    };

    std::optional<std::uint64_t> victim(const std::vector<Handshake>& halfOpen, const std::string& newcomer,
                                        bool ownGroupOnly, Time now) const;
    std::size_t wasted(const std::string& group, Time now) const;
    void spend(const std::string& token, Time now);
    void recordWaste(const std::string& group, Time now);

    Limits limits_;
    std::deque<std::pair<Time, std::string>> spentOrder_;
    std::unordered_set<std::string> spent_;
    std::unordered_map<std::string, GroupRecord> groups_;
};

}  // namespace DidadivuTransport
