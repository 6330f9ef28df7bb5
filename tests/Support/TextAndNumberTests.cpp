/*
 * These tests pin down the text and number helpers with tables of inputs and exact expected
 * results. They cover decimal formatting, conversion from double to integer, UTF-8 checking,
 * repair and truncation, the white space property, and the cutting of long client text. Most of
 * them loop over a local case table and attach the input or its name to a failure. Nothing is
 * shared between tests except the process-wide numeric locale, which the first one changes and
 * puts back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Support/ClientText.h"
#include "Support/FixedFormat.h"
#include "Support/NumericCast.h"
#include "Support/Utf8.h"

using namespace Support;

TEST(FixedFormat, TableIgnoresLocale) {
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may not exist; the helper must not care either way
    struct Case {
        double v;
        int p;
        const char* out;
    };
    // The values pick out rounding: 2.5 with no decimals gives "2" because a tie goes to the even
    // digit, while 12.345 gives "12.35" because the nearest double lies slightly above the tie.
    // Under a German locale a printf-style formatter would write a comma here.
    const Case cases[] = {
        {0.0, 2, "0.00"}, {1.005, 1, "1.0"}, {12.345, 2, "12.35"}, {-3.14159, 1, "-3.1"},  {1e6, 0, "1000000"},
        {2.5, 0, "2"},    {NAN, 2, "nan"},   {INFINITY, 1, "inf"}, {-INFINITY, 1, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFixed(c.v, c.p), c.out) << c.v;
    std::setlocale(LC_NUMERIC, "C");
}

TEST(NumericCast, GuardsEveryUnsafeValue) {
    // The fraction is dropped towards zero, so -12.9 becomes -12 and not -13.
    EXPECT_EQ(checkedIntegral<std::int32_t>(12.9), 12);
    EXPECT_EQ(checkedIntegral<std::int32_t>(-12.9), -12);
    EXPECT_FALSE(checkedIntegral<std::int32_t>(NAN));
    EXPECT_FALSE(checkedIntegral<std::int32_t>(INFINITY));
    EXPECT_FALSE(checkedIntegral<std::int32_t>(2147483648.0));
    EXPECT_EQ(checkedIntegral<std::int32_t>(-2147483648.0), std::numeric_limits<std::int32_t>::min());
    EXPECT_FALSE(checkedIntegral<std::uint16_t>(-1.0));
    EXPECT_FALSE(checkedIntegral<std::uint16_t>(65536.0));
    // This is 2^64, one past the largest value. That largest value itself rounds up to 2^64 as a
    // double, so a plain "not greater than max" comparison would let this through; the same holds
    // for 2^63 below.
    EXPECT_FALSE(checkedIntegral<std::uint64_t>(18446744073709551616.0));
    EXPECT_FALSE(checkedIntegral<std::int64_t>(9223372036854775808.0));
    EXPECT_EQ(clampedIntegral<std::uint8_t>(300.0), 255);
    EXPECT_EQ(clampedIntegral<std::int8_t>(-300.0), -128);
    EXPECT_EQ(clampedIntegral<int>(NAN, 7), 7);
    EXPECT_TRUE(isWholeIn<std::uint16_t>(65535.0));
    EXPECT_FALSE(isWholeIn<std::uint16_t>(2.5));
}

TEST(Utf8, ValidationAndRepairTable) {
    struct Case {
        std::string in;
        bool valid;
        std::string repaired;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // The number of replacements follows how far a sequence was still possible. ED cannot be
    // followed by A0, so ED, A0 and 80 give three, while E2 82 is a valid beginning and gives one.
    // The literal with FF is split because the following b would otherwise be read as another hex
    // digit.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false, "a" + fffd + "b"},
        {"\xC0\xAF", false, fffd + fffd},                        // overlong
        {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate
        {"\xE2\x82", false, fffd},                               // truncated sequence is one maximal subpart
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
        EXPECT_EQ(repairUtf8(c.in), c.repaired) << c.in;
        EXPECT_TRUE(isValidUtf8(repairUtf8(c.in)));
    }
}

TEST(Utf8, TruncationStopsAtACharacterBoundary) {
    const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";  // 1 + 2 + 4 bytes
    EXPECT_EQ(truncateUtf8(s, 7), s);
    // Six bytes would end inside the four-byte character, so the cut moves back to byte 3.
    EXPECT_EQ(truncateUtf8(s, 6), "a\xC3\xA9");
    EXPECT_EQ(truncateUtf8(s, 3), "a\xC3\xA9");
    EXPECT_EQ(truncateUtf8(s, 2), "a");
    EXPECT_EQ(truncateUtf8(s, 0), "");
    EXPECT_EQ(utf8CharacterCount(s), 3u);
}

TEST(Utf8, WhiteSpaceIsTheUnicodePropertyNotJustAscii) {
    for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(isUnicodeWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
    // Zero-width and joining characters look blank but are not white space.
    for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x200B, 0x200D, 0x2060, 0xFEFF, 0x3001})
        EXPECT_FALSE(isUnicodeWhiteSpace(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(ClientText, LongTextIsCutOnACharacterBoundaryAndMarked) {
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string euro = "\xE2\x82\xAC";       // 3 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The limit is 256 bytes with the three-byte ellipsis included, which leaves 253 for text. For
    // the euro signs 84 * 3 = 252 fits and 85 would need 255. For bytes that are all continuation
    // bytes the cut backs off by three at most, from 253 to 250, and not to the start of the text.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"exactly the limit", std::string(256, 'a'), std::string(256, 'a')},
        {"one byte over", std::string(257, 'a'), std::string(253, 'a') + ellipsis},
        {"a megabyte", std::string(1 << 20, 'r'), std::string(253, 'r') + ellipsis},
        // 252 ASCII bytes, then a 4-byte character across the cut at 253.
        {"four-byte character across the cut", std::string(252, 'a') + emoji + "tail",
         std::string(252, 'a') + ellipsis},
        {"three-byte characters",
         [&] {
             std::string t;
             for (int i = 0; i < 100; ++i) t += euro;
             return t;
         }(),
         [&] {
             std::string t;
             for (int i = 0; i < 84; ++i) t += euro;
             return t + ellipsis;
         }()},
        {"not UTF-8 at all", std::string(300, '\x80'), std::string(250, '\x80') + ellipsis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bounded = boundedClientText(c.text);
        EXPECT_EQ(bounded, c.expected);
        EXPECT_LE(bounded.size(), maxClientTextBytes);
    }
}
