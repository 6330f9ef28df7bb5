/*
 * Tests, without a daemon, how ServiceAdvertiser turns its settings into what goes on the network:
 * the service name, the normalized fingerprint and the TXT record, and how it refuses ports out of
 * range. The record is compared byte for byte, and Avahi's own parser must accept and reproduce
 * it. The last test writes small files for computerName and checks when the host name takes over.
 */
#include <gtest/gtest.h>

#include <avahi-common/strlst.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/ComputerName.h"
#include "Platform/ServiceAdvertiser.h"

namespace Platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Platform::computerName;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(ServiceAdvertiserTest, ServiceNames) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const std::string twoByte = "\xC3\xA9";                                     // é
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman: one cluster, 11 bytes
    // The limit is 63 bytes, that of a DNS label. 31 two-byte letters make 62 and one more would
    // make 64. The family needs 11 bytes: after 52 letters it just fits, while after 55 it would
    // reach 66 and is dropped whole rather than cut at the joiner.
    const std::vector<Case> cases{
        {"  Jane's Desktop  ", "Jane's Desktop"},
        {"\n\tStudio\r\n", "Studio"},
        {"\xE3\x80\x80Wide\xC2\xA0", "Wide"},  // ideographic space and no-break space
        {"   ", "Didadivu"},
        {"", "Didadivu"},
        {std::string(63, 'x'), std::string(63, 'x')},
        {std::string(70, 'x'), std::string(63, 'x')},
        {repeat(twoByte, 40), repeat(twoByte, 31)},
        // "e" + combining acute is one character: never split from its accent.
        {std::string(62, 'x') + "e\xCC\x81", std::string(62, 'x')},
        {std::string(55, 'x') + family, std::string(55, 'x')},
        {std::string(52, 'x') + family, std::string(52, 'x') + family},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServiceAdvertiser::serviceName(c.name), c.expected);
    }
}

TEST(ServiceAdvertiserTest, TextRecords) {
    const std::string displayFingerprint = repeat("AB:", 31) + "AB";  // 95 characters
    const Bytes record = ServiceAdvertiser::txtRecord(
        {{"fp", ServiceAdvertiser::normalizedFingerprint(displayFingerprint)}, {"name", "  Den  "}, {"v", "2"}});
    // Each entry follows a byte with its length: 3 + 64 = 67 for fp, 5 + 7 = 12 for the name with
    // its four spaces, and 3 for v.
    Bytes expected{67};
    const Bytes fp = bytes("fp=" + repeat("AB", 32));
    expected.insert(expected.end(), fp.begin(), fp.end());
    expected.push_back(12);
    const Bytes name = bytes("name=  Den  ");
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(3);
    const Bytes v = bytes("v=2");
    expected.insert(expected.end(), v.begin(), v.end());
    EXPECT_EQ(record, expected);

    // An entry over 255 bytes is left out; the others keep their order.
    const Bytes withLongName =
        ServiceAdvertiser::txtRecord({{"fp", "AA"}, {"name", std::string(251, 'n')}, {"v", "2"}});
    // "name=" and 251 letters make 256, one more than a length byte can hold. With 250 letters the
    // entry is exactly 255.
    EXPECT_EQ(withLongName, (Bytes{5, 'f', 'p', '=', 'A', 'A', 3, 'v', '=', '2'}));
    const Bytes atLimit = ServiceAdvertiser::txtRecord({{"name", std::string(250, 'n')}});
    // The 255 bytes of the entry and its length byte.
    ASSERT_EQ(atLimit.size(), 256u);
    EXPECT_EQ(atLimit[0], 255);
    // No entries give no bytes at all, not a single empty string.
    EXPECT_TRUE(ServiceAdvertiser::txtRecord({}).empty());
}

TEST(ServiceAdvertiserTest, TextRecordReachesAvahiUnchanged) {
    const Bytes record = ServiceAdvertiser::txtRecord({{"fp", "0A1B"}, {"name", "Den"}, {"v", "2"}});
    AvahiStringList* list = nullptr;
    ASSERT_EQ(avahi_string_list_parse(record.data(), record.size(), &list), 0);
    // With a null buffer the call only returns the size it needs; the second call writes the
    // bytes.
    Bytes serialized(avahi_string_list_serialize(list, nullptr, 0));
    avahi_string_list_serialize(list, serialized.data(), serialized.size());
    avahi_string_list_free(list);
    EXPECT_EQ(serialized, record);
}

TEST(ServiceAdvertiserTest, FingerprintsAreNormalized) {
    // Separators and white space go and letters become upper case, so fingerprints written in
    // different styles compare equal.
    EXPECT_EQ(ServiceAdvertiser::normalizedFingerprint("ab:cd-ef 01\n23\t"), "ABCDEF0123");
    EXPECT_EQ(ServiceAdvertiser::normalizedFingerprint(""), "");
}

TEST(ServiceAdvertiserTest, PortsOutsideTheRangeThrowBeforeRegistering) {
    // 0 and 65536 are the nearest values on either side of the valid range from 1 to 65535.
    for (std::int64_t port : {0, -1, 65536}) {
        ServiceAdvertiser advertiser;
        try {
            advertiser.start("Den", port, "AB", 2);
            FAIL() << "no error for port " << port;
        } catch (const ServiceAdvertisingError& e) {
            // The exact text shows that the port was refused, and not that a daemon was missing.
            EXPECT_EQ(std::string(e.what()), "bonjour listen port " + std::to_string(port) + " is out of range");
        }
        EXPECT_FALSE(advertiser.isAdvertising());
    }
}

TEST(ComputerNameTest, PrettyHostNameWinsOverTheHostName) {
    // HOST_NAME_MAX does not count the closing zero. gethostname need not write one when it cuts a
    // name, so the last byte is kept out of its reach.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("didadivu-machine-info-" + std::to_string(getpid()));
    struct Case {
        std::string contents;
        std::string expected;
    };
    // The value may stand in double quotes with escapes, in single quotes or bare. An empty value
    // counts like a missing one.
    const std::vector<Case> cases{
        {"PRETTY_HOSTNAME=\"Jane's \\\"Mac\\\"\"\nICON_NAME=computer\n", "Jane's \"Mac\""},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME='Den PC'\n", "Den PC"},
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"PRETTY_HOSTNAME=\n", host},
        {"", host},
    };
    for (const Case& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before computerName reads it. Opening also clears the text of the case before.
        std::ofstream(file) << c.contents;
        EXPECT_EQ(computerName(file), c.expected);
    }
    std::filesystem::remove(file);
    // A missing file is not an error and leads to the host name too.
    EXPECT_EQ(computerName(file), host);
}

}  // namespace
}  // namespace Platform
