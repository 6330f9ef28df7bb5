/*
 * Checks in process how a list of arguments turns into host options or an error, and that the help
 * line keeps its exact text. The parse cases are rows of one table: `with` builds the expected
 * options, a `HostCLIError` stands for a refusal, and a loop compares either one with what `parse`
 * returns. The rows share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "DidadivuHost/cli/HostCLI.h"

using namespace DidadivuHost;
using DidadivuHost::CLI::HostCLI::HostCLIError;

namespace {

// Starts from default options and lets the callback change them, so a row names just the fields
// that differ.
DidadivuHost::CLI::HostOptions with(auto change) {
    DidadivuHost::CLI::HostOptions options;
    change(options);
    return options;
}

struct ParseCase {
    std::vector<std::string> arguments;
    // Holds either outcome, options or error, so one equality check covers success and refusal
    // alike.
    DidadivuHost::CLI::HostCLI::ParseResult expected;
};

}  // namespace

TEST(HostCLIParseTest, Table) {
    const std::string portError = "--listen-port requires a value between 1 and 65535";
    const std::string durationError = "--duration requires a non-negative second value";
    const std::string displaysError = "--virtual-displays requires a value between 0 and 4";
    // Limits are tested from both sides: port 65535 passes and 65536 fails; duration
    // 9223372036854775807, the largest signed 64-bit value, passes and one more fails. Of a
    // repeated flag the later value wins, so ports 1 and 2 give 2. The first bad argument decides
    // the error: `--bogus` is reported, not the port 0 behind it.
    const std::vector<ParseCase> cases = {
        {{}, DidadivuHost::CLI::HostOptions{}},
        {{"--listen", "--listen-port", "9000", "--fingerprint-out", "--duration", "0", "--virtual-displays", "0",
          "--require-pairing-approval"},
         with([](DidadivuHost::CLI::HostOptions& o) {
             // The zeros passed for `--duration` and `--virtual-displays` are accepted and equal
             // the defaults, so neither field is set here.
             o.listen = true;
             o.listenPort = 9000;
             o.fingerprintOut = true;
             o.requirePairingApproval = true;
         })},
        {{"--terminal-qr", "--verbose", "-h"}, with([](DidadivuHost::CLI::HostOptions& o) {
             o.terminalQR = true;
             o.verbose = true;
             o.showHelp = true;
         })},
        {{"--help"}, with([](DidadivuHost::CLI::HostOptions& o) { o.showHelp = true; })},
        {{"--listen-port", "+8080"}, with([](DidadivuHost::CLI::HostOptions& o) { o.listenPort = 8080; })},
        {{"--listen-port", "1", "--listen-port", "2"},
         with([](DidadivuHost::CLI::HostOptions& o) { o.listenPort = 2; })},
        {{"--listen-port", "65535"}, with([](DidadivuHost::CLI::HostOptions& o) { o.listenPort = 65535; })},
        {{"--listen-port", "0"}, HostCLIError{portError}},
        {{"--listen-port", "65536"}, HostCLIError{portError}},
        {{"--listen-port", "abc"}, HostCLIError{portError}},
        {{"--listen-port", ""}, HostCLIError{portError}},
        {{"--listen-port", " 80"}, HostCLIError{portError}},
        {{"--listen-port", "80.0"}, HostCLIError{portError}},
        {{"--listen-port", "+"}, HostCLIError{portError}},
        {{"--listen-port", "99999999999999999999"}, HostCLIError{portError}},
        {{"--listen-port"}, HostCLIError{portError}},
        {{"--listen-port", "--listen"}, HostCLIError{portError}},
        {{"--duration", "-0"}, DidadivuHost::CLI::HostOptions{}},
        {{"--duration", "9223372036854775807"},
         with([](DidadivuHost::CLI::HostOptions& o) { o.durationSeconds = INT64_MAX; })},
        {{"--duration", "-1"}, HostCLIError{durationError}},
        {{"--duration", "9223372036854775808"}, HostCLIError{durationError}},
        {{"--virtual-displays", "4"}, with([](DidadivuHost::CLI::HostOptions& o) { o.virtualDisplays = 4; })},
        {{"--virtual-displays", "5"}, HostCLIError{displaysError}},
        {{"--virtual-displays", "-1"}, HostCLIError{displaysError}},
        {{"--expected-pin", "--listen"}, with([](DidadivuHost::CLI::HostOptions& o) { o.expectedPin = "--listen"; })},
        {{"--expected-pin", ""}, HostCLIError{"--expected-pin requires a non-empty value"}},
        {{"--expected-pin"}, HostCLIError{"--expected-pin requires a non-empty value"}},
        {{"--output", "a b/c.json"}, with([](DidadivuHost::CLI::HostOptions& o) { o.outputPath = "a b/c.json"; })},
        {{"--output", ""}, HostCLIError{"--output requires a non-empty path"}},
        {{"-x"}, HostCLIError{"unsupported flag: -x"}},
        {{""}, HostCLIError{"unsupported flag: "}},
        {{"--LISTEN"}, HostCLIError{"unsupported flag: --LISTEN"}},
        {{"--listen=1"}, HostCLIError{"unsupported flag: --listen=1"}},
        {{"--help", "--bogus"}, HostCLIError{"unsupported flag: --bogus"}},
        {{"--bogus", "--listen-port", "0"}, HostCLIError{"unsupported flag: --bogus"}},
    };
    for (const auto& c : cases) {
        std::string label;
        // Brackets keep an empty argument visible in a failure: `--listen-port` with an empty
        // value reads `[--listen-port][]`.
        for (const auto& a : c.arguments) label += "[" + a + "]";
        EXPECT_EQ(DidadivuHost::CLI::HostCLI::parse(c.arguments), c.expected) << label;
    }
}

TEST(HostCLIHelpTest, HelpLineIsFixedText) {
    const std::string help = DidadivuHost::CLI::HostCLI::helpLog();
    // Compares raw text because member order and spacing count here; a parsed comparison would
    // ignore both.
    EXPECT_EQ(help,
              R"({"event":"didadivu_host_help","supported_flags":["--listen","--listen-port 49200","--duration 3",)"
              R"("--output evidence/didadivu-capture.json","--expected-pin","--fingerprint-out","--terminal-qr",)"
              R"("--virtual-displays 1","--require-pairing-approval","--verbose","--help"]})");
    // Malformed JSON would make the parse throw and fail the test. The short form `-h` is not
    // among the eleven entries.
    EXPECT_EQ(nlohmann::json::parse(help)["supported_flags"].size(), 11u);
}
