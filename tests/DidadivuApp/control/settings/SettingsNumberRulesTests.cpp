// The settings fields' number rules.
#include <gtest/gtest.h>

#include <limits>

#include "DidadivuApp/control/settings/SettingsNumberRules.h"

using DidadivuApp::Settings::clampedLogEntries;
using DidadivuApp::Settings::parseSettingsInteger;
using DidadivuApp::Settings::validPort;

// Parsing takes the whole string or nothing: one optional sign, then ASCII digits, with no spaces,
// separators or fraction.
TEST(SettingsNumberRules, ParsingAndRanges) {
    const struct {
        const char* text;
        std::optional<std::int64_t> number;
    } numbers[] = {
        {"2000", 2000},
        {"+2000", 2000},
        {"-5", -5},
        {"0", 0},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 2000", std::nullopt},
        {"20 00", std::nullopt},
        {"2,000", std::nullopt},
        {"2000.0", std::nullopt},
        {"--5", std::nullopt},
        {"+-5", std::nullopt},
        {"\u0662\u0660", std::nullopt},  // Arabic-Indic digits
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
    };
    // Decoding as UTF-8 turns the escaped row into real non-ASCII digits before it is parsed.
    for (const auto& n : numbers) EXPECT_EQ(parseSettingsInteger(QString::fromUtf8(n.text)), n.number) << n.text;

    // Both ends of 1024 to 65535 are valid, and a port outside them is refused, not moved to the
    // nearest end.
    EXPECT_EQ(validPort("1023"), std::nullopt);
    EXPECT_EQ(validPort("1024"), 1024);
    EXPECT_EQ(validPort("65535"), 65535);
    EXPECT_EQ(validPort("65536"), std::nullopt);
    EXPECT_EQ(validPort("+2000"), 2000);
    // Log entries are pulled into 100 to 10000 instead, so 50 gives 100; only text that fails to
    // parse gives nullopt.
    EXPECT_EQ(clampedLogEntries("50"), 100);
    EXPECT_EQ(clampedLogEntries("20000"), 10000);
    EXPECT_EQ(clampedLogEntries("+500"), 500);
    EXPECT_EQ(clampedLogEntries("abc"), std::nullopt);
}
