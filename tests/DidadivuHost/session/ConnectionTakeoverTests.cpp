#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "DidadivuHost/session/ConnectionTakeover.h"
#include "Support/Uuid.h"

// Who may take the served connection's place: a table of the served
// connection's state, the newcomer's address and its certificate.

namespace {

using DidadivuHost::Session::ConnectionTakeover;
using Verdict = ConnectionTakeover::Verdict;

const std::string trustedFp = "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD";
const std::string blockedFp = "11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00";
const std::string unknownFp = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

class ConnectionTakeoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        trustFile = std::filesystem::temp_directory_path() / ("didadivu-takeover-" + Support::Uuid::random().string());
        // The trusted entry is written in another form than the one the
        // transport reports: the store compares normal forms.
        std::ofstream(trustFile) << "{\"devices\":[{\"name\":\"Phone\",\"fingerprint\":\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"},"
                                    "{\"name\":\"Old\",\"fingerprint\":\"" << blockedFp << "\",\"blocked\":true}]}";
    }
    void TearDown() override { std::filesystem::remove(trustFile); }

    ConnectionTakeover make(bool held) {
        return ConnectionTakeover(ConnectionTakeover::Hooks{
            .isHeld =
                [this, held](std::uint64_t generation) {
                    askedHeldFor = generation;
                    return held;
                },
            .isTrusted =
                [this](const std::string& fingerprint) {
                    ++trustLookups;
                    return ConnectionTakeover::trustedIn(trustFile)(fingerprint);
                },
        });
    }

    std::filesystem::path trustFile;
    std::optional<std::uint64_t> askedHeldFor;
    int trustLookups = 0;
};

TEST_F(ConnectionTakeoverTest, OnlyTheSameDeviceOrATrustedOneTakesOverAHeldConnection) {
    const ConnectionTakeover::Connection served{7, "192.0.2.5:50123", trustedFp};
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
        const ConnectionTakeover takeover = make(c.held);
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
        EXPECT_EQ(ConnectionTakeover::sameIP(c.a, c.b), c.same) << c.a.value_or("<none>") << " " << c.b.value_or("<none>");
}

TEST_F(ConnectionTakeoverTest, AMissingTrustFileTrustsNobody) {
    std::filesystem::remove(trustFile);
    EXPECT_FALSE(ConnectionTakeover::trustedIn(trustFile)(trustedFp));
    const ConnectionTakeover takeover = make(true);
    EXPECT_EQ(takeover.decide({2, "198.51.100.9:4000", trustedFp}, {1, "192.0.2.5:1", std::nullopt}), Verdict::refused);
}

}  // namespace
