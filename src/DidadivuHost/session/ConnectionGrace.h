#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Support/Clock.h"

namespace DidadivuHost::Session {

// The short time after its handshake in which a new connection, not yet
// let in, keeps its place against strangers: long enough for HELLO and a
// pairing request on a slow path (2 s), and not given to an address that
// wasted one lately, so a flood of bare handshakes can neither chain graces
// nor hold the host itself.
//
// - A connection served from a handshake gets its own grace (a stranger's
//   handshake does not replace it for 2 s from the handshake), unless its
//   address is barred.
// - A grace is used when the connection asks in time (the caller says what
//   counts: a pairing request, or any valid message on an open host). One
//   that ends or runs out unused bars its address (its IP; for IPv6 its /64)
//   for 60 s: connections from there get no grace.
// - Pressure: when 4 graces of addresses without history (none of their
//   connections has used a grace lately) went unused within 60 s, such
//   addresses lose the grace from the handshake together: a connection
//   from one of them keeps its place only from its first valid message on
//   (until 2 s after its handshake). A bare handshake then holds nothing,
//   whatever its address, while a device that says HELLO at once keeps its
//   place. Such a connection that ends silent costs its address nothing
//   (it held nothing) but keeps the pressure up; one that spoke and did not
//   ask bars its address like any unused grace.
// - The table keeps at most 1024 addresses (those whose bar is over and
//   that have no history go first, then the least recently seen).
//
// One connection is served at a time: the table follows the served one.
// Pure (injected clock), not thread-safe: the owner locks it.
class ConnectionGrace {
public:
    enum class Kind {
        none,      // barred address, or unknown address
        own,       // keeps its place from the handshake
        fromWord,  // keeps its place from its first valid message (under pressure)
    };
    struct Timing {
        Support::Clock::Duration grace = std::chrono::seconds(2);
        Support::Clock::Duration bar = std::chrono::seconds(60);
        Support::Clock::Duration pressureWindow = std::chrono::seconds(60);
        std::size_t pressureThreshold = 4;
        std::size_t maxAddresses = 1024;
    };

    explicit ConnectionGrace(std::shared_ptr<Support::Clock> clock);
    ConnectionGrace(std::shared_ptr<Support::Clock> clock, Timing timing);

    // The connection `generation` from `address` is served from now on; the
    // grace it gets. The connection served before ends here (a grace it
    // left unused bars its address, after the newcomer's grace was given).
    Kind begin(std::uint64_t generation, const std::optional<std::string>& address);
    // The served connection `generation` gets no grace (it is held for
    // another reason, a trusted certificate); the one before ends here.
    void beginWithoutGrace(std::uint64_t generation);
    // A valid message of the connection `generation` arrived.
    void speak(std::uint64_t generation);
    // The connection `generation` asked in time: its grace served its purpose
    // and its address has history. Nothing once its grace has passed.
    void use(std::uint64_t generation);
    // The connection `generation` ended (closed, or no longer served).
    void end(std::uint64_t generation);
    // Whether the connection `generation` keeps its place against strangers
    // by its grace now (then noting a grace that passed unused, if it did).
    bool protects(std::uint64_t generation);
    // Whether connections from `address` get no grace now.
    bool isBarred(const std::optional<std::string>& address);
    bool underPressure();
    std::size_t addressCount() const { return addresses_.size(); }

    // The key an address is kept under: its IP, or for IPv6 its /64;
    // empty when the text is not an address.
    static std::string addressKey(std::string_view remoteAddress);

private:
    struct Address {
        std::optional<Support::Clock::TimePoint> barredUntil;
        bool history = false;  // a connection from here used its grace since its last unused one
        Support::Clock::TimePoint seen;
    };
    struct Served {
        std::uint64_t generation = 0;
        std::string key;
        Kind kind = Kind::none;
        Support::Clock::TimePoint start;
        bool addressHadHistory = false;
        bool spoke = false;
        bool used = false;
        bool settled = false;  // used, or its waste noted
    };

    // Ends the served connection's grace at `when`.
    void settle(Support::Clock::TimePoint when);
    void settleIfPassed(Support::Clock::TimePoint now);
    bool barredLocked(const std::string& key, Support::Clock::TimePoint now) const;
    bool underPressureAt(Support::Clock::TimePoint now);
    Address& addressRecord(const std::string& key, Support::Clock::TimePoint now);
    void makeRoom(Support::Clock::TimePoint now);

    const std::shared_ptr<Support::Clock> clock_;
    const Timing timing_;
    std::map<std::string, Address> addresses_;
    std::optional<Served> served_;
    // When graces of addresses without history went unused (the newest
    // `pressureThreshold` of them).
    std::deque<Support::Clock::TimePoint> unusedWithoutHistory_;
};

}  // namespace DidadivuHost::Session
