#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "DidadivuHost/session/ConnectionTakeover.h"
#include "Support/Uuid.h"
#include "fakes/ManualClock.h"

// Who may take the served connection's place: a table of the served
// connection's state, the newcomer's address and its certificate; the grace
// after a handshake and floods of bare handshakes on a hand-moved clock; an
// open host; what is known of each connection.

namespace {

using namespace std::chrono_literals;
using DidadivuHost::Session::ConnectionTakeover;
using Verdict = ConnectionTakeover::Verdict;
using T = DidadivuProtocol::ControlMessageType;

const std::string trustedFp =
    "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";
const std::string blockedFp =
    "11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00";
const std::string unknownFp =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

class ConnectionTakeoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        trustFile = std::filesystem::temp_directory_path() / ("didadivu-takeover-" + Support::Uuid::random().string());
        // The trusted entry is written in another form than the one the
        // transport reports: the store compares normal forms.
        std::ofstream(trustFile) << "{\"devices\":[{\"name\":\"Phone\",\"fingerprint\":"
                                    "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"},"
                                    "{\"name\":\"Old\",\"fingerprint\":\""
                                 << blockedFp << "\",\"blocked\":true}]}";
    }
    void TearDown() override { std::filesystem::remove(trustFile); }

    ConnectionTakeover::Hooks hooks(bool held) {
        return ConnectionTakeover::Hooks{
            .isHeld =
                [this, held](std::uint64_t generation) {
                    askedHeldFor = generation;
                    return held || heldBySession.count(generation) > 0;
                },
            .isTrusted =
                [this](const std::string& fingerprint) {
                    ++trustLookups;
                    return ConnectionTakeover::trustedIn(trustFile)(fingerprint);
                },
        };
    }
    ConnectionTakeover make(bool held) { return ConnectionTakeover(hooks(held)); }
    std::unique_ptr<ConnectionTakeover> makeWithClock(bool gateInForce) {
        return std::make_unique<ConnectionTakeover>(
            hooks(false), ConnectionTakeover::Options{.gateInForce = gateInForce, .clock = clock});
    }

    std::filesystem::path trustFile;
    std::optional<std::uint64_t> askedHeldFor;
    std::set<std::uint64_t> heldBySession;
    int trustLookups = 0;
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
};

// A newcomer's handshake completes: it takes the place unless refused, as
// the transport does.
struct Host {
    explicit Host(ConnectionTakeover& takeover) : takeover(takeover) {}
    ConnectionTakeover& takeover;
    std::optional<ConnectionTakeover::Connection> served;
    std::uint64_t next = 1;

    Verdict handshake(std::optional<std::string> address, std::optional<std::string> fingerprint = std::nullopt) {
        const ConnectionTakeover::Connection newcomer{next++, std::move(address), std::move(fingerprint)};
        const Verdict verdict = served ? takeover.decide(newcomer, *served) : Verdict::takeOver;
        if (verdict != Verdict::refused) {
            takeover.served(newcomer);
            served = newcomer;
        }
        return verdict;
    }
    // Whether a device from an address never seen would be turned away now.
    bool heldAgainstNewDevice() {
        if (!served) return false;
        ++probes;
        const std::string address = "10.9." + std::to_string(probes / 256) + "." + std::to_string(probes % 256) + ":1";
        return takeover.decide({0, address, std::nullopt}, *served) == Verdict::refused;
    }
    int probes = 0;
};

TEST_F(ConnectionTakeoverTest, OnlyTheSameDeviceOrATrustedOneTakesOverAHeldConnection) {
    const ConnectionTakeover::Connection served{7, "192.0.2.5:50123", std::nullopt};
    struct Case {
        const char* name;
        bool held;
        std::optional<std::string> address;
        std::optional<std::string> fingerprint;
        Verdict verdict;
        bool readsTrustStore;
    };
    const std::vector<Case> cases = {
        {"not held: the newest is served", false, "198.51.100.9:4000", std::nullopt, Verdict::takeOver, false},
        {"not held, even a blocked device", false, "198.51.100.9:4000", blockedFp, Verdict::takeOver, false},
        {"same IP from another port", true, "192.0.2.5:60000", std::nullopt, Verdict::sameAddress, false},
        {"same IP with a blocked certificate", true, "192.0.2.5:60000", blockedFp, Verdict::sameAddress, false},
        {"trusted certificate from elsewhere", true, "198.51.100.9:4000", trustedFp, Verdict::trustedDevice, true},
        {"blocked certificate from elsewhere", true, "198.51.100.9:4000", blockedFp, Verdict::refused, true},
        {"unknown certificate from elsewhere", true, "198.51.100.9:4000", unknownFp, Verdict::refused, true},
        {"no certificate from elsewhere", true, "198.51.100.9:4000", std::nullopt, Verdict::refused, false},
        {"a prefix of the IP is another IP", true, "192.0.2.50:50123", std::nullopt, Verdict::refused, false},
        {"unknown address", true, std::nullopt, std::nullopt, Verdict::refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        askedHeldFor.reset();
        trustLookups = 0;
        ConnectionTakeover takeover = make(c.held);
        const ConnectionTakeover::Connection newcomer{8, c.address, c.fingerprint};
        EXPECT_EQ(takeover.decide(newcomer, served), c.verdict);
        EXPECT_EQ(askedHeldFor, std::optional<std::uint64_t>(7)) << "the served connection is the one asked about";
        EXPECT_EQ(trustLookups > 0, c.readsTrustStore);
        const auto refusal = takeover.refusal(newcomer, served);
        if (c.verdict == Verdict::refused) {
            EXPECT_EQ(refusal, std::optional<std::string>("the host is serving another device"));
        } else {
            EXPECT_FALSE(refusal);
        }
    }
}

TEST_F(ConnectionTakeoverTest, AddressesAreComparedByTheirIPAlone) {
    struct Case {
        std::optional<std::string> a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:5000", "127.0.0.1:6000", true},
        {"127.0.0.1:5000", "127.0.0.2:5000", false},
        {"[2001:db8::1]:5000", "[2001:db8::1]:6000", true},
        {"[2001:db8::1]:5000", "[2001:db8::2]:5000", false},
        {"127.0.0.1:5000", std::nullopt, false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionTakeover::sameIP(c.a, c.b), c.same)
            << c.a.value_or("<none>") << " " << c.b.value_or("<none>");
}

TEST_F(ConnectionTakeoverTest, AMissingTrustFileTrustsNobody) {
    std::filesystem::remove(trustFile);
    EXPECT_FALSE(ConnectionTakeover::trustedIn(trustFile)(trustedFp));
    ConnectionTakeover takeover = make(true);
    EXPECT_EQ(takeover.decide({2, "198.51.100.9:4000", trustedFp}, {1, "192.0.2.5:1", std::nullopt}), Verdict::refused);
}

// A session admitted through a trusted certificate: held from its
// handshake, and then only a trusted certificate takes its place; a
// certless or unknown handshake from behind the same address does not. Its
// trust is read once, when it is served.
TEST_F(ConnectionTakeoverTest, ATrustedDevicesConnectionIsTakenOverOnlyByATrustedCertificate) {
    auto takeover = makeWithClock(true);
    const ConnectionTakeover::Connection device{1, "192.0.2.5:50123", trustedFp};
    takeover->served(device);
    EXPECT_EQ(takeover->holdOf(device), ConnectionTakeover::Hold::trustedOnly);
    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::optional<std::string> fingerprint;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"certless from the same address", "192.0.2.5:60000", std::nullopt, Verdict::refused},
        {"unknown certificate from the same address", "192.0.2.5:60000", unknownFp, Verdict::refused},
        {"blocked certificate from the same address", "192.0.2.5:60000", blockedFp, Verdict::refused},
        {"certless from elsewhere", "198.51.100.9:4000", std::nullopt, Verdict::refused},
        {"trusted from the same address", "192.0.2.5:60000", trustedFp, Verdict::trustedDevice},
        {"trusted from elsewhere", "198.51.100.9:4000", trustedFp, Verdict::trustedDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trustLookups = 0;
        EXPECT_EQ(takeover->decide({2, c.address, c.fingerprint}, device), c.verdict);
        EXPECT_LE(trustLookups, 1) << "only the newcomer's certificate is looked up";
        clock->advance(10s);  // long after any grace
    }
    // A blocked certificate is no trusted device: it gets the grace like anyone.
    const ConnectionTakeover::Connection blocked{3, "192.0.2.7:1", blockedFp};
    takeover->served(blocked);
    EXPECT_EQ(takeover->holdOf(blocked), ConnectionTakeover::Hold::againstStrangers);
    EXPECT_EQ(takeover->decide({4, "192.0.2.7:2", std::nullopt}, blocked), Verdict::sameAddress);
}

// A new connection keeps its place for its grace; one that lets it pass
// unused bars its address, so the next one from there is replaced by
// anybody; a request in time costs nothing; a connection the session holds
// (let in, asking) stays held after its grace.
TEST_F(ConnectionTakeoverTest, ANewConnectionKeepsItsPlaceDuringItsGrace) {
    auto takeover = makeWithClock(true);
    Host host{*takeover};
    ASSERT_EQ(host.handshake("192.0.2.5:1"), Verdict::takeOver);
    EXPECT_EQ(host.handshake("198.51.100.1:1"), Verdict::refused);
    clock->advance(1900ms);
    EXPECT_EQ(host.handshake("198.51.100.1:2", unknownFp), Verdict::refused);
    EXPECT_EQ(host.handshake("198.51.100.2:1", trustedFp), Verdict::trustedDevice);
    // The trusted device is replaced by nobody but another trusted one.
    clock->advance(1h);
    EXPECT_EQ(host.handshake("192.0.2.5:2"), Verdict::refused);
    EXPECT_EQ(host.handshake("192.0.2.5:3", trustedFp), Verdict::trustedDevice);
    const auto trusted = host.served->generation;

    // A stranger whose grace passed: anyone takes over, and its address is barred.
    takeover->ended(trusted);
    host.served.reset();
    ASSERT_EQ(host.handshake("192.0.2.9:1"), Verdict::takeOver);
    clock->advance(2s);
    EXPECT_EQ(host.handshake("198.51.100.3:1"), Verdict::takeOver);
    clock->advance(2s);
    ASSERT_EQ(host.handshake("192.0.2.9:2"), Verdict::takeOver);
    EXPECT_EQ(takeover->holdOf(*host.served), ConnectionTakeover::Hold::none) << "barred: no grace";
    EXPECT_EQ(host.handshake("198.51.100.4:1"), Verdict::takeOver);

    // A phone that asks in time: held by its request, and its address keeps its standing.
    const auto phone = host.served->generation;
    takeover->noteMessage(phone, T::hello);
    clock->advance(1s);
    takeover->noteMessage(phone, T::pairingRequest);
    heldBySession.insert(phone);
    clock->advance(30s);
    EXPECT_EQ(host.handshake("192.0.2.9:3"), Verdict::refused);
    heldBySession.erase(phone);
    EXPECT_EQ(host.handshake("192.0.2.9:4"), Verdict::takeOver);
    clock->advance(1s);
    ASSERT_EQ(host.handshake("198.51.100.4:2"), Verdict::takeOver);
    EXPECT_EQ(takeover->holdOf(*host.served), ConnectionTakeover::Hold::againstStrangers) << "not barred";
}

// 16 workers' worth of bare handshakes (one every 0.6 ms) for 10 s, from one
// address or spread over 64: the flood chains no graces, holds the place
// against a new device for at most a few graces at the start, and a phone
// that comes later takes the place and keeps it against the flood until its
// request is before the user.
TEST_F(ConnectionTakeoverTest, AFloodOfBareHandshakesHoldsNothingAgainstANewDevice) {
    for (const int addresses : {1, 64}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        auto takeover = makeWithClock(true);
        Host host{*takeover};
        int probes = 0, heldProbes = 0;
        int handshake = 0;
        auto flood = [&](std::chrono::milliseconds span) {
            for (auto at = 0us; at < span; at += 600us, ++handshake) {
                host.handshake("127.0.1." + std::to_string(1 + handshake % addresses) + ":" +
                               std::to_string(1024 + handshake % 60000));
                clock->advance(600us);
                if (handshake % 100 == 0) {
                    ++probes;
                    heldProbes += host.heldAgainstNewDevice();
                }
            }
        };
        flood(10s);
        // Held against a new device at most for the first few graces (before
        // the pressure), never later.
        EXPECT_LE(heldProbes * 10000 / probes, 1000) << heldProbes << " of " << probes;
        const int heldBefore = heldProbes;
        flood(5s);
        EXPECT_EQ(heldProbes, heldBefore) << "the flood holds the place once its addresses are barred";

        // The phone, which says HELLO at once.
        ASSERT_EQ(host.handshake("203.0.113.7:1", unknownFp), Verdict::takeOver);
        const auto phone = host.served->generation;
        takeover->noteMessage(phone, T::hello);
        flood(1500ms);
        EXPECT_EQ(host.served->generation, phone) << "the flood did not take the phone's place";
        takeover->noteMessage(phone, T::pairingRequest);
        heldBySession.insert(phone);  // before the user
        flood(5s);
        EXPECT_EQ(host.served->generation, phone);
        heldBySession.erase(phone);
    }
}

// Without the pairing gate a connection is held once its client sent a
// valid message and while it keeps sending: silent for 30 s, it gives way.
// A silent stranger is held only for its grace.
TEST_F(ConnectionTakeoverTest, AnOpenHostHoldsAConnectionOnlyWhileItsClientSends) {
    auto takeover = makeWithClock(false);
    Host host{*takeover};
    ASSERT_EQ(host.handshake("192.0.2.66:1"), Verdict::takeOver);  // silent
    EXPECT_EQ(host.handshake("198.51.100.1:1"), Verdict::refused) << "in its grace";
    clock->advance(2s);
    ASSERT_EQ(host.handshake("198.51.100.1:2"), Verdict::takeOver);
    const auto client = host.served->generation;
    clock->advance(100ms);
    takeover->noteMessage(client, T::hello);
    clock->advance(10s);
    EXPECT_EQ(host.handshake("192.0.2.66:2"), Verdict::refused);
    takeover->noteMessage(client, T::ping);
    clock->advance(29s);
    EXPECT_EQ(host.handshake("192.0.2.67:1"), Verdict::refused);
    EXPECT_EQ(host.handshake("198.51.100.1:3"), Verdict::sameAddress);
    const auto again = host.served->generation;
    takeover->noteMessage(again, T::hello);
    clock->advance(30s);
    EXPECT_EQ(takeover->holdOf(*host.served), ConnectionTakeover::Hold::none) << "silent for 30 s";
    EXPECT_EQ(host.handshake("192.0.2.67:2"), Verdict::takeOver);
    EXPECT_FALSE(askedHeldFor) << "without the gate the session's admission is not asked";
}

// Each connection's address and certificate stay known by generation, the
// newest 64 of them.
TEST_F(ConnectionTakeoverTest, EachConnectionIsKnownByItsGeneration) {
    auto takeover = makeWithClock(true);
    for (std::uint64_t generation = 1; generation <= 100; ++generation)
        takeover->served({generation, "192.0.2." + std::to_string(generation) + ":9",
                          generation % 2 ? std::optional<std::string>(unknownFp) : std::nullopt});
    for (std::uint64_t generation = 1; generation <= 100; ++generation)
        EXPECT_EQ(takeover->connection(generation).has_value(), generation > 36) << generation;
    const auto known = takeover->connection(37);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->remoteAddress, "192.0.2.37:9");
    EXPECT_EQ(known->certificateFingerprint, unknownFp);
    EXPECT_FALSE(known->trustedAtHandshake);
    EXPECT_EQ(takeover->connection(100)->certificateFingerprint, std::nullopt);
}

}  // namespace
