#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <algorithm>
#include <string>
#include <vector>

#include "DidadivuTransport/HandshakeAdmission.h"

using namespace DidadivuTransport;
using namespace std::chrono_literals;
using Admission = HandshakeAdmission;
using Verdict = HandshakeAdmission::Verdict;

namespace {

Admission::Limits hostLimits() {
    Admission::Limits limits;
    limits.maxHandshakes = 16;
    limits.maxPerAddress = 4;
    limits.retryThreshold = 4;
    limits.protectionRoundTrips = 4;
    limits.minProtection = 25ms;
    limits.maxProtection = 1s;
    limits.completionProtections = 4;
    limits.tokenLifetime = 10s;
    return limits;
}

// Time the decisions below are made at; handshakes admitted before
// `settled` are past their protection.
constexpr Admission::Time decisionTime = 100s;
constexpr Admission::Time settled = decisionTime - 1s;
constexpr Admission::Time justNow = decisionTime - 10ms;
// Admitted past the floor of the protection (25 ms below), within it on
// the usual round trip.
constexpr Admission::Time pastFloor = decisionTime - 40ms;
// The round trip of the clients below unless a case says otherwise: they
// are protected for 400 ms and must complete within 1.6 s.
constexpr Admission::Time usualRoundTrip = 100ms;

// A handshake; one that progressed sent its last data just now.
Admission::Handshake handshake(std::uint64_t id, std::string group, Admission::Time admittedAt = settled,
                               bool progressed = false) {
    Admission::Handshake entry;
    entry.id = id;
    entry.group = std::move(group);
    entry.admittedAt = admittedAt;
    entry.progressed = progressed;
    entry.lastProgressAt = progressed ? decisionTime - 50ms : Admission::Time{};
    entry.roundTrip = usualRoundTrip;
    return entry;
}

// One whose client answered at `lastProgressAt` over a path of `roundTrip`.
Admission::Handshake answered(std::uint64_t id, std::string group, Admission::Time admittedAt,
                              Admission::Time lastProgressAt, Admission::Time roundTrip = usualRoundTrip) {
    Admission::Handshake entry = handshake(id, std::move(group), admittedAt, true);
    entry.lastProgressAt = lastProgressAt;
    entry.roundTrip = roundTrip;
    return entry;
}

Admission::Handshake withRoundTrip(Admission::Handshake entry, std::optional<Admission::Time> roundTrip) {
    entry.roundTrip = roundTrip;
    return entry;
}

// Sixteen silent handshakes from sixteen addresses, one each, admitted in
// the order of their ids.
std::vector<Admission::Handshake> spreadFlood() {
    std::vector<Admission::Handshake> halfOpen;
    for (std::uint64_t id = 1; id <= 16; ++id)
        halfOpen.push_back(handshake(id, "flood" + std::to_string(id), settled + std::chrono::milliseconds(id)));
    return halfOpen;
}

std::string ipv6Group(const char* text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &address.sin6_addr), 1) << text;
    return Admission::addressGroup(reinterpret_cast<const sockaddr*>(&address));
}

std::string ipv4Group(const char* text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET, text, &address.sin_addr), 1) << text;
    return Admission::addressGroup(reinterpret_cast<const sockaddr*>(&address));
}

}  // namespace

TEST(HandshakeAdmission, ChoosesWhichHandshakeAValidatedClientReplaces) {
    struct Case {
        const char* name;
        std::vector<Admission::Handshake> halfOpen;
        std::string group;  // the newcomer's
        Admission::Decision expected;
        // Address groups that had a silent handshake pushed out lately, once
        // for each time one is named.
        std::vector<std::string> wasted = {};
    };
    auto flood = spreadFlood;
    auto allJustNow = [](std::vector<Admission::Handshake> halfOpen) {
        for (auto& entry : halfOpen) entry.admittedAt = justNow;
        return halfOpen;
    };
    std::vector<std::string> everyFloodGroupOnce;
    for (int i = 1; i <= 16; ++i) everyFloodGroupOnce.push_back("flood" + std::to_string(i));
    auto plus = [](std::vector<std::string> groups, std::vector<std::string> more) {
        groups.insert(groups.end(), more.begin(), more.end());
        return groups;
    };
    auto allPastFloor = [](std::vector<Admission::Handshake> halfOpen) {
        for (auto& entry : halfOpen) entry.admittedAt = pastFloor;
        return halfOpen;
    };
    auto slowPastFloor = [&] {
        auto halfOpen = allPastFloor(flood());
        for (auto& entry : halfOpen) entry.roundTrip = 500ms;
        return halfOpen;
    };
    auto with = [](std::vector<Admission::Handshake> halfOpen, std::size_t index, Admission::Handshake replacement) {
        halfOpen[index] = std::move(replacement);
        return halfOpen;
    };
    std::vector<Case> cases{
        {"room left: admitted without replacing anyone",
         {handshake(1, "a"), handshake(2, "b")},
         "c",
         {Verdict::admit, std::nullopt, {}}},
        {"all places taken by silent clients, one each: the oldest goes", flood(), "real", {Verdict::admit, 1, {}}},
        {"the oldest answered already: the oldest silent one goes instead",
         with(flood(), 0, handshake(1, "real", settled, true)),
         "other",
         {Verdict::admit, 2, {}}},
        {"a client admitted just now keeps its place although it is the only one of its address",
         with(flood(), 0, handshake(1, "real", justNow)),
         "other",
         {Verdict::admit, 2, {}}},
        {"a silent client from a busy address goes before an older one alone",
         with(flood(), 15, handshake(16, "flood2", settled + 16ms)),
         "other",
         {Verdict::admit, 2, {}}},
        // Handshakes from addresses without a record keep their place for
        // the floor of the protection in any case: a newcomer waits rather
        // than push out one whose client had no time to answer yet.
        {"every place was taken just now: the newcomer waits",
         allJustNow(flood()),
         "real",
         {Verdict::refuse, std::nullopt, "too many handshakes in progress"}},
        {"one within the floor keeps its place, on a longer path too, and takes one of the share",
         [&] {
             auto halfOpen = allPastFloor(flood());
             for (std::size_t i = 8; i < 16; ++i) halfOpen[i].roundTrip = 300ms;
             halfOpen[15].admittedAt = justNow;
             return halfOpen;
         }(),
         "real",
         {Verdict::admit, 8, {}}},
        // Past the floor they share the protection: half the table keeps it,
        // the shortest round trips (of equals the newest).
        {"every place was taken a little earlier: half keep their place, the first of the rest goes",
         allPastFloor(flood()),
         "real",
         {Verdict::admit, 9, {}}},
        {"a slow answer to the Retry buys a longer protection, not precedence",
         [&] {
             auto halfOpen = allPastFloor(flood());
             for (std::size_t i = 0; i < 8; ++i) halfOpen[i].roundTrip = 300ms;
             return halfOpen;
         }(),
         "real",
         {Verdict::admit, 1, {}}},
        {"out of the share the oldest goes, not the one that used most of its protection: "
         "a client is pushed out only after those admitted before it",
         [&] {
             auto halfOpen = flood();
             for (auto& entry : halfOpen) entry.admittedAt = decisionTime - 200ms + std::chrono::milliseconds(entry.id);
             halfOpen[0].roundTrip = 1s;
             return halfOpen;
         }(),
         "real",
         {Verdict::admit, 1, {}}},
        {"every place was taken just now by addresses that waste them: the newcomer from one waits",
         allJustNow(flood()),
         "flood1",
         {Verdict::refuse, std::nullopt, "too many handshakes in progress"},
         everyFloodGroupOnce},
        {"only answering clients left: the oldest of the busiest address goes",
         [] {
             auto halfOpen = spreadFlood();
             for (auto& entry : halfOpen) entry.progressed = true;
             halfOpen[9].group = "flood5";
             return halfOpen;
         }(),
         "real",
         {Verdict::admit, 5, {}}},
        {"own address full: its oldest silent handshake goes, not another address's",
         {handshake(1, "a"), handshake(2, "b", settled, true), handshake(3, "b"), handshake(4, "b"), handshake(5, "b")},
         "b",
         {Verdict::admit, 3, {}}},
        {"own address full of handshakes admitted just now: the newcomer waits",
         {handshake(1, "a"), handshake(2, "b", justNow), handshake(3, "b", justNow), handshake(4, "b", justNow),
          handshake(5, "b", justNow)},
         "b",
         {Verdict::refuse, std::nullopt, "too many handshakes from one address"}},
        {"a silent client from an address whose handshakes went nowhere goes before an older one",
         flood(),
         "real",
         {Verdict::admit, 7, {}},
         {"flood7"}},
        {"the address whose handshakes went nowhere most often goes first",
         flood(),
         "real",
         {Verdict::admit, 9, {}},
         plus(everyFloodGroupOnce, {"flood9", "flood4", "flood9"})},
        {"a flood cannot push out a silent client from a clean address, even an old one",
         with(allJustNow(flood()), 0, handshake(1, "real")),
         "flood2",
         {Verdict::refuse, std::nullopt, "too many handshakes in progress"},
         everyFloodGroupOnce},
        {"a newcomer with a worse record than all others takes the place of its own kind",
         flood(),
         "flood3",
         {Verdict::admit, 3, {}},
         plus(everyFloodGroupOnce, {"flood3", "flood3", "flood3"})},
        {"a newcomer from a clean address pushes out a fresh handshake of an address that wastes them",
         allJustNow(flood()),
         "real",
         {Verdict::admit, 12, {}},
         {"flood12"}},
        {"a newcomer from an address that wastes them does not push out a fresh one, even of a worse address",
         allJustNow(flood()),
         "flood2",
         {Verdict::refuse, std::nullopt, "too many handshakes in progress"},
         plus(everyFloodGroupOnce, {"flood5", "flood5"})},
        {"a newcomer from an address that wastes them does not push out a fresh one of its kind",
         allJustNow(flood()),
         "flood3",
         {Verdict::refuse, std::nullopt, "too many handshakes in progress"},
         everyFloodGroupOnce},
        // Progress must keep coming.
        {"a client that answered once and stalled goes like a silent one",
         with(flood(), 0, answered(1, "stalled", settled, settled + 5ms)),
         "real",
         {Verdict::admit, 1, {}}},
        {"a client that answered within its protection is still at work",
         with(flood(), 0, answered(1, "working", settled, decisionTime - 350ms)),
         "real",
         {Verdict::admit, 2, {}}},
        {"its protection follows its round trip: on a short path it stalls sooner",
         with(flood(), 0, answered(1, "stalled", settled, decisionTime - 30ms, 1ms)),
         "real",
         {Verdict::admit, 1, {}}},
        {"a client that trickles its flight goes nowhere once the whole exchange takes too long",
         [&] {
             auto halfOpen = flood();
             for (auto& entry : halfOpen) entry = answered(entry.id, entry.group, entry.admittedAt, justNow);
             // Still sending now and then, but at it for six times its protection.
             halfOpen[15] = answered(16, "flood16", decisionTime - 150ms, justNow, 5ms);
             return halfOpen;
         }(),
         "real",
         {Verdict::admit, 16, {}}},
        // A fresh handshake's protection follows its client's round trip.
        // (Others on a longer path fill the table, past the floor: the first
        // of those out of the share goes when the client keeps its protection.)
        {"a client 60 ms away keeps its place for a few of its round trips",
         with(slowPastFloor(), 0, withRoundTrip(handshake(1, "far", decisionTime - 300ms), 120ms)),
         "real",
         {Verdict::admit, 9, {}}},
        {"a client on a short path is protected for the floor only",
         with(slowPastFloor(), 0, withRoundTrip(handshake(1, "near", decisionTime - 30ms), 1ms)),
         "real",
         {Verdict::admit, 1, {}}},
        {"a feigned slow path buys no more than the ceiling",
         with(slowPastFloor(), 0, withRoundTrip(handshake(1, "slow", decisionTime - 1100ms), 5s)),
         "real",
         {Verdict::admit, 1, {}}},
        {"a client measured by nothing yet gets QUIC's initial round trip",
         with(slowPastFloor(), 0, withRoundTrip(handshake(1, "unmeasured", decisionTime - 900ms), std::nullopt)),
         "real",
         {Verdict::admit, 9, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Admission admission(hostLimits());
        for (const auto& group : c.wasted) admission.evicted(handshake(0, group), settled);
        const auto token = admission.issueToken(decisionTime - 5ms);
        EXPECT_EQ(admission.decide(c.halfOpen, c.group, token, decisionTime), c.expected);
    }
}

TEST(HandshakeAdmission, AHandshakePushedOutMarksItsAddress) {
    // Once marked, the address's fresh handshakes give way to a client from
    // a clean address, and its newcomers cannot push out that client. A
    // handshake is pushed out only once it had its protection without
    // completing, so it marks its address also while it still counted as at
    // work.
    struct Case {
        const char* name;
        Admission::Handshake pushedOut;
    };
    const Case cases[] = {
        {"silent since it was admitted", handshake(1, "x", settled)},
        {"answered, then stalled", answered(1, "x", settled, settled + 2ms)},
        {"stalled on a short path", answered(1, "x", settled, decisionTime - 30ms, 1ms)},
        {"trickling past the bound on the whole exchange", answered(1, "x", decisionTime - 2s, justNow)},
        {"still at work, but not complete after its protection", answered(1, "x", settled, decisionTime - 50ms)},
        {"answered just before its protection ended", answered(1, "x", decisionTime - 26ms, decisionTime - 6ms, 1ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Admission admission(hostLimits());
        admission.evicted(c.pushedOut, decisionTime);
        auto halfOpen = spreadFlood();
        for (auto& entry : halfOpen) entry.admittedAt = justNow;
        halfOpen[3].group = "x";
        const auto token = admission.issueToken(decisionTime);
        EXPECT_EQ(admission.decide(halfOpen, "real", token, decisionTime + 1ms).evict, std::optional<std::uint64_t>(4));
        halfOpen[3].group = "real";
        halfOpen[3].admittedAt = settled;
        EXPECT_EQ(admission.decide(halfOpen, "x", admission.issueToken(decisionTime), decisionTime + 1ms).evict,
                  std::nullopt);
    }
}

TEST(HandshakeAdmission, AFloodThatSendsAPieceOfItsFlightCannotKeepAClientOut) {
    // Clients from 64 addresses, 300 a second, each answering 20 ms after
    // its admission with one piece of its flight and then silent, on the
    // host's own limits. Each newcomer pushes out a handshake as soon as one
    // is past its protection, while that one still counts as at work. Then a
    // client from an address of its own comes: it must find a place at once
    // whenever it comes, and keep it while it is slow to answer.
    auto limits = hostLimits();
    limits.minProtection = 100ms;
    Admission admission(limits);
    const Admission::Time step = std::chrono::microseconds(1000000 / 300);
    const Admission::Time answerAfter = 20ms;
    std::vector<Admission::Handshake> halfOpen;
    std::uint64_t nextId = 1;
    Admission::Time now = decisionTime;
    auto floodOneStep = [&](std::size_t dial) {
        now += step;
        for (auto& entry : halfOpen) {
            if (entry.group != "real" && !entry.progressed && now - entry.admittedAt >= answerAfter) {
                entry.progressed = true;
                entry.lastProgressAt = entry.admittedAt + answerAfter;
                entry.roundTrip = answerAfter;
            }
        }
        const std::string group = "flood" + std::to_string(dial % 64);
        const auto token = admission.issueToken(now - 1ms);
        const auto decision = admission.decide(halfOpen, group, token, now);
        if (decision.verdict != Verdict::admit) return decision;
        admission.admitted(token);
        if (decision.evict) {
            auto evicted = std::find_if(halfOpen.begin(), halfOpen.end(),
                                        [&](const auto& entry) { return entry.id == *decision.evict; });
            admission.evicted(*evicted, now);
            halfOpen.erase(evicted);
        }
        Admission::Handshake entry;
        entry.id = nextId++;
        entry.group = group;
        entry.admittedAt = now;
        entry.roundTrip = 1ms;
        halfOpen.push_back(entry);
        return decision;
    };
    std::size_t dial = 0;
    // A second of flood: every place is taken.
    for (; dial < 300; ++dial) floodOneStep(dial);
    ASSERT_EQ(halfOpen.size(), limits.maxHandshakes);
    // Whenever the client comes in the next second, it gets a place.
    for (; dial < 600; ++dial) {
        floodOneStep(dial);
        SCOPED_TRACE(dial);
        ASSERT_EQ(admission.decide(halfOpen, "real", admission.issueToken(now), now).verdict, Verdict::admit);
    }
    // It takes one and answers only after a long while: the flood's
    // newcomers cannot push it out meanwhile.
    const auto token = admission.issueToken(now);
    const auto decision = admission.decide(halfOpen, "real", token, now);
    ASSERT_TRUE(decision.evict.has_value());
    admission.admitted(token);
    std::erase_if(halfOpen, [&](const auto& entry) { return entry.id == *decision.evict; });
    Admission::Handshake real;
    real.id = 1000000;
    real.group = "real";
    real.admittedAt = now;
    real.roundTrip = 1ms;
    halfOpen.push_back(real);
    for (std::size_t until = dial + 300; dial < until; ++dial) {
        SCOPED_TRACE(dial);
        const auto next = floodOneStep(dial);
        ASSERT_NE(next.evict, std::optional<std::uint64_t>(real.id));
    }
}

TEST(HandshakeAdmission, AFloodFromFreshAddressesCannotKeepAPromptClientOut) {
    // Validated clients, 100 a second, each from an address never seen
    // before (so none ever has a record), silent after their answer to the
    // Retry, on the host's own limits. Whenever in a second of it a client
    // comes that answers promptly, it must get a place at once and keep it
    // until it completes: it answers the host's flight a round trip (and
    // 10 ms of work) after its admission and completes as long again later.
    struct Case {
        const char* name;
        Admission::Time floodAnswer;  // how late the flood answers the Retry
        Admission::Time clientRoundTrip;
    };
    const Case cases[] = {
        {"flood answers 300 ms late, client on loopback", 300ms, 1ms},
        {"flood answers 300 ms late, client 60 ms away", 300ms, 120ms},
        {"flood answers 1 s late, client 60 ms away", 1s, 120ms},
        {"flood answers 100 ms late, client 60 ms away", 100ms, 120ms},
        {"flood answers at once, client on loopback", 1ms, 1ms},
        {"flood answers at once, client 60 ms away", 1ms, 120ms},
    };
    auto limits = hostLimits();
    limits.minProtection = 100ms;
    const Admission::Time step = 10ms;
    const Admission::Time work = 10ms;
    struct Host {
        Admission admission;
        std::vector<Admission::Handshake> halfOpen;
        std::uint64_t nextId = 1;
        Admission::Time now = decisionTime;

        // One newcomer answering a Retry `answer` after it was sent; whom it
        // pushed out, if anyone.
        Admission::Decision dial(const std::string& group, Admission::Time answer) {
            const auto token = admission.issueToken(now - answer);
            const auto decision = admission.decide(halfOpen, group, token, now);
            if (decision.verdict != Verdict::admit) return decision;
            admission.admitted(token);
            if (decision.evict) {
                auto evicted = std::find_if(halfOpen.begin(), halfOpen.end(),
                                            [&](const auto& entry) { return entry.id == *decision.evict; });
                admission.evicted(*evicted, now);
                halfOpen.erase(evicted);
            }
            Admission::Handshake entry;
            entry.id = nextId++;
            entry.group = group;
            entry.admittedAt = now;
            entry.roundTrip = answer;
            halfOpen.push_back(entry);
            return decision;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host{Admission(limits), {}};
        std::size_t address = 0;
        auto floodDial = [&](Host& on) {
            on.now += step;
            return on.dial("fresh" + std::to_string(address++), c.floodAnswer);
        };
        // Two seconds of flood: every place is taken.
        for (int i = 0; i < 200; ++i) floodDial(host);
        ASSERT_EQ(host.halfOpen.size(), limits.maxHandshakes);
        for (int arrival = 0; arrival < 100; ++arrival) {
            SCOPED_TRACE(arrival);
            floodDial(host);
            Host trial = host;
            const auto decision = trial.dial("real", c.clientRoundTrip);
            ASSERT_EQ(decision.verdict, Verdict::admit);
            const std::uint64_t real = trial.nextId - 1;
            const Admission::Time admittedAt = trial.now;
            const Admission::Time answers = admittedAt + c.clientRoundTrip + work;
            const Admission::Time completes = answers + c.clientRoundTrip + work;
            while (trial.now + step < completes) {
                const auto next = floodDial(trial);
                ASSERT_NE(next.evict, std::optional<std::uint64_t>(real))
                    << "pushed out after " << (trial.now - admittedAt).count() / 1000000 << " ms";
                for (auto& entry : trial.halfOpen) {
                    if (entry.id == real && !entry.progressed && trial.now >= answers) {
                        entry.progressed = true;
                        entry.lastProgressAt = answers;
                    }
                }
            }
        }
    }
}

TEST(HandshakeAdmission, AClientWithoutATokenIsAskedForOneOnceHandshakesPileUp) {
    struct Case {
        const char* name;
        std::size_t halfOpen;
        std::size_t fromSameAddress;
        Verdict expected;
    };
    const Case cases[] = {
        {"quiet", 0, 0, Verdict::admit},
        {"just below the threshold", 3, 3, Verdict::admit},
        {"at the threshold", 4, 0, Verdict::retry},
        {"all places taken", 16, 0, Verdict::retry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Admission::Handshake> halfOpen;
        for (std::size_t i = 0; i < c.halfOpen; ++i)
            halfOpen.push_back(handshake(i + 1, i < c.fromSameAddress ? "me" : "other" + std::to_string(i)));
        Admission admission(hostLimits());
        const auto decision = admission.decide(halfOpen, "me", std::nullopt, decisionTime);
        EXPECT_EQ(decision.verdict, c.expected);
        EXPECT_FALSE(decision.evict.has_value());
    }
    // With the threshold above the per-address limit, that limit holds
    // first, and the total one after it.
    auto limits = hostLimits();
    limits.retryThreshold = 100;
    Admission lax(limits);
    std::vector<Admission::Handshake> mine{handshake(1, "me"), handshake(2, "me"), handshake(3, "me"),
                                           handshake(4, "me")};
    EXPECT_EQ(lax.decide(mine, "me", std::nullopt, decisionTime),
              (Admission::Decision{Verdict::refuse, std::nullopt, "too many handshakes from one address"}));
    EXPECT_EQ(lax.decide(spreadFlood(), "me", std::nullopt, decisionTime),
              (Admission::Decision{Verdict::refuse, std::nullopt, "too many handshakes in progress"}));
}

TEST(HandshakeAdmission, ATokenAdmitsOneHandshakeOnly) {
    Admission admission(hostLimits());
    const Admission::Decision used{Verdict::refuse, std::nullopt, "retry token already used"};
    const Admission::Decision tooOld{Verdict::refuse, std::nullopt, "retry token too old"};
    const auto mine = admission.issueToken(decisionTime - 5ms);
    const auto other = admission.issueToken(decisionTime - 5ms);

    // The token admits its client.
    ASSERT_EQ(admission.decide(spreadFlood(), "x", mine, decisionTime).verdict, Verdict::admit);
    admission.admitted(mine);

    // Its handshake is still half-open: the same token gets no second one,
    // even with room to spare.
    EXPECT_EQ(admission.decide({handshake(1, "a"), handshake(2, "b")}, "a", mine, decisionTime), used);

    // Once a token admitted a client it admits no one again, whatever became
    // of that handshake: its client resending the same Initial stays out.
    EXPECT_EQ(admission.decide({}, "x", mine, decisionTime + 1s), used);
    EXPECT_EQ(admission.decide({}, "elsewhere", mine, decisionTime + 9s), used);
    // Other tokens are not affected, until their lifetime is over.
    EXPECT_EQ(admission.decide({}, "elsewhere", other, decisionTime + 1s).verdict, Verdict::admit);
    EXPECT_EQ(admission.decide({}, "elsewhere", other, other.issuedAt + 10s), tooOld);
    // A token this admission never issued admits no one.
    EXPECT_EQ(admission.decide({}, "elsewhere", Admission::RetryToken{other.serial + 1, decisionTime}, decisionTime),
              tooOld);
}

TEST(HandshakeAdmission, ASpentTokenStaysSpentWhileGoodHoweverManyFollowIt) {
    // A window of four tokens: memory for four bits.
    auto limits = hostLimits();
    limits.retryTokenWindow = 4;
    Admission admission(limits);
    const Admission::Decision used{Verdict::refuse, std::nullopt, "retry token already used"};
    const Admission::Decision tooOld{Verdict::refuse, std::nullopt, "retry token too old"};
    std::vector<Admission::RetryToken> tokens;
    for (int i = 0; i < 10; ++i) {
        tokens.push_back(admission.issueToken(decisionTime));
        admission.admitted(tokens.back());
    }
    // A flood that answers many Retries rolls no spent token over into a
    // good one: the four newest are known spent, the older ones are refused
    // as too old although their lifetime is not over.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(admission.decide({}, "a", tokens[i], decisionTime + 1s), i < 6 ? tooOld : used);
    }
    // A new token takes the bit of one that left the window, fresh.
    const auto fresh = admission.issueToken(decisionTime + 1s);
    EXPECT_EQ(admission.decide({}, "a", fresh, decisionTime + 1s).verdict, Verdict::admit);
    EXPECT_EQ(admission.decide({}, "a", tokens[6], decisionTime + 1s), tooOld);
    EXPECT_EQ(admission.decide({}, "a", tokens[7], decisionTime + 1s), used);
}

TEST(HandshakeAdmission, RemembersABoundedNumberOfWastefulAddresses) {
    auto limits = hostLimits();
    // Of three wasteful addresses the two seen last
    // are remembered, so a client from a clean address may push out a fresh
    // handshake of theirs but not of the one forgotten.
    limits.maxGroupRecords = 2;
    for (const std::string forgotten : {"flood1", "flood2", "flood3"}) {
        SCOPED_TRACE(forgotten);
        Admission bounded(limits);
        std::vector<std::string> order{"flood1", "flood2", "flood3"};
        std::erase(order, forgotten);
        order.insert(order.begin(), forgotten);  // seen first, so it makes room
        for (std::size_t i = 0; i < order.size(); ++i)
            bounded.evicted(handshake(100 + i, order[i]), settled + std::chrono::milliseconds(i));
        // Sixteen fresh handshakes; of the three addresses only the forgotten one holds one.
        auto halfOpen = spreadFlood();
        for (auto& entry : halfOpen) {
            entry.admittedAt = justNow;
            if (entry.group == order[1] || entry.group == order[2]) entry.group = "clean" + std::to_string(entry.id);
        }
        const auto token = bounded.issueToken(decisionTime);
        // The forgotten one counts as clean: like all the others it keeps its
        // place for the floor of its protection.
        EXPECT_EQ(bounded.decide(halfOpen, "real", token, decisionTime).verdict, Verdict::refuse);
        // One of a remembered address among them goes.
        halfOpen[4].group = order[2];
        EXPECT_EQ(bounded.decide(halfOpen, "real", token, decisionTime).evict,
                  std::optional<std::uint64_t>(halfOpen[4].id));
    }
}

TEST(HandshakeAdmission, GroupsAddressesAsOneSubscriberHoldsThem) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        bool same;
    };
    const Case cases[] = {
        {"IPv4: the address, whatever the port", ipv4Group("192.0.2.7", 1000), ipv4Group("192.0.2.7", 2000), true},
        {"IPv4: neighbours differ", ipv4Group("192.0.2.7", 1000), ipv4Group("192.0.2.8", 1000), false},
        {"IPv6: one /64", ipv6Group("2001:db8:1:2::1"), ipv6Group("2001:db8:1:2:ffff:ffff:ffff:ffff"), true},
        {"IPv6: the next /64 differs", ipv6Group("2001:db8:1:2::1"), ipv6Group("2001:db8:1:3::1"), false},
        {"IPv4 mapped into IPv6 is the IPv4 address", ipv6Group("::ffff:192.0.2.7"), ipv4Group("192.0.2.7", 1), true},
        {"mapped IPv4 neighbours differ", ipv6Group("::ffff:192.0.2.7"), ipv6Group("::ffff:192.0.2.8"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.first.empty());
        EXPECT_EQ(c.first == c.second, c.same);
    }
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_TRUE(Admission::addressGroup(&local).empty());

    // Four handshakes spread over one /64 fill that network's share.
    Admission admission(hostLimits());
    std::vector<Admission::Handshake> halfOpen;
    const char* addresses[] = {"2001:db8::1", "2001:db8::2", "2001:db8::3:4", "2001:db8::ffff"};
    for (std::uint64_t id = 0; id < 4; ++id) halfOpen.push_back(handshake(id + 1, ipv6Group(addresses[id]), justNow));
    const auto token = admission.issueToken(decisionTime);
    EXPECT_EQ(admission.decide(halfOpen, ipv6Group("2001:db8::9"), token, decisionTime),
              (Admission::Decision{Verdict::refuse, std::nullopt, "too many handshakes from one address"}));
    EXPECT_EQ(admission.decide(halfOpen, ipv6Group("2001:db8:0:1::9"), token, decisionTime).verdict, Verdict::admit);
}
