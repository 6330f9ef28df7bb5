/*
 * Compares the DER output of CertificateASN1 with byte strings worked out by hand. The tests climb
 * from single integers and lengths, through identifiers, names and times, to the unsigned body of
 * a certificate that is built from all of them. Exact bytes matter because DER allows just one
 * encoding for a value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "DidadivuSecurity/CertificateASN1.h"

using namespace DidadivuSecurity;
using Bytes = CertificateASN1::Bytes;

namespace {

// timegm reads the fields as UTC; mktime would shift them by the local time zone and make the
// results depend on the machine. struct tm counts years from 1900 and months from 0.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Writes the length as a single byte, which is valid DER only below 128. The time strings used
// here have 13 or 15 characters.
Bytes ascii(std::uint8_t tag, const std::string& text) {
    Bytes out(text.size() + 2);
    out[0] = tag;
    out[1] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 2);
    return out;
}

}  // namespace

TEST(CertificateASN1Test, IntegersAndLengths) {
    struct IntegerCase {
        Bytes magnitude;
        Bytes expected;
    };
    // Magnitudes are unsigned and big-endian. Leading zeros are stripped, then one 00 is put back
    // if the top bit is set, since DER would otherwise read the number as negative: 00 80 stays 00
    // 80, but 00 00 7F shrinks to 7F. Empty input encodes as zero.
    const std::vector<IntegerCase> integers = {
        {{0x01}, {0x02, 0x01, 0x01}},
        {{0x80}, {0x02, 0x02, 0x00, 0x80}},
        {{0x00, 0x00, 0x7F}, {0x02, 0x01, 0x7F}},
        {{0x00, 0x80}, {0x02, 0x02, 0x00, 0x80}},
        {{}, {0x02, 0x01, 0x00}},
        {{0x00}, {0x02, 0x01, 0x00}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x02, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : integers) EXPECT_EQ(CertificateASN1::integer(c.magnitude), c.expected);

    EXPECT_EQ(CertificateASN1::length(0), (Bytes{0x00}));
    EXPECT_EQ(CertificateASN1::length(127), (Bytes{0x7F}));
    // From 128 on, the first byte is 0x80 plus the number of length bytes that follow.
    EXPECT_EQ(CertificateASN1::length(128), (Bytes{0x81, 0x80}));
    EXPECT_EQ(CertificateASN1::length(256), (Bytes{0x82, 0x01, 0x00}));
    EXPECT_EQ(CertificateASN1::length(65536), (Bytes{0x83, 0x01, 0x00, 0x00}));
    const Bytes content(200, 0xAB);
    const Bytes tagged = CertificateASN1::tagged(0x04, content);
    // 200 is 0xC8 and needs the long form, so the header takes three bytes and the total is 203.
    EXPECT_EQ(Bytes(tagged.begin(), tagged.begin() + 3), (Bytes{0x04, 0x81, 0xC8}));
    EXPECT_EQ(tagged.size(), 203u);
}

TEST(CertificateASN1Test, ObjectIdentifiers) {
    // The first two arcs share one byte: 1 * 40 + 2 = 42 = 0x2A. Later arcs are base 128 with the
    // top bit set on all but the last byte: 840 = 6 * 128 + 72 gives 86 48.
    EXPECT_EQ(CertificateASN1::objectIdentifier("1.2.840.10045.4.3.2"),
              (Bytes{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}));
    EXPECT_EQ(CertificateASN1::objectIdentifier("2.5.4.3"), (Bytes{0x06, 0x03, 0x55, 0x04, 0x03}));
    EXPECT_EQ(CertificateASN1::objectIdentifier("1.2.840.10045.3.1.7"),
              (Bytes{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));
    // At least two arcs are needed, none empty or non-numeric. The first may be at most 2, and
    // under 0 or 1 the second must stay below 40.
    for (const char* bad : {"", "1", "1..2", "1.x", "3.1", "1.40", "1.2."}) {
        EXPECT_THROW(CertificateASN1::objectIdentifier(bad), std::invalid_argument) << bad;
    }
}

TEST(CertificateASN1Test, NamesAndBitStrings) {
    EXPECT_EQ(CertificateASN1::name(""),
              (Bytes{0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x00}));
    // The empty name above takes 13 bytes, and the 13 characters of this one make 26.
    EXPECT_EQ(CertificateASN1::name("Didadivu Host").size(), 26u);
    // The 00 before the content is the number of unused bits in the last byte.
    EXPECT_EQ(CertificateASN1::bitString(Bytes{0xAA}), (Bytes{0x03, 0x02, 0x00, 0xAA}));
    const Bytes point(65, 0x04);
    const Bytes spki = CertificateASN1::subjectPublicKeyInfo(point);
    EXPECT_EQ(spki.size(), 91u);
    EXPECT_EQ(Bytes(spki.begin(), spki.begin() + 4), (Bytes{0x30, 0x59, 0x30, 0x13}));
}

TEST(CertificateASN1Test, TimesUseUTCTimeUntil2049AndGeneralizedTimeFrom2050) {
    EXPECT_EQ(CertificateASN1::utcTime(utc(2030, 1, 2, 3, 4, 5)), ascii(0x17, "300102030405Z"));
    EXPECT_EQ(CertificateASN1::validityTime(utc(2030, 1, 2, 3, 4, 5)), ascii(0x17, "300102030405Z"));
    EXPECT_EQ(CertificateASN1::validityTime(utc(2049, 12, 31, 23, 59, 59)), ascii(0x17, "491231235959Z"));
    // UTCTime has a two-digit year that stands for 1950 to 2049. Dates outside that range, on
    // either side, need the four-digit GeneralizedTime, and a five-digit year fits neither.
    EXPECT_EQ(CertificateASN1::validityTime(utc(2050, 1, 1, 0, 0, 0)), ascii(0x18, "20500101000000Z"));
    EXPECT_EQ(CertificateASN1::validityTime(utc(1950, 1, 1, 0, 0, 0)), ascii(0x17, "500101000000Z"));
    EXPECT_EQ(CertificateASN1::validityTime(utc(1949, 12, 31, 23, 59, 59)), ascii(0x18, "19491231235959Z"));
    EXPECT_EQ(CertificateASN1::validityTime(utc(9999, 12, 31, 23, 59, 59)), ascii(0x18, "99991231235959Z"));
    EXPECT_THROW(CertificateASN1::validityTime(utc(10000, 1, 1, 0, 0, 0)), std::out_of_range);
}

TEST(CertificateASN1Test, TbsCertificateLayout) {
    const Bytes point(65, 0x04);
    const Bytes tbs =
        CertificateASN1::tbsCertificate("Didadivu Host", 1, utc(2030, 1, 2, 3, 4, 5), utc(2040, 1, 2, 3, 4, 5), point);
    // 168 + 2n + s content bytes for a name of n bytes and a serial of s bytes.
    ASSERT_EQ(tbs.size(), 3u + 168 + 2 * 13 + 1);
    EXPECT_EQ(Bytes(tbs.begin(), tbs.begin() + 3), (Bytes{0x30, 0x81, 168 + 26 + 1}));
    // A0 03 wraps the version, where the value 2 means v3. The serial number 1 follows.
    EXPECT_EQ(Bytes(tbs.begin() + 3, tbs.begin() + 11), (Bytes{0xA0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x01, 0x01}));
}
