#pragma once

#include <sys/socket.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace DidadivuTransport {

// Decides which client may start a QUIC handshake while others are still
// half-open, and whose place a validated client takes. It holds no
// connection: the endpoint describes its half-open handshakes at each
// decision. Times are monotonic, in nanoseconds.
//
// A handshake keeps its place only while it goes somewhere: a fresh one for
// a few of its client's round trips, one whose client answered for as long
// again after each new piece of its flight, and none past a bound on the
// whole exchange. One that goes nowhere (silent or stalled) is pushed out
// first. Any handshake pushed out marks its address group as one whose
// handshakes go nowhere: but for one of a group marked already or one out
// of the share below, it held its place for a few of its client's round
// trips and did not complete, which a client that answers does within about
// one, whether or not it had sent part of its flight.
//
// The protection of handshakes from address groups without a record is
// shared: the client sets its own round trip by when it answers the Retry,
// and a flood from ever new addresses never earns a record. Each keeps its
// place for the floor of the protection (`minProtection`, 100 ms on the
// host) after its admission: a client that answers promptly answers within
// it, and a newcomer waits (its client sends its Initial again) rather than
// push out a handshake whose client had no time to answer yet. Past the
// floor, at most `maxProtectedWithoutRecord` of them (8, half the table,
// those within the floor counted first) keep their protection, the
// shortest round trips first (of equals, the newest); the others can be
// pushed out like handshakes past their protection, the oldest first. So
// such a flood keeps at most max(8, the handshakes it had admitted within
// the last 100 ms) places protected, each for at most the ceiling, however
// slowly it answers and however many addresses it has: while it is
// admitted fewer than 16 times in 100 ms, a validated client finds a place
// (handshakes of marked groups are not protected from it either), keeps it
// for the floor and then goes only after every handshake admitted before
// it that got no further. Once a client answered, its handshake is at work
// and goes after every one that is not.
//
// Memory is bounded: one bit per Retry token among the newest
// `retryTokenWindow` issued (128 KiB with the defaults), and at most
// `maxGroupRecords` address-group records of a few dozen bytes each.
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
        // client from an address group with a clean record), and how long one
        // whose client answered may wait for the next piece of its flight:
        // this many of the client's round trips, kept between the floor and
        // the ceiling. The floor leaves a busy client time to compute its
        // answer; the ceiling bounds how long a client that feigns a slow
        // path holds a place.
        std::size_t protectionRoundTrips = 4;
        Time minProtection = std::chrono::milliseconds(100);
        Time maxProtection = std::chrono::seconds(1);
        // A handshake not complete after this many protection spans since it
        // was admitted goes nowhere, however it trickles its flight.
        std::size_t completionProtections = 4;
        // The round trip of a client that answered no Retry and has not yet
        // answered the handshake (QUIC's initial round-trip time).
        Time initialRoundTrip = std::chrono::milliseconds(333);
        // How long a Retry token stays good.
        Time tokenLifetime = std::chrono::seconds(10);
        // Retry tokens tracked: the newest this many issued, one bit each. An
        // older token is refused even while good, so a spent one is never
        // forgotten while it could admit again.
        std::size_t retryTokenWindow = std::size_t(1) << 20;
        // Address groups whose pushed-out handshakes are remembered, at most;
        // a group's record lasts as long as a token.
        std::size_t maxGroupRecords = 1024;
        // Handshakes from address groups without a record that keep their
        // protection past its floor, at most, those within the floor counted
        // first: then those on the shortest round trips. Below maxHandshakes.
        std::size_t maxProtectedWithoutRecord = 8;
    };

    // A Retry token this admission issued: its serial number and when.
    struct RetryToken {
        std::uint64_t serial = 0;
        Time issuedAt{};
    };

    // One half-open handshake as the endpoint sees it.
    struct Handshake {
        std::uint64_t id = 0;
        std::string group;  // addressGroup() of the client
        Time admittedAt{};
        bool progressed = false;  // the client has answered with Handshake data
        Time lastProgressAt{};    // when the client last sent new Handshake data
        // The client's round trip as measured (by its Retry, then by the
        // handshake); none before any measurement.
        std::optional<Time> roundTrip;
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

    explicit HandshakeAdmission(Limits limits);

    // A new Retry token, for a client asked to answer a Retry.
    RetryToken issueToken(Time now);
    // A client's first Initial from `group`; `token` is the valid Retry token
    // it answered with, none when it brought none.
    Decision decide(const std::vector<Handshake>& halfOpen, const std::string& group,
                    const std::optional<RetryToken>& token, Time now) const;
    // The endpoint admitted a client with `token` (it tells each one): the
    // token admits no one again, while that handshake is half-open or after.
    void admitted(const RetryToken& token);
    // The endpoint pushed `handshake` out before it completed: its address
    // group is marked as one whose handshakes go nowhere. Also when it still
    // counted as progressing: a flood whose newcomers push out each
    // handshake as soon as its protection ends, just after it sent a piece
    // of its flight, would otherwise never be marked and keep every place
    // protected from a client from elsewhere. And also when it was pushed
    // out of the share of groups without a record before its protection
    // ended: a flood from a few addresses would otherwise keep them clean.
    void evicted(const Handshake& handshake, Time now);

    // How long `handshake` keeps its place after its admission and after
    // each new piece of its client's flight.
    Time protection(const Handshake& handshake) const;
    // Whether `handshake` still goes somewhere: it answered, the last piece
    // of its flight came within its protection, and it is not past the bound
    // on the whole exchange.
    bool progressing(const Handshake& handshake, Time now) const;

    // What the per-address limit counts: the IPv4 address (also when it is
    // mapped into IPv6), or the /64 prefix of an IPv6 address, as raw bytes.
    // Empty for other families.
    static std::string addressGroup(const sockaddr* address);

private:
    // Handshakes of one address group pushed out lately.
    struct GroupRecord {
        std::size_t wasted = 0;
        Time last{};
    };

    // The handshakes from groups without a record that keep their
    // protection now (their ids).
    std::vector<std::uint64_t> protectedWithoutRecord(const std::vector<Handshake>& halfOpen, Time now) const;
    std::optional<std::uint64_t> victim(const std::vector<Handshake>& halfOpen, const std::string& newcomer,
                                        bool ownGroupOnly, Time now) const;
    std::size_t wasted(const std::string& group, Time now) const;
    bool tracked(std::uint64_t serial) const;
    bool spent(std::uint64_t serial) const;
    void recordWaste(const std::string& group, Time now);

    Limits limits_;
    // Bit `serial % window` is set when the token of that serial was spent;
    // only the newest `window` serials are tracked.
    std::vector<std::uint64_t> spentBits_;
    std::uint64_t nextSerial_ = 0;
    std::unordered_map<std::string, GroupRecord> groups_;
};

}  // namespace DidadivuTransport
