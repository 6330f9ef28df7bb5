/*
 * These tests fix how an identifier is read from text, written back and generated. Parsing takes
 * exactly the 36-character hyphenated form in either case, output is upper case, and bytes() keeps
 * the order of the text.
 */
#include <gtest/gtest.h>

#include <set>

#include "Support/Uuid.h"

using Support::Uuid;

TEST(Uuid, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"0123ABCD-4567-89EF-0123-456789ABCDEF", true},
        {"0123abcd-4567-89ef-0123-456789abcdef", true},
        {"0123abcd-4567-89EF-0123-456789abcDEF", true},
        {"0123ABCD-4567-89EF-0123-456789ABCDE", false},    // 35 characters
        {"0123ABCD-4567-89EF-0123-456789ABCDEF0", false},  // 37 characters
        {"0123ABCD-4567-89EF-0123-456789ABCDEG", false},   // bad hex
        {"0123ABCD04567-89EF-0123-456789ABCDEF", false},   // hyphen missing
        {"0123ABC-D4567-89EF-0123-456789ABCDEF", false},   // hyphen misplaced
        {"{123ABCD-4567-89EF-0123-456789ABCDEF", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Uuid::parse(c.text).has_value(), c.ok) << c.text;
    }
}

TEST(Uuid, TextIsUpperCaseAndByteOrderFollowsText) {
    auto id = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->string(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(id->bytes()[0], 0x00);
    EXPECT_EQ(id->bytes()[3], 0x33);
    EXPECT_EQ(id->bytes()[15], 0xFF);
    // Reading the upper-case output gives an identifier equal to the one read from lower case, so
    // case is not part of its value.
    EXPECT_EQ(Uuid::parse(id->string()), id);
}

TEST(Uuid, OptionalTextIsEmptyWithoutAnIdentifier) {
    EXPECT_EQ(Support::uuidText(Uuid::parse("00112233-4455-6677-8899-aabbccddeeff")),
              "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(Support::uuidText(Uuid()), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Support::uuidText(std::nullopt), "");
}

TEST(Uuid, RandomIsVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = Uuid::random();
        // The high half of byte 6 holds the version, so it lies between 0x40 and 0x4F; the top two
        // bits of byte 8 are the variant, binary 10.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        seen.insert(id.string());
    }
    // The set drops duplicates, so 200 entries mean that no two identifiers were equal.
    EXPECT_EQ(seen.size(), 200u);
}
