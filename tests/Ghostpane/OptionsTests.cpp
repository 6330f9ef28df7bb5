/*
 * Checks how command line text becomes settings, without an X server. The tests go from the inside
 * out: the integer rule, then size lists built on such numbers, then whole command lines, and last
 * the list of displays that the settings resolve to. Bad values do not make parsing fail; they are
 * dropped or leave the earlier setting in place. An empty result from parseArguments stands for a
 * request for help, which parseOptions turns into an exit.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Ghostpane/Options.h"

namespace Ghostpane {
namespace {

// Puts a program path in front, as in a real argument vector, so the options under test start at
// index 1.
std::vector<std::string> args(std::initializer_list<const char*> rest) {
    std::vector<std::string> all{"/usr/libexec/Ghostpane"};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST(GhostpaneOptions, IntegerRule) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The whole text must be decimal digits with at most one sign in front. Values outside 64 bits
    // give no result instead of being clamped: one above the maximum is refused, while the minimum
    // itself still parses.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-2", -2},
        {"007", 7},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {"\u0661", std::nullopt},  // Arabic-Indic digit one
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseInteger(text), expected) << '"' << text << '"';
}

TEST(GhostpaneOptions, SizeLists) {
    // Entries are judged one by one, and a bad one is dropped without touching its neighbours.
    // Empty parts around an x do not count, so "1920xx1080" still has two numbers, but
    // "1920x1080x60" has three and is dropped. Blanks are trimmed only at the ends of an entry: in
    // "1920 x 1080" they reach the numbers, which refuse them. Zero and negative sides are dropped
    // too.
    const std::vector<std::pair<std::string, std::vector<Size>>> cases = {
        {"1920x1080,2560x1440", {{1920, 1080}, {2560, 1440}}},
        {" 1920x1080 ,\t1280x720\t", {{1920, 1080}, {1280, 720}}},
        {"\u00A01920x1080\u3000", {{1920, 1080}}},  // Unicode space separators are trimmed
        {"1920X1080", {{1920, 1080}}},
        {"+1920x+1080", {{1920, 1080}}},
        {"1920x1080x", {{1920, 1080}}},
        {"x1920x1080", {{1920, 1080}}},
        {"1920xx1080", {{1920, 1080}}},
        {",,1280x720,,", {{1280, 720}}},
        {"1920 x 1080", {}},
        {"1920x1080x60", {}},
        {"0x1080,1920x0,-1x5", {}},
        {"1920", {}},
        {"1920x1080\n", {}},  // line breaks are not trimmed
        {"axb,1920x1080,12x", {{1920, 1080}}},
        {",,,", {}},
        {"", {}},
        {"9223372036854775807x1", {{std::numeric_limits<std::int64_t>::max(), 1}}},
        {"99999999999999999999x1", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseSizes(text), expected) << '"' << text << '"';
}

TEST(GhostpaneOptions, CommandLines) {
    struct Case {
        std::vector<std::string> arguments;
        std::int64_t count;
        std::int64_t width;
        std::int64_t height;
        std::vector<Size> sizes;
        // No value means the option was not given; an empty string means it was given with an
        // empty path.
        std::optional<std::string> stateFile;
    };
    // The last usable value wins, and an unusable or missing one keeps what was there: "3" then
    // "abc" stays 3. Numbers below 1 become 1. An option takes the next argument whatever it looks
    // like, so in "--count --width 800" the count gets "--width", stays 1, and "800" is left as a
    // stray word. A later size list replaces the earlier one even when it comes out empty.
    const std::vector<Case> cases = {
        {args({}), 1, 1920, 1080, {}, std::nullopt},
        {{}, 1, 1920, 1080, {}, std::nullopt},
        {args({"--count", "0"}), 1, 1920, 1080, {}, std::nullopt},
        {args({"--count", "-2"}), 1, 1920, 1080, {}, std::nullopt},
        {args({"--count", "3", "--count", "abc"}), 3, 1920, 1080, {}, std::nullopt},
        {args({"--count", "3", "--count"}), 3, 1920, 1080, {}, std::nullopt},
        {args({"--count", "3", "--count", "2"}), 2, 1920, 1080, {}, std::nullopt},
        {args({"--width", "1280", "--height", "-5"}), 1, 1280, 1, {}, std::nullopt},
        {args({"--COUNT", "5", "--Width", "7"}), 1, 1920, 1080, {}, std::nullopt},
        {args({"--count", "--width", "800"}), 1, 1920, 1080, {}, std::nullopt},  // "--width" is the count's value
        {args({"stray", "--sizes", "1920x1080,2560x1440"}), 1, 1920, 1080, {{1920, 1080}, {2560, 1440}}, std::nullopt},
        {args({"--sizes", "1920x1080", "--sizes", ",,"}), 1, 1920, 1080, {}, std::nullopt},
        {args({"--state-file", ""}), 1, 1920, 1080, {}, std::string()},
        {args({"--state-file", "/tmp/a b", "--state-file", "--help"}), 1, 1920, 1080, {}, std::string("--help")},
    };
    for (const auto& c : cases) {
        const auto options = parseArguments(c.arguments);
        // An empty result would mean help, and the reads below need a value.
        ASSERT_TRUE(options.has_value());
        EXPECT_EQ(options->count, c.count);
        EXPECT_EQ(options->width, c.width);
        EXPECT_EQ(options->height, c.height);
        EXPECT_EQ(options->sizes, c.sizes);
        EXPECT_EQ(options->stateFile, c.stateFile);
    }
}

TEST(GhostpaneOptions, HelpWinsWhereverItStandsUnlessConsumedAsAValue) {
    EXPECT_FALSE(parseArguments(args({"--help"})));
    // Help wins over the valid count before it and the bad size list after it.
    EXPECT_FALSE(parseArguments(args({"--count", "2", "-h", "--sizes", "bad"})));
    EXPECT_FALSE(parseArguments(args({"--count", "2", "--help"})));
    // Here "--help" is the value of the count: it is no number, so the count keeps its default of
    // 1.
    const auto consumed = parseArguments(args({"--count", "--help"}));
    ASSERT_TRUE(consumed);
    EXPECT_EQ(consumed->count, 1);
    // Option names are case-sensitive, so these are unknown words and are passed over.
    EXPECT_TRUE(parseArguments(args({"--HELP", "-H"})));
}

TEST(GhostpaneOptions, HelpPrintsUsageAndExitsZero) {
    // parseOptions ends the process, so it runs in a child of the test. The empty pattern matches
    // any error output, which leaves only the exit code checked.
    EXPECT_EXIT(parseOptions(args({"--count", "2", "-h"})), testing::ExitedWithCode(0), "");
}

TEST(GhostpaneOptions, ResolvedSizes) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<Size> expected;
    };
    // Listed sizes come first, and width x height fills up to the count. With count 3 and one
    // listed size, two entries of 1280x800 follow 2560x1440. A list longer than the count is kept
    // whole.
    const std::vector<Case> cases = {
        {args({}), {{1920, 1080}}},
        {args({"--count", "2", "--width", "800", "--height", "600"}), {{800, 600}, {800, 600}}},
        {args({"--count", "3", "--sizes", "2560x1440", "--width", "1280", "--height", "800"}),
         {{2560, 1440}, {1280, 800}, {1280, 800}}},
        {args({"--sizes", "1920x1080,2560x1440"}), {{1920, 1080}, {2560, 1440}}},  // never shortened to count
        {args({"--count", "2", "--sizes", "bad,,"}), {{1920, 1080}, {1920, 1080}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseArguments(c.arguments)->resolvedSizes(), c.expected);
}

TEST(GhostpaneOptions, AHugeCountIsBounded) {
    const auto options = parseArguments(args({"--count", "9223372036854775807"}));
    // The parsed count keeps its full value; the limit applies only when the list is built, which
    // would otherwise need 2^63 - 1 entries.
    EXPECT_EQ(options->count, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(options->resolvedSizes().size(), maximumDisplayCount);
}

TEST(GhostpaneOptions, DescribesSizesForTheStartMessage) {
    EXPECT_EQ(describeSizes({{1920, 1080}, {1280, 720}}), "1920x1080, 1280x720");
    EXPECT_EQ(describeSizes({{3, 3}}), "3x3");
}

}  // namespace
}  // namespace Ghostpane
