/*
 * Checks the host's one-line JSON commands in both directions: parse turns a line of text into an
 * optional Command, and line turns a Command back into text. A line that can't be used gives an
 * empty optional, so the tables list refused input beside accepted input. The writing tests feed
 * the output of line straight into parse, which ties the two functions to the same key names and
 * value types. Exact output text is compared as well, so a change of key order or spacing fails
 * here even when the line would still parse.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DidadivuDiagnostics/HostCommands.h"

namespace {

namespace SC = DidadivuDiagnostics::HostCommands;

// Pairs one input line with the Command it must give; std::nullopt in expected means the line is
// dropped.
struct ParseCase {
    std::string line;
    std::optional<SC::Command> expected;
};

// Runs the whole table through parse. It separates values that are adjusted from values that drop
// the line: a display count of 9 becomes 4 and -3 becomes 0, yet a count of 1.0 is dropped because
// it is not written as an integer.
TEST(HostCommandsParse, CommandsAndDroppedLines) {
    // Unknown keys such as "extra" are ignored, but a missing or wrongly typed required value
    // drops the line. The reason of disconnectClient is the exception: absent or not a string, it
    // becomes "host_requested", while an empty string is kept as given. Command names match by
    // exact case, so "SETVERBOSE" is unknown.
    const std::vector<ParseCase> cases = {
        // The six commands.
        {R"({"command":"setVirtualDisplays","count":2})", SC::SetVirtualDisplays{2}},
        {R"({"command":"setVirtualDisplays","count":9})", SC::SetVirtualDisplays{4}},
        {R"({"command":"setVirtualDisplays","count":-3})", SC::SetVirtualDisplays{0}},
        {R"({"command":"setVideoConfig","codec":"h264","width":1920,"height":1080,"fps":60,"bitrateBps":8000000})",
         SC::SetVideoConfig{"h264", 1920, 1080, 60, 8000000}},
        {R"({"command":"setVideoConfig","codec":"H264","width":99999,"height":0,"fps":-1,"bitrateBps":0})",
         SC::SetVideoConfig{"H264", 99999, 0, -1, 0}},  // bounds are the session's business
        {R"({"command":"setVerbose","enabled":true})", SC::SetVerbose{true}},
        {R"({"command":"setVerbose","enabled":false,"extra":[1,2]})", SC::SetVerbose{false}},
        {R"({"command":"pairingRespond","requestId":"ABC","approve":true})", SC::PairingRespond{"ABC", true}},
        {R"({"command":"reloadCertificate"})", SC::ReloadCertificate{}},
        {R"({"command":"disconnectClient","reason":"local_input"})", SC::DisconnectClient{"local_input"}},
        {R"({"command":"disconnectClient","reason":""})", SC::DisconnectClient{""}},
        {R"({"command":"disconnectClient"})", SC::DisconnectClient{"host_requested"}},
        {R"({"command":"disconnectClient","reason":5})", SC::DisconnectClient{"host_requested"}},
        // Trimming: spaces, tabs, carriage return, Unicode white space.
        {" \t{\"command\":\"setVerbose\",\"enabled\":true}\r", SC::SetVerbose{true}},
        {"\u3000{\"command\":\"setVerbose\",\"enabled\":true}\u00A0\u2028", SC::SetVerbose{true}},
        // Dropped.
        {"", std::nullopt},
        {"   \r", std::nullopt},
        {"not json", std::nullopt},
        {"[1,2]", std::nullopt},
        {"\"setVerbose\"", std::nullopt},
        {"{}", std::nullopt},
        {R"({"command":5})", std::nullopt},
        {R"({"command":"SETVERBOSE","enabled":true})", std::nullopt},
        {R"({"command":"unknown"})", std::nullopt},
        {R"({"command":"setVerbose","enabled":"true"})", std::nullopt},
        {R"({"command":"setVerbose","enabled":1})", std::nullopt},
        {R"({"command":"setVerbose"})", std::nullopt},
        {R"({"command":"setVideoConfig","codec":"h264","width":1920,"height":1080,"fps":60})", std::nullopt},
        {R"({"command":"setVideoConfig","codec":"h264","width":1920.5,"height":1080,"fps":60,"bitrateBps":1})",
         std::nullopt},
        {R"({"command":"setVideoConfig","codec":"h264","width":"1920","height":1080,"fps":60,"bitrateBps":1})",
         std::nullopt},
        {R"({"command":"setVideoConfig","codec":"h264","width":1,"height":1,"fps":1,"bitrateBps":18446744073709551615})",
         std::nullopt},  // does not fit a signed 64-bit integer
        {R"({"command":"setVirtualDisplays","count":1.0})", std::nullopt},
        {R"({"command":"pairingRespond","requestId":"ABC"})", std::nullopt},
        {R"({"command":"pairingRespond","approve":true})", std::nullopt},
        {R"({"command":"pairingRespond","requestId":7,"approve":true})", std::nullopt},
        {"{\"command\":\"setVerbose\",\"enabled\":true,\"x\":\"\xff\"}", std::nullopt},  // not UTF-8
        {R"({"command":"setVerbose","enabled":true} trailing)", std::nullopt},
    };
    // The input line is printed on a mismatch, since the table rows carry no names. EXPECT_EQ lets
    // the loop go on, so one run reports each failing row.
    for (const auto& c : cases) EXPECT_EQ(SC::parse(c.line), c.expected) << c.line;
}

// Both ends of the signed 64-bit range must arrive exact. Going through a double would round
// 9223372036854775807 up to 2^63, which no longer fits.
TEST(HostCommandsParse, LargestIntegerIsAccepted) {
    const auto command = SC::parse(
        R"({"command":"setVideoConfig","codec":"hevc","width":9223372036854775807,"height":-9223372036854775808,"fps":1,"bitrateBps":1})");
    // Stops the test here on an empty result, because the next line dereferences it.
    ASSERT_TRUE(command);
    // std::get throws if parse chose another command, so a wrong alternative also fails the test.
    const auto& config = std::get<SC::SetVideoConfig>(*command);
    EXPECT_EQ(config.width, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(config.height, std::numeric_limits<std::int64_t>::min());
}
// What the application writes is what the host reads: every command survives
// its own line, and the line is the one JSON object the host expects.
TEST(HostCommandsLine, EveryCommandReadsBackAsItself) {
    // Keys are expected in alphabetical order without spaces, so "bitrateBps" comes before
    // "command". In the raw strings, \" and \n are the two-character JSON escapes, not the
    // characters themselves; the slash and the Korean text are expected unescaped.
    const std::vector<std::pair<SC::Command, std::string>> cases = {
        {SC::SetVirtualDisplays{3}, R"({"command":"setVirtualDisplays","count":3})"},
        {SC::SetVideoConfig{"hevc", 2560, 1440, 60, 12000000},
         R"({"bitrateBps":12000000,"codec":"hevc","command":"setVideoConfig","fps":60,"height":1440,"width":2560})"},
        {SC::SetVerbose{false}, R"({"command":"setVerbose","enabled":false})"},
        {SC::PairingRespond{"6F1C2B7E-0000-4000-8000-00000000000A", true},
         R"({"approve":true,"command":"pairingRespond","requestId":"6F1C2B7E-0000-4000-8000-00000000000A"})"},
        {SC::PairingRespond{"a\"b/c\n", false},
         R"({"approve":false,"command":"pairingRespond","requestId":"a\"b/c\n"})"},
        {SC::ReloadCertificate{}, R"({"command":"reloadCertificate"})"},
        {SC::DisconnectClient{"host_local_input"}, R"({"command":"disconnectClient","reason":"host_local_input"})"},
        {SC::DisconnectClient{"장치"}, "{\"command\":\"disconnectClient\",\"reason\":\"장치\"}"},
    };
    for (const auto& [command, expected] : cases) {
        const std::string line = SC::line(command);
        EXPECT_EQ(line, expected);
        // Comparing the text alone would not show that the host can read it, so the same line is
        // parsed and must equal the command it came from.
        EXPECT_EQ(SC::parse(line), command) << line;
    }
}

// The byte 0xFF can't occur in UTF-8, and parse drops a line that holds it. Writing U+FFFD in its
// place, the bytes EF BF BD, keeps the command readable at the cost of the original byte.
TEST(HostCommandsLine, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    const std::string line = SC::line(SC::DisconnectClient{"a\xff"});
    EXPECT_EQ(line, "{\"command\":\"disconnectClient\",\"reason\":\"a\xEF\xBF\xBD\"}");
    // The command read back holds the replacement character, so it differs from the one that was
    // written.
    EXPECT_EQ(SC::parse(line), SC::Command{SC::DisconnectClient{"a\uFFFD"}});
}

}  // namespace
