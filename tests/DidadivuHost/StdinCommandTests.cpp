/*
 * Checks how lines of JSON on standard input become host commands and what those commands do. The
 * parser turns one line into a typed command or nothing; the reader collects bytes into lines,
 * parses them and calls the handler for each command, and reports the end of input once. Recording
 * handlers and captured output lines show the order of calls and the text printed. Most reader
 * tests feed bytes directly, while two use a real pipe to cover start() and stop(). The last tests
 * call the command actions directly for bounds, verbose output and certificate reloads.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "DidadivuHost/cli/HostCommandActions.h"
#include "DidadivuHost/cli/StdinCommand.h"
#include "DidadivuHost/cli/StdinCommandReader.h"
#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/InMemoryCertificateStore.h"
#include "HostPartsTestSupport.h"

namespace {

using namespace DidadivuHost;
namespace SC = DidadivuHost::CLI::StdinCommand;

// The one line expected at the end of input; it is compared as whole text, so key order and
// spacing matter.
const std::string closedLine = R"({"event":"didadivu_stdin_closed","action":"shutting_down"})";

// An expected value of nullopt means the line is dropped without a command.
struct ParseCase {
    std::string line;
    std::optional<SC::Command> expected;
};

TEST(StdinCommandParse, CommandsAndDroppedLines) {
    // A display count outside 0 to 4 is pulled to the nearest bound, so 9 gives 4 and -3 gives 0,
    // while video values pass through unchanged. A missing or mistyped disconnect reason falls
    // back to "host_requested", but in the other commands a missing or mistyped field drops the
    // line. Types are strict: 1 is not true, "1920" is not a number and 1.0 is not an integer.
    // Unknown extra keys are ignored, and command names are case-sensitive.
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
    for (const auto& c : cases) EXPECT_EQ(SC::parse(c.line), c.expected) << c.line;
}

TEST(StdinCommandParse, LargestIntegerIsAccepted) {
    // Width and height are the two ends of the signed 64-bit range. Both must arrive exactly,
    // without a detour through floating point, which cannot hold the larger one.
    const auto command = SC::parse(
        R"({"command":"setVideoConfig","codec":"hevc","width":9223372036854775807,"height":-9223372036854775808,"fps":1,"bitrateBps":1})");
    // Stops the test here on a failed parse, because the next line dereferences the optional.
    ASSERT_TRUE(command);
    const auto& config = std::get<SC::SetVideoConfig>(*command);
    EXPECT_EQ(config.width, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(config.height, std::numeric_limits<std::int64_t>::min());
}

// Records every handler call as text.
struct Recorder {
    std::vector<std::string> calls;
    // Kept apart from calls, so that a test can check that the end was reported exactly once and
    // still compare the commands on their own.
    int ends = 0;

    // The handlers capture this, so the recorder must outlive the reader. The tests declare it
    // first, which means it is destroyed last.
    DidadivuHost::CLI::StdinCommandReader::Handlers handlers() {
        DidadivuHost::CLI::StdinCommandReader::Handlers h;
        // Records the value after parsing, so a requested 9 shows up as "vd 4".
        h.onSetVirtualDisplays = [this](std::int64_t n) { calls.push_back("vd " + std::to_string(n)); };
        h.onVideoConfig = [this](const SC::SetVideoConfig& c) { calls.push_back("video " + c.codec); };
        h.onSetVerbose = [this](bool on) { calls.push_back(on ? "verbose on" : "verbose off"); };
        h.onPairingRespond = [this](const std::string& id, bool ok) {
            calls.push_back("pair " + id + (ok ? " yes" : " no"));
        };
        h.onReloadCertificate = [this] { calls.push_back("reload"); };
        h.onDisconnectClient = [this](const std::string& reason) { calls.push_back("disconnect " + reason); };
        h.onEndOfFile = [this] { ++ends; };
        return h;
    }
};

// Input arrives in pieces that do not match line ends: one piece holds two commands, and another
// stops in the middle of a command name.
TEST(StdinCommandReader, SplitsLinesAcrossWritesAndKeepsOrder) {
    HostPartsTest::PrintedLines out;
    Recorder recorder;
    DidadivuHost::CLI::StdinCommandReader reader(recorder.handlers(), out.printer());

    reader.receive("{\"command\":\"setVerbose\",\"enabled\":true}\n{\"command\":\"reloadCertificate\"}\n");
    reader.receive("{\"command\":\"disconnect");
    EXPECT_EQ(recorder.calls.size(), 2u);  // a line is processed only once its line feed arrives
    // Completes the half line as disconnectClient, whose carriage return is trimmed. The empty,
    // blank and garbage lines that follow are dropped without stopping the command after them.
    reader.receive("Client\"}\r\n\n   \ngarbage\n{\"command\":\"setVirtualDisplays\",\"count\":9}\n");
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"verbose on", "reload", "disconnect host_requested", "vd 4"}));
    EXPECT_TRUE(out.lines().empty());  // dropped lines get no answer
}

TEST(StdinCommandReader, EndOfInputDropsPartialLineAndReportsOnce) {
    HostPartsTest::PrintedLines out;
    Recorder recorder;
    DidadivuHost::CLI::StdinCommandReader reader(recorder.handlers(), out.printer());

    // A complete command, but without its line feed it remains a partial line and must not run
    // when the input ends.
    reader.receive("{\"command\":\"setVerbose\",\"enabled\":true}");  // no line feed
    reader.receive("");
    reader.receive("");
    // The two empty reads and this call together may lead to a single report, both in the handler
    // count and in the printed lines.
    reader.endOfInput();
    // The leading line feed would complete the waiting setVerbose line if the buffer were still in
    // use. Neither that command nor the reload after it may run.
    reader.receive("\n{\"command\":\"reloadCertificate\"}\n");  // after the end: ignored

    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(recorder.ends, 1);
    EXPECT_TRUE(reader.hasEnded());
    EXPECT_EQ(out.lines(), std::vector<std::string>{closedLine});
}

TEST(StdinCommandReader, OverlongLineIsDroppedAndReadingGoesOn) {
    HostPartsTest::PrintedLines out;
    Recorder recorder;
    DidadivuHost::CLI::StdinCommandReader reader(recorder.handlers(), out.printer());

    // Has no line feed, so all the pieces add up to a single line.
    const std::string chunk(64 * 1024, 'x');
    // Goes on while the amount sent is at or below the limit, so the total ends above it whatever
    // the limit's value is.
    for (std::size_t sent = 0; sent <= DidadivuHost::CLI::StdinCommandReader::maxLineBytes; sent += chunk.size()) reader.receive(chunk);
    // The reload command has no line feed before it, so it is the tail of the overlong line and
    // goes with it. Its line feed ends the dropping, and the next line is read as usual.
    reader.receive("{\"command\":\"reloadCertificate\"}\n{\"command\":\"setVerbose\",\"enabled\":false}\n");
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"verbose off"});
}

TEST(StdinCommandReader, ReadsADescriptorUntilItCloses) {
    HostPartsTest::PrintedLines out;
    // Guards calls while handlers run, since with start() they may be called from a thread other
    // than the test's.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> ends{0};
    // Sets two handlers and leaves the others empty; the text below holds nothing but pairing
    // answers.
    DidadivuHost::CLI::StdinCommandReader::Handlers handlers;
    handlers.onPairingRespond = [&](const std::string& id, bool approve) {
        std::lock_guard lock(mutex);
        calls.push_back(id + (approve ? "+" : "-"));
    };
    handlers.onEndOfFile = [&] { ++ends; };
    // Declared after the mutex, the list and the counter that its handlers refer to, so it is
    // destroyed before them.
    DidadivuHost::CLI::StdinCommandReader reader(std::move(handlers), out.printer());

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    reader.start(fds[0]);
    // Three answers, the last without a line feed. Closing the write end makes the reader see the
    // end of input with "C" still partial, so just A and B are reported.
    const std::string text =
        "{\"command\":\"pairingRespond\",\"requestId\":\"A\",\"approve\":true}\n"
        "{\"command\":\"pairingRespond\",\"requestId\":\"B\",\"approve\":false}\n"
        "{\"command\":\"pairingRespond\",\"requestId\":\"C\",\"approve\":true}";  // never ended
    // The whole text must be in the pipe before the write end closes, so a short write fails the
    // test here instead of looking like a lost command.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The end comes after the complete lines, so waiting for it also waits for the commands before
    // it. The atomic counter can be polled without the mutex.
    ASSERT_TRUE(HostPartsTest::eventually([&] { return ends.load() == 1; }));
    // Comes before the read end is closed, so the reader is not left using a closed descriptor,
    // and before calls is read below without the lock.
    reader.stop();
    ::close(fds[0]);

    EXPECT_EQ(calls, (std::vector<std::string>{"A+", "B-"}));
    EXPECT_EQ(out.lines(), std::vector<std::string>{closedLine});
}

// The write end stays open until the finish, so the reader sees no end of input and stop() alone
// has to wake it.
TEST(StdinCommandReader, StopEndsAWaitingReaderWithoutEndOfInput) {
    HostPartsTest::PrintedLines out;
    Recorder recorder;
    DidadivuHost::CLI::StdinCommandReader reader(recorder.handlers(), out.printer());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    reader.start(fds[0]);
    reader.stop();  // must return although nothing was written
    // Being stopped is not the same as the input ending: neither the handler nor the closing line
    // may appear, as that line announces a shutdown.
    EXPECT_EQ(recorder.ends, 0);
    EXPECT_TRUE(out.lines().empty());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(HostCommandActions, VideoConfigBounds) {
    struct Case {
        SC::SetVideoConfig command;
        bool valid;
    };
    // The first two rows sit on the limits: 7680 by 4320 at 120 frames, and 2 by 2 at 1 frame,
    // both with a bit rate of 1. Each later row breaks one rule, mostly by a single step, such as
    // width 7681 or 121 frames. Codec names must match exactly, so "H264" is refused although the
    // parser lets it through.
    const std::vector<Case> cases = {
        {{"h264", 7680, 4320, 120, 1}, true},
        {{"hevc", 2, 2, 1, 1}, true},
        {{"h264", 7681, 1080, 30, 1}, false},
        {{"h264", 1920, 4321, 30, 1}, false},
        {{"h264", 1, 1080, 30, 1}, false},
        {{"h264", 1920, 1080, 0, 1}, false},
        {{"h264", 1920, 1080, 121, 1}, false},
        {{"h264", 1920, 1080, 30, 0}, false},
        {{"H264", 1920, 1080, 30, 1}, false},
        {{"av1", 1920, 1080, 30, 1}, false},
    };
    for (const auto& c : cases) {
        const auto result = DidadivuHost::CLI::HostCommandActions::validateVideoConfig(c.command);
        EXPECT_EQ(result.has_value(), c.valid) << c.command.codec << " " << c.command.width << "x" << c.command.height
                                               << "@" << c.command.fps << " " << c.command.bitrateBps;
    }
    // A valid command also has its codec text turned into the enum value; hevc is checked so that
    // a fixed h264 result would be noticed.
    const auto hevc = DidadivuHost::CLI::HostCommandActions::validateVideoConfig({"hevc", 1280, 720, 30, 4000000});
    ASSERT_TRUE(hevc);
    EXPECT_EQ(hevc->codec, DidadivuMedia::VideoCodec::hevc);
}

TEST(HostCommandActions, SetVerboseWritesTheLineInBothDirections) {
    HostPartsTest::PrintedLines out;
    std::vector<bool> transport;
    // The value true comes twice to show that setting the same state again is still passed to the
    // transport and still printed.
    for (bool value : {true, true, false}) {
        DidadivuHost::CLI::HostCommandActions::setVerbose(value, out.verbose(), [&](bool on) { transport.push_back(on); }, out.printer());
        // Checked inside the loop, because the state after the last value would not show the
        // earlier changes.
        EXPECT_EQ(out.verbose().isEnabled(), value);
    }
    EXPECT_EQ(transport, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(out.lines(), (std::vector<std::string>{R"({"event":"didadivu_verbose_changed","enabled":true})",
                                                     R"({"event":"didadivu_verbose_changed","enabled":true})",
                                                     R"({"event":"didadivu_verbose_changed","enabled":false})"}));
}

TEST(HostCommandActions, ReloadCertificateReportsTheFingerprint) {
    HostPartsTest::PrintedLines out;
    DidadivuSecurity::CertificateManager manager(std::make_unique<DidadivuSecurity::InMemoryCertificateStore>(),
                                                 "Didadivu Host", 30);
    // Creates the certificate before the reload, so there is a known fingerprint to compare with.
    // The reload must report this same one, not that of a newly made certificate.
    const std::string fingerprint = manager.currentOrCreate().sha256Fingerprint();
    DidadivuHost::CLI::HostCommandActions::reloadCertificate(manager, out.printer());
    EXPECT_EQ(out.lines(), std::vector<std::string>{"{\"event\":\"didadivu_certificate_reloaded\",\"fingerprint\":\"" +
                                                    fingerprint + "\"}"});
}

// A certificate folder that cannot be read.
class UnreadableStore final : public DidadivuSecurity::HostCertificateStore {
public:
    // Throws instead of returning nullopt: nothing found and found but unreadable are different
    // outcomes, and this store stands for the second.
    std::optional<DidadivuSecurity::HostCertificate> loadCertificate() override {
        throw DidadivuSecurity::DidadivuSecurityError::certificateStorageFailed("key file unreadable");
    }
    // Stores nothing; the override is there so that the store can be created, and the failure
    // under test comes from loading.
    void saveCertificate(const DidadivuSecurity::HostCertificate&) override {}
};

TEST(HostCommandActions, ReloadCertificateReportsAFailure) {
    HostPartsTest::PrintedLines out;
    DidadivuSecurity::CertificateManager manager(std::make_unique<UnreadableStore>(), "Didadivu Host", 30);
    // The store's exception must not leave this call, or the test would fail before reaching the
    // comparison.
    DidadivuHost::CLI::HostCommandActions::reloadCertificate(manager, out.printer());
    // The failure is printed as its own event with a warning level. The message is the error's
    // description, which puts "Certificate storage failed: " before the text given by the store.
    EXPECT_EQ(out.lines(), std::vector<std::string>{"{\"event\":\"didadivu_certificate_reload_failed\",\"level\":"
                                                    "\"warning\",\"message\":\"Certificate storage failed: key file "
                                                    "unreadable\"}"});
}

}  // namespace
