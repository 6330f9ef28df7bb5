/*
 * Drives the host's stdin command channel from both ends: JSON lines go in as text chunks or
 * through a pipe, and the resulting handler calls and printed event lines are compared with exact
 * lists. StdinCommandLines is fed by hand, so its tests run without a descriptor, while
 * StdinCommandReader is started on a real pipe and must be stopped before its results are read.
 * Recorder and PrintedLines collect the two kinds of output. The HostCommandActions tests skip the
 * reader and call the actions directly.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "DidadivuDiagnostics/HostCommands.h"
#include "DidadivuHost/cli/HostCommandActions.h"
#include "DidadivuHost/cli/StdinCommandLines.h"
#include "DidadivuHost/cli/StdinCommandReader.h"
#include "DidadivuHost/common/HostPartsTestSupport.h"
#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/InMemoryCertificateStore.h"

namespace {

using namespace DidadivuHost;
namespace SC = DidadivuDiagnostics::HostCommands;

// Compared as a whole string, so the order of the keys and the spacing count as well as the
// values.
const std::string closedLine = R"({"event":"didadivu_stdin_closed","action":"shutting_down"})";

// Records every handler call as text.
struct Recorder {
    // One entry per call in order of arrival, so a single comparison checks order, arguments and
    // the absence of extra calls.
    std::vector<std::string> calls;
    // Kept apart from the calls so that a test can tell one report of the end from none or two.
    int ends = 0;

    // The lambdas capture this, so a Recorder must outlive the reader that holds them; the tests
    // declare it first, which makes it the last of the two to be destroyed.
    DidadivuHost::CLI::StdinCommandReader::Handlers handlers() {
        DidadivuHost::CLI::StdinCommandReader::Handlers h;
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

TEST(StdinCommandLines, SplitsLinesAcrossWritesAndKeepsOrder) {
    HostPartsTest::PrintedLines out;
    Recorder recorder;
    DidadivuHost::CLI::StdinCommandLines reader(recorder.handlers(), out.printer());

    reader.receive("{\"command\":\"setVerbose\",\"enabled\":true}\n{\"command\":\"reloadCertificate\"}\n");
    reader.receive("{\"command\":\"disconnect");
    EXPECT_EQ(recorder.calls.size(), 2u);  // a line is processed only once its line feed arrives
    // The first bytes complete the command begun in the previous chunk, and the carriage return
    // before its line feed does no harm. The empty, blank and unparsable lines are then dropped. A
    // missing reason arrives as "host_requested", and a count of 9 reaches the handler as 4.
    reader.receive("Client\"}\r\n\n   \ngarbage\n{\"command\":\"setVirtualDisplays\",\"count\":9}\n");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"verbose on", "reload", "disconnect host_requested", "vd 4"}));
    EXPECT_TRUE(out.lines().empty());  // dropped lines get no answer
}

TEST(StdinCommandLines, EndOfInputDropsPartialLineAndReportsOnce) {
    HostPartsTest::PrintedLines out;
    Recorder recorder;
    DidadivuHost::CLI::StdinCommandLines reader(recorder.handlers(), out.printer());

    reader.receive("{\"command\":\"setVerbose\",\"enabled\":true}");  // no line feed
    // Two empty chunks and the explicit end must together produce one end report and one closing
    // line.
    reader.receive("");
    reader.receive("");
    reader.endOfInput();
    // The leading line feed would complete the setVerbose text if it were still held, so this
    // checks that the partial line is gone as well as that later commands are ignored.
    reader.receive("\n{\"command\":\"reloadCertificate\"}\n");  // after the end: ignored

    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(recorder.ends, 1);
    EXPECT_TRUE(reader.ended());
    EXPECT_EQ(out.lines(), std::vector<std::string>{closedLine});
}

TEST(StdinCommandLines, OverlongLineIsDroppedAndReadingGoesOn) {
    HostPartsTest::PrintedLines out;
    Recorder recorder;
    DidadivuHost::CLI::StdinCommandLines reader(recorder.handlers(), out.printer());

    const std::string chunk(64 * 1024, 'x');
    // Because the loop still sends when the total equals the limit, the line ends up longer than
    // maxLineBytes whatever value that constant has.
    for (std::size_t sent = 0; sent <= DidadivuHost::CLI::StdinCommandLines::maxLineBytes; sent += chunk.size())
        reader.receive(chunk);
    // No line feed has been sent yet, so the reloadCertificate text is the tail of the overlong
    // line and is lost with it. Only the command after the line feed gets through.
    reader.receive("{\"command\":\"reloadCertificate\"}\n{\"command\":\"setVerbose\",\"enabled\":false}\n");
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"verbose off"});
}

TEST(StdinCommandReader, ReadsADescriptorUntilItCloses) {
    HostPartsTest::PrintedLines out;
    std::mutex mutex;
    std::vector<std::string> calls;
    // Atomic because the test polls it while the handler may be incrementing it.
    std::atomic<int> ends{0};
    DidadivuHost::CLI::StdinCommandReader::Handlers handlers;
    handlers.onPairingRespond = [&](const std::string& id, bool approve) {
        std::lock_guard lock(mutex);
        calls.push_back(id + (approve ? "+" : "-"));
    };
    handlers.onEndOfFile = [&] { ++ends; };
    DidadivuHost::CLI::StdinCommandReader reader(std::move(handlers), out.printer());

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    reader.start(fds[0]);
    const std::string text =
        "{\"command\":\"pairingRespond\",\"requestId\":\"A\",\"approve\":true}\n"
        "{\"command\":\"pairingRespond\",\"requestId\":\"B\",\"approve\":false}\n"
        "{\"command\":\"pairingRespond\",\"requestId\":\"C\",\"approve\":true}";  // never ended
    // The text is far smaller than a pipe's buffer, so one write takes it whole without waiting
    // for the reader.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // Closing the write end is what ends the input. The wait must come before stop(), which ends
    // the reader without reporting an end and could cut off commands still in the pipe.
    ASSERT_TRUE(HostPartsTest::eventually([&] { return ends.load() == 1; }));
    reader.stop();
    ::close(fds[0]);

    // Request C has no line feed and is dropped when the pipe closes. This read takes no lock and
    // so depends on the stop() above.
    EXPECT_EQ(calls, (std::vector<std::string>{"A+", "B-"}));
    EXPECT_EQ(out.lines(), std::vector<std::string>{closedLine});
}

TEST(StdinCommandReader, StopEndsAWaitingReaderWithoutEndOfInput) {
    HostPartsTest::PrintedLines out;
    Recorder recorder;
    DidadivuHost::CLI::StdinCommandReader reader(recorder.handlers(), out.printer());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    reader.start(fds[0]);
    reader.stop();  // must return although nothing was written
    // The write end is still open, so the reader has seen no end of input, and stopping it must
    // not be reported as one.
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
    // 7680x4320 at 120 frames is the largest accepted size and rate, and one more in any of the
    // three is refused. Width 1, a rate of 0 and a bitrate of 0 are refused too. Codec names match
    // exactly, so "H264" fails although "h264" passes.
    const std::vector<Case> cases = {
        {{"h264", 7680, 4320, 120, 1}, true},  {{"hevc", 2, 2, 1, 1}, true},
        {{"h264", 7681, 1080, 30, 1}, false},  {{"h264", 1920, 4321, 30, 1}, false},
        {{"h264", 1, 1080, 30, 1}, false},     {{"h264", 1920, 1080, 0, 1}, false},
        {{"h264", 1920, 1080, 121, 1}, false}, {{"h264", 1920, 1080, 30, 0}, false},
        {{"H264", 1920, 1080, 30, 1}, false},  {{"av1", 1920, 1080, 30, 1}, false},
    };
    for (const auto& c : cases) {
        const auto result = DidadivuHost::CLI::HostCommandActions::validateVideoConfig(c.command);
        EXPECT_EQ(result.has_value(), c.valid) << c.command.codec << " " << c.command.width << "x" << c.command.height
                                               << "@" << c.command.fps << " " << c.command.bitrateBps;
    }
    const auto hevc = DidadivuHost::CLI::HostCommandActions::validateVideoConfig({"hevc", 1280, 720, 30, 4000000});
    ASSERT_TRUE(hevc);
    EXPECT_EQ(hevc->codec, DidadivuMedia::VideoCodec::hevc);
}

TEST(HostCommandActions, SetVerboseWritesTheLineInBothDirections) {
    HostPartsTest::PrintedLines out;
    std::vector<bool> transport;
    // The repeated true shows that an unchanged value is still passed on and reported. The line
    // for false must appear as well, although verbose is off when that call returns.
    for (bool value : {true, true, false}) {
        DidadivuHost::CLI::HostCommandActions::setVerbose(
            value, out.verbose(), [&](bool on) { transport.push_back(on); }, out.printer());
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
    // Gives the manager a certificate before the reload. The reload has to report this same
    // fingerprint, so it may not end up with a newly made certificate.
    const std::string fingerprint = manager.currentOrCreate().sha256Fingerprint();
    DidadivuHost::CLI::HostCommandActions::reloadCertificate(manager, out.printer());
    EXPECT_EQ(out.lines(), std::vector<std::string>{"{\"event\":\"didadivu_certificate_reloaded\",\"fingerprint\":\"" +
                                                    fingerprint + "\"}"});
}

// A certificate folder that cannot be read.
class UnreadableStore final : public DidadivuSecurity::HostCertificateStore {
public:
    // Fails by exception. The test below has no catch, so reloadCertificate itself must turn the
    // exception into an event, with this detail text at the end of its message.
    std::optional<DidadivuSecurity::HostCertificate> loadCertificate() override {
        throw DidadivuSecurity::DidadivuSecurityError::certificateStorageFailed("key file unreadable");
    }
    void saveCertificate(const DidadivuSecurity::HostCertificate&) override {}
};

TEST(HostCommandActions, ReloadCertificateReportsAFailure) {
    HostPartsTest::PrintedLines out;
    DidadivuSecurity::CertificateManager manager(std::make_unique<UnreadableStore>(), "Didadivu Host", 30);
    DidadivuHost::CLI::HostCommandActions::reloadCertificate(manager, out.printer());
    EXPECT_EQ(out.lines(), std::vector<std::string>{"{\"event\":\"didadivu_certificate_reload_failed\",\"level\":"
                                                    "\"warning\",\"message\":\"Certificate storage failed: key file "
                                                    "unreadable\"}"});
}

}  // namespace
