// Service registration with the avahi-daemon of scripts/test-services
// (reached over the system bus), checked with avahi-browse and Avahi's
// own resolver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ServiceAdvertiser.h"

namespace Platform {
namespace {

using namespace std::chrono_literals;

// The callbacks of one advertiser, waited for by the test.
struct Reports {
    // Guards both lists, as the callbacks may run on another thread while the test waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> registered;
    std::vector<std::string> failures;

    // Has to be called before the advertiser starts, or an early report would be lost.
    void attach(ServiceAdvertiser& advertiser) {
        advertiser.onRegistered = [this](const std::string& name) {
            std::lock_guard lock(mutex);
            registered.push_back(name);
            changed.notify_all();
        };
        advertiser.onFailure = [this](const std::string& message) {
            std::lock_guard lock(mutex);
            failures.push_back(message);
            changed.notify_all();
        };
    }
    // Ends at the first report of either kind or after ten seconds. A failure and a timeout both
    // give no value; the failures list tells them apart.
    std::optional<std::string> waitForName() {
        std::unique_lock lock(mutex);
        // The condition is tested before the first wait too, so a report that came before this
        // call is seen at once.
        changed.wait_for(lock, 10s, [this] { return !registered.empty() || !failures.empty(); });
        if (registered.empty()) return std::nullopt;
        return registered.front();
    }
};

// Gives the command's standard output, and an empty string if the pipe cannot be opened. The exit
// status is dropped.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// avahi-browse -p escapes names: "\032" for a space, "\035" for "#", "\046" for "." ...
std::string browseEscaped(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c == ' ' || c == '#' || c == '.' || c == '\\' || c == ';') {
            char buffer[8];
            // The digits are decimal, unlike the octal escapes of C: "#" is 35 and gives \035, so
            // "Den #2" becomes Den\032\0352.
            std::snprintf(buffer, sizeof buffer, "\\%03d", c);
            out += buffer;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Skips a DNS name at `offset` (labels or a compression pointer).
std::size_t skipName(const std::vector<std::uint8_t>& m, std::size_t offset) {
    // A name is a row of labels, each a length byte and that many characters, closed by a zero
    // byte. With 3, "Den", 0 at offset 12 the loop moves on to 16, finds the zero and returns 17.
    while (offset < m.size()) {
        const std::uint8_t length = m[offset];
        if (length == 0) return offset + 1;
        // Two set top bits mark a compression pointer. It takes two bytes and ends the name, so
        // its target need not be followed here.
        if ((length & 0xC0) == 0xC0) return offset + 2;
        offset += 1 + length;
    }
    return m.size();
}

// The TXT record's wire bytes for `instance` as the responder at `address`
// sends them, asked with a one-shot (legacy unicast) mDNS query.
std::optional<std::vector<std::uint8_t>> queryTxt(const std::string& address, const std::string& instance) {
    // The fixed DNS header of twelve bytes, with a question count of 1.
    std::vector<std::uint8_t> query{0x44, 0x44, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::string fqdn = instance + "._didadivu._udp.local";
    std::size_t start = 0;
    // The instance may hold dots of its own only in tests that do not use them.
    for (std::size_t dot = fqdn.find('.'); start <= fqdn.size(); dot = fqdn.find('.', start)) {
        // Each label goes out as its length and its characters: "_didadivu" is written as 9 and
        // nine bytes.
        const std::string label = fqdn.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // The zero closes the name. Then follow type 16 for TXT and class 1 for IN, two bytes each,
    // high byte first.
    query.insert(query.end(), {0, 0, 16, 0, 1});
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // UDP does not report a lost packet, so without a timeout recv would wait for ever on a silent
    // responder.
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5353);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // The socket is not bound to 5353, so the system picks another source port. That marks the
    // query as one-shot, and the responder answers straight to this socket.
    sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::vector<std::uint8_t> reply(9000);
    const ssize_t got = recv(fd, reply.data(), reply.size(), 0);
    close(fd);
    // Covers the timeout, where recv gives -1, and a datagram shorter than the DNS header.
    if (got < 12) return std::nullopt;
    reply.resize(static_cast<std::size_t>(got));
    // The counts are two bytes each, high byte first, so 1 and 2 would mean 258.
    const std::size_t questions = (reply[4] << 8) | reply[5];
    const std::size_t answers = (reply[6] << 8) | reply[7];
    std::size_t offset = 12;
    // The reply may repeat the question, which is a name followed by four bytes of type and class.
    for (std::size_t i = 0; i < questions; ++i) offset = skipName(reply, offset) + 4;
    for (std::size_t i = 0; i < answers && offset + 10 <= reply.size(); ++i) {
        offset = skipName(reply, offset);
        // Ten fixed bytes follow the name of a record: the type at 0, the class at 2, the time to
        // live at 4 and the data length at 8.
        const unsigned type = (reply[offset] << 8) | reply[offset + 1];
        const std::size_t length = (reply[offset + 8] << 8) | reply[offset + 9];
        offset += 10;
        // Stops at a record that claims more data than was received.
        if (offset + length > reply.size()) break;
        // Only one name was asked for, so the first TXT record is taken without comparing its
        // owner.
        if (type == 16) {
            return std::vector<std::uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(offset),
                                             reply.begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
        offset += length;
    }
    return std::nullopt;
}

class ServiceAdvertiserIntegrationTest : public ::testing::Test {
protected:
    // 32 pairs of hex digits joined by colons, 95 characters in all, starting 00:17:2e because the
    // second digit advances by 7 each time.
    const std::string fingerprint = [] {
        std::string text;
        const char* hex = "0123456789abcdef";
        for (int i = 0; i < 32; ++i) text += std::string{hex[i % 16], hex[(i * 7) % 16]} + (i < 31 ? ":" : "");
        return text;
    }();
    // The process id keeps test runs side by side from claiming the same service name.
    const std::string name = "Didadivu Test " + std::to_string(getpid());
    const std::int64_t port = 48484;

    void SetUp() override {
        if (std::system("command -v avahi-browse >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "avahi-browse is not installed";
        // A throwaway client tries the connection: without flags avahi_client_new fails when the
        // daemon is not running, and error says why. The client uses the poll object, so the poll
        // is freed last.
        AvahiSimplePoll* poll = avahi_simple_poll_new();
        int error = 0;
        AvahiClient* client =
            avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
        if (client) avahi_client_free(client);
        avahi_simple_poll_free(poll);
        if (!client) {
            GTEST_SKIP() << "avahi-daemon is not reachable over the system bus (" << avahi_strerror(error)
                         << "); run scripts/test-services start";
        }
    }
};

TEST_F(ServiceAdvertiserIntegrationTest, ServiceIsBrowsableWithTheExactTextRecord) {
    ServiceAdvertiser advertiser;
    Reports reports;
    reports.attach(advertiser);
    advertiser.start("  " + name + "  ", port, fingerprint, 2);
    EXPECT_TRUE(advertiser.isAdvertising());
    const auto registered = reports.waitForName();
    ASSERT_TRUE(registered) << (reports.failures.empty() ? "no report" : reports.failures.front());
    EXPECT_EQ(*registered, name);

    // The name entry keeps the spaces that the service name loses.
    const std::string listing = run("avahi-browse -rpt _didadivu._udp 2>/dev/null");
    std::string line;
    for (std::size_t start = 0; start < listing.size();) {
        const std::size_t end = listing.find('\n', start);
        const std::string current = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Lines with "=" are resolved entries and carry address, port and text, which the "+"
        // lines lack. The IPv4 entry is needed because queryTxt sends over IPv4.
        if (current.starts_with("=;") && current.find(";" + browseEscaped(name) + ";") != std::string::npos &&
            current.find(";IPv4;") != std::string::npos) {
            line = current;
            break;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_FALSE(line.empty()) << listing;
    EXPECT_NE(line.find(";" + std::to_string(port) + ";"), std::string::npos) << line;
    // The record on the wire, byte for byte. The name entry keeps the
    // spaces that the service name loses.
    const std::vector<std::uint8_t> expected = ServiceAdvertiser::txtRecord(
        {{"fp", ServiceAdvertiser::normalizedFingerprint(fingerprint)}, {"name", "  " + name + "  "}, {"v", "2"}});
    // "fp=" is 3 bytes and the fingerprint without its colons 64, so the first length byte is 67.
    ASSERT_EQ(expected[0], 67);
    std::vector<std::string> fields;
    // The 0 in semi only lets the loop begin. The last field has no semicolon after it and takes
    // the rest of the line.
    for (std::size_t start = 0, semi = 0; semi != std::string::npos; start = semi + 1) {
        semi = line.find(';', start);
        fields.push_back(line.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    }
    // The fields are the mark, interface, protocol, name, type, domain, host and address, so the
    // address has index 7 and needs eight fields.
    ASSERT_GE(fields.size(), 8u);
    EXPECT_EQ(queryTxt(fields[7], name), expected) << "responder " << fields[7];
    // avahi-browse prints the strings last to first.
    const std::string txt =
        "\"v=2\" \"name=  " + name + "  \" \"fp=" + ServiceAdvertiser::normalizedFingerprint(fingerprint) + "\"";
    EXPECT_TRUE(line.ends_with(txt)) << line;

    // A second start while advertising changes nothing.
    advertiser.start(name, port, fingerprint, 2);
    // isAdvertising must be false as soon as stop returns; nothing is waited for in between.
    advertiser.stop();
    EXPECT_FALSE(advertiser.isAdvertising());
}

TEST_F(ServiceAdvertiserIntegrationTest, SecondServiceWithTheSameNameGetsAnAlternativeName) {
    ServiceAdvertiser first;
    ServiceAdvertiser second;
    Reports firstReports, secondReports;
    firstReports.attach(first);
    secondReports.attach(second);
    first.start(name, port, fingerprint, 2);
    // The first service must hold the name before the second starts, or either of them could be
    // the one renamed.
    ASSERT_EQ(firstReports.waitForName(), name);
    second.start(name, port + 1, fingerprint, 2);
    const auto alternative = secondReports.waitForName();
    ASSERT_TRUE(alternative) << (secondReports.failures.empty() ? "no report" : secondReports.failures.front());
    EXPECT_NE(*alternative, name);
    // Only the beginning is fixed, which leaves the form of the suffix open; Avahi's own scheme
    // appends " #2".
    EXPECT_TRUE(alternative->starts_with(name)) << *alternative;
}

TEST(ServiceAdvertiserWithoutDaemonTest, MissingDaemonIsReportedWithTheRegisterText) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied, because setenv may invalidate the text that getenv points to.
    const std::string previous = saved ? saved : "";
    // A socket path that does not exist makes the bus unreachable even on a machine where the
    // daemon runs.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/didadivu-test-system-bus", 1);
    ServiceAdvertiser advertiser;
    try {
        advertiser.start("Den", 8484, "AB", 2);
        ADD_FAILURE() << "start succeeded without a daemon";
    } catch (const ServiceAdvertisingError& e) {
        // The comparison stops after the minus sign: the status must be negative, but its number
        // is left open.
        EXPECT_TRUE(std::string(e.what()).starts_with("DNSServiceRegister failed with status -")) << e.what();
    }
    EXPECT_FALSE(advertiser.isAdvertising());
    // An unset variable is not the same as an empty one, so it is removed again rather than set to
    // "".
    if (saved) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace Platform
