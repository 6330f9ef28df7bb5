/*
 * Checks how certificate fingerprints are written, brought to a normal form and compared with a
 * pinned value, and which error each bad input gives. PinVerifier compares normal forms, so the
 * rules tested for FingerprintFormatter decide which pins count as equal. Errors are caught as
 * values, which lets the tests compare their kind, text, code and debug form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuSecurity/PinVerifier.h"

using namespace DidadivuSecurity;

namespace {

// Returns a copy of the error, or nullopt if the call threw nothing. Exceptions of other types
// pass through and fail the test.
std::optional<DidadivuSecurityError> errorOf(auto&& call) {
    try {
        call();
    } catch (const DidadivuSecurityError& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace

TEST(FingerprintFormatterTest, FormatsBytesAndDigests) {
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(FingerprintFormatter::format(bytes), "0A:FF");
    EXPECT_EQ(FingerprintFormatter::format({}), "");

    const std::uint8_t abc[] = {'a', 'b', 'c'};
    // The SHA-256 of "abc" is a published test value, so the expected text does not depend on the
    // code under test.
    const std::string fingerprint = FingerprintFormatter::sha256Fingerprint(abc);
    EXPECT_EQ(fingerprint,
              "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
    EXPECT_EQ(FingerprintFormatter::sha256Fingerprint({}).size(), 95u);
    EXPECT_EQ(FingerprintFormatter::normalized(fingerprint).size(), 64u);
}

TEST(FingerprintFormatterTest, NormalizesOrRejects) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;  // nullopt: invalidFingerprint(input)
    };
    // Colons, hyphens and Unicode white space are dropped wherever they stand, so "a:b:c:d" gives
    // ABCD. What remains must be a non-empty, even number of ASCII hex digits. Literals are split
    // after an escape because "\x85B" would take the B as another hex digit. The case with a NUL
    // passes its length, or the string would end at a valid "AB".
    const std::vector<Case> cases = {
        {"ab:CD-ef 01", "ABCDEF01"},
        {"ab cd", "ABCD"},
        {"AB-CD", "ABCD"},
        {"a:b:c:d", "ABCD"},
        {"\t a b\r\n\v\f", "AB"},
        {"A\xC2\x85"
         "B",
         "AB"},  // U+0085 next line
        {"A\xC2\xA0"
         "B\xE2\x80\x83"
         "C\xE3\x80\x80"
         "D",
         "ABCD"},  // no-break, em and ideographic spaces
        {"A\xE2\x80\xA8"
         "B",
         "AB"},  // line separator (category Z)
        {"00", "00"},
        {"", std::nullopt},
        {":-:", std::nullopt},
        {"ABC", std::nullopt},
        {"G1", std::nullopt},
        {"\xEF\xBC\x91\xEF\xBC\x92", std::nullopt},  // full-width digits 12
        {"A\xE2\x80\x8B"
         "B",
         std::nullopt},               // zero-width space is not white space
        {"AB\xFF", std::nullopt},     // invalid UTF-8
        {"A\xC1\x81", std::nullopt},  // overlong encoding
        {std::string("AB\0CD", 5), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string& input = c.input;
        if (c.expected) {
            EXPECT_EQ(FingerprintFormatter::normalized(input), *c.expected) << input;
        } else {
            const auto error = errorOf([&] { FingerprintFormatter::normalized(input); });
            ASSERT_TRUE(error.has_value()) << input;
            // The error carries the input as it was given, not a partly cleaned form.
            EXPECT_EQ(*error, DidadivuSecurityError::invalidFingerprint(input));
            EXPECT_STREQ(error->code(), "INVALID_FINGERPRINT");
        }
    }
}

TEST(PinVerifierTest, ComparesNormalForms) {
    EXPECT_NO_THROW(PinVerifier::verify("aa:bb", "AABB"));

    auto mismatch = errorOf([] { PinVerifier::verify("aa", "ab"); });
    ASSERT_TRUE(mismatch);
    // The error holds the normal forms, so "aa" and "ab" are reported in upper case.
    EXPECT_EQ(*mismatch, DidadivuSecurityError::pinMismatch("AA", "AB"));
    EXPECT_STREQ(mismatch->code(), "PIN_MISMATCH");
    EXPECT_EQ(mismatch->debugDescription(), R"(pinMismatch(expected: "AA", actual: "AB"))");

    auto bothInvalid = errorOf([] { PinVerifier::verify("zz", "yy"); });
    ASSERT_TRUE(bothInvalid);
    // The expected pin is checked first, so when both are invalid the error names "zz".
    EXPECT_EQ(*bothInvalid, DidadivuSecurityError::invalidFingerprint("zz"));

    auto actualInvalid = errorOf([] { PinVerifier::verify("AA", "y"); });
    ASSERT_TRUE(actualInvalid);
    EXPECT_EQ(*actualInvalid, DidadivuSecurityError::invalidFingerprint("y"));

    // This overload hashes the bytes itself. They are "abc" again, so the digest above must match,
    // here in lower case and without colons.
    const std::uint8_t der[] = {'a', 'b', 'c'};
    EXPECT_NO_THROW(PinVerifier::verify("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", der));
    // Valid hex and a true prefix of the digest, but a shortened pin must not match.
    EXPECT_THROW(PinVerifier::verify("ba7816bf", der), DidadivuSecurityError);
}

TEST(DidadivuSecurityErrorTest, CodesAndDebugForms) {
    const auto storage = DidadivuSecurityError::certificateStorageFailed("Application Support directory unavailable");
    EXPECT_STREQ(storage.code(), "CERTIFICATE_STORAGE_FAILED");
    EXPECT_EQ(storage.debugDescription(), R"(certificateStorageFailed("Application Support directory unavailable"))");
    EXPECT_STREQ(DidadivuSecurityError::certificateGenerationFailed("x").code(), "CERTIFICATE_GENERATION_FAILED");
    // Quotes, backslashes and line breaks are escaped, which keeps the debug form on one line.
    EXPECT_EQ(DidadivuSecurityError::invalidFingerprint("a\"b\\c\n").debugDescription(),
              R"(invalidFingerprint("a\"b\\c\n"))");
    // The text is the same, so only the kind can tell these two apart.
    EXPECT_FALSE(DidadivuSecurityError::certificateStorageFailed("x") ==
                 DidadivuSecurityError::certificateGenerationFailed("x"));
}
