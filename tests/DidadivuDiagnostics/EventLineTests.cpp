/*
 * Pins the exact text of the event lines, since another program reads them as one JSON object per
 * line. JSONLogLine writes every value as a quoted string, while the verbatim lines carry numbers,
 * booleans and null bare; HostEvents builds both kinds. The later tests send lines through
 * EventLinePrinter into a LineWriter over a temporary file and read that file back, to check the
 * verbose switch and that lines from several threads stay whole.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuDiagnostics/JSONLogLine.h"
#include "DidadivuDiagnostics/RawJSON.h"

using namespace DidadivuDiagnostics;

namespace {

// A LineWriter over a temporary file whose content the test reads back.
class CapturedOutput {
public:
    // file_ is declared before writer_ and so is open by the time the writer is given it.
    CapturedOutput() : file_(std::tmpfile()), writer_(file_) {}
    ~CapturedOutput() { std::fclose(file_); }
    LineWriter& writer() { return writer_; }
    // Returns everything written since the file was made, not only what is new since the last
    // call. The flush comes first so that buffered lines reach the file before it is read from the
    // start. No thread may still be printing, because the rewind moves the position that the
    // writer shares.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        return out;
    }

private:
    std::FILE* file_;
    LineWriter writer_;
};

// One line and the exact text it must render to; name appears only in failure messages.
struct RenderCase {
    const char* name;
    JSONLogLine line;
    std::string expected;
};

}  // namespace

TEST(JSONLogLineTest, RendersGoldenLines) {
    // Expected texts in raw string literals show the escapes as they stand in the output, so \n
    // there is a backslash and an n. The cases with bytes outside ASCII use ordinary literals
    // instead, some split in two because a hex escape would otherwise swallow a following letter
    // b.
    const std::vector<RenderCase> cases = {
        {"no fields", {"didadivu_x", {}}, R"({"event":"didadivu_x"})"},
        {"empty texts", {"", {{"", ""}}}, R"({"event":"","":""})"},
        {"backslash then quote", {"e", {{"v", "\\\""}}}, R"({"event":"e","v":"\\\""})"},
        {"named control characters", {"e", {{"v", "a\nb\rc\td\be\ff"}}}, R"({"event":"e","v":"a\nb\rc\td\be\ff"})"},
        {"other control characters",
         {"e", {{"v", std::string("\x01\x1f\x00", 3)}}},
         R"({"event":"e","v":"\u0001\u001f\u0000"})"},
        {"slash and Korean unchanged", {"e", {{"path", "/tmp/파일"}}}, "{\"event\":\"e\",\"path\":\"/tmp/파일\"}"},
        {"repeated key kept in order", {"e", {{"k", "1"}, {"k", "2"}}}, R"({"event":"e","k":"1","k":"2"})"},
        {"escaped key and event", {"a\"b", {{"k\\", "v"}}}, R"({"event":"a\"b","k\\":"v"})"},
        {"invalid UTF-8 repaired",
         {"e",
          {{"v",
            "a\xff"
            "b"}}},
         "{\"event\":\"e\",\"v\":\"a\xEF\xBF\xBD"
         "b\"}"},
        {"DEL passes", {"e", {{"v", "\x7f"}}}, "{\"event\":\"e\",\"v\":\"\x7f\"}"},
    };
    for (const auto& c : cases) {
        const std::string rendered = c.line.render();
        EXPECT_EQ(rendered, c.expected) << c.name;
        // A raw line break inside a value would split one event into two lines for the reader.
        EXPECT_EQ(rendered.find('\n'), std::string::npos) << c.name;
        // With exceptions turned off, a parse failure gives a discarded value, so the remaining
        // cases still run.
        const auto parsed = nlohmann::json::parse(rendered, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << c.name;
    }
}

TEST(VerbatimPrinterTest, WritesValuesAsGiven) {
    // Without members there must be no comma after the event name.
    EXPECT_EQ(renderRawEvent("didadivu_x", {}), R"({"event":"didadivu_x"})");
    EXPECT_EQ(HostEvents::verboseChanged(false).render(), R"({"event":"didadivu_verbose_changed","enabled":false})");
    EXPECT_EQ(HostEvents::pairingResult("Pad", true, "trusted").render(),
              R"({"event":"didadivu_pairing_result","deviceName":"Pad","approved":true,"reason":"trusted"})");
    EXPECT_EQ(
        HostEvents::videoConfigChanged("h264", 1280, 720, 30, 4000000).render(),
        R"({"event":"didadivu_video_config_changed","codec":"h264","width":1280,"height":720,"fps":30,"bitrateBps":4000000})");
    EXPECT_EQ(HostEvents::clientDisconnectedByClient("", "").render(),
              R"({"event":"didadivu_client_disconnected","session_id":"","reason":""})");
}

TEST(VerbatimPrinterTest, HostileDeviceNameReadsBackExactly) {
    // Holds a quote, a backslash, a line break, a tab, a control character and a byte that is
    // never valid in UTF-8.
    const std::string deviceName = "Kim's \"iPad\" \\ line\nnext\ttab\x01 \xff";
    const auto line =
        HostEvents::pairingRequest("9F0A6C2E-0000-4000-8000-000000000001", deviceName, "AA:BB", false, "");
    const std::string text = line.render();
    ASSERT_EQ(text.find('\n'), std::string::npos);
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["event"], "didadivu_pairing_request");
    // Everything survives the round trip except the invalid byte, which becomes U+FFFD, the three
    // bytes EF BF BD.
    EXPECT_EQ(parsed["deviceName"], "Kim's \"iPad\" \\ line\nnext\ttab\x01 \xEF\xBF\xBD");
    // rfind with position 0 can only match at the very start, so this checks the prefix: event
    // first, then requestId.
    EXPECT_EQ(text.rfind(R"({"event":"didadivu_pairing_request","requestId":)", 0), 0u);
}

TEST(VerbatimPrinterTest, PairingRequestSaysWhatIsProvenAndWhoAsks) {
    // The two requests differ in the verified flag, which must reach the line as a bare boolean,
    // and in the form of the address: an IPv6 one keeps its brackets and its port.
    EXPECT_EQ(
        HostEvents::pairingRequest("R1", "Pixel", "AA:BB", true, "192.0.2.5:50123").render(),
        R"({"event":"didadivu_pairing_request","requestId":"R1","deviceName":"Pixel","fingerprint":"AA:BB","fingerprintVerified":true,"remoteAddress":"192.0.2.5:50123"})");
    EXPECT_EQ(
        HostEvents::pairingRequest("R2", "Pixel", "00:11", false, "[2001:db8::1]:50123").render(),
        R"({"event":"didadivu_pairing_request","requestId":"R2","deviceName":"Pixel","fingerprint":"00:11","fingerprintVerified":false,"remoteAddress":"[2001:db8::1]:50123"})");
}

// Every line that carries a client's text carries at most 256 bytes of it,
// however long the text the client sent.
TEST(HostEventsTest, ClientTextIsBoundedInEveryLineThatCarriesIt) {
    const std::string huge(1000000, 'x');
    // The UTF-8 bytes of the ellipsis U+2026, which ends a text that was cut. It counts towards
    // the limit: with 3 bytes for the mark, at most 253 bytes of the client's text remain.
    const std::string mark = "\xE2\x80\xA6";
    HostEvents::ControlReceivedFields received;
    received.clientName = huge;
    received.reason = huge;
    struct Case {
        const char* name;
        EventLine line;
        std::vector<std::string> members;  // the members that carry the text
    };
    // A new event that carries text from a client belongs in this table, with every member that
    // holds such text.
    const std::vector<Case> cases = {
        {"pairing request",
         HostEvents::pairingRequest("R", huge, huge, false, "10.0.0.2:1"),
         {"deviceName", "fingerprint"}},
        {"pairing result",
         HostEvents::pairingResult(huge, false, "rejected", std::string_view("R"), std::string_view(huge)),
         {"deviceName", "fingerprint"}},
        {"pairing accepted", HostEvents::pairingAccepted(huge), {"device_name"}},
        {"DISCONNECT, session line", HostEvents::sessionClientDisconnected("", huge), {"reason"}},
        {"DISCONNECT, verbatim line", HostEvents::clientDisconnectedByClient("", huge), {"reason"}},
        {"control received", HostEvents::controlReceived(received), {"client_name", "reason"}},
        {"upload aborted", HostEvents::fileUploadAborted("T", huge), {"path"}},
        {"file list failed", HostEvents::fileListFailed(huge, huge), {"path", "message"}},
        {"download begin failed", HostEvents::fileDownloadBeginFailed("T", huge, huge), {"path", "message"}},
        {"transfer error", HostEvents::fileTransferError("T", "INVALID_NAME", huge), {"message"}},
        {"upload started", HostEvents::fileUploadStarted("T", huge, "1"), {"path"}},
        {"operation failed", HostEvents::fileOperationFailed("R", huge, "0", huge), {"operation", "message"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.line.render();
        // Two members at the limit take 512 bytes, which leaves room for the fixed parts. This
        // also catches a long text in a member the case does not list.
        EXPECT_LT(text.size(), 1024u);
        const auto parsed = nlohmann::json::parse(text);
        for (const auto& member : c.members) {
            // at throws when the member is missing and the conversion throws when it is not a
            // string, so either one fails the test.
            const std::string value = parsed.at(member);
            EXPECT_LE(value.size(), 256u) << member;
            EXPECT_EQ(value.substr(value.size() - mark.size()), mark) << member;
        }
    }
    // Texts that fit are written as they are.
    EXPECT_EQ(nlohmann::json::parse(HostEvents::pairingAccepted(std::string(256, 'y')).render())["device_name"],
              std::string(256, 'y'));
}

TEST(VerbatimPrinterTest, StatsLineMatchesGolden) {
    // droppedFrames, lossPct and clientRenderMs are left unset on purpose, to show what their
    // defaults look like in the line.
    HostEvents::StatsFields f;
    f.fps = 29.5;
    f.videoBitrateBps = 4000000;
    f.audioBitrateBps = 96000;
    f.datagramsSent = 640;
    f.datagramsOutstanding = 3;
    f.controlMessages = 57;
    f.inputLatencyAvgMs = 12.4;
    f.inputLatencyP95Ms = 20.1;
    f.inputLatencyCount = 31;
    f.rttMs = 8.25;
    f.jitterMs = 2;
    f.clientDroppedFrames = 0;
    f.clientDecodeMs = 4;
    f.clientRenderedFps = 29.8;
    f.clientReceivedFps = 30.0;
    f.hostCpuPercent = 35.12;
    f.hostMemMB = 142.77;
    f.qualityCodec = "h264";
    f.qualityWidth = 1280;
    f.qualityHeight = 720;
    f.qualityFps = 30;
    f.qualityBitrateBps = 4000000;
    // Rates, percentages and most times have two decimals, so 12.4 becomes 12.40, while jitterMs
    // and clientDecodeMs are whole numbers. Of the unset fields, clientRenderMs is written as null
    // but droppedFrames as 0 and lossPct as 0.00. The quality fields are gathered into a nested
    // object at the end.
    EXPECT_EQ(
        HostEvents::stats(f).render(),
        R"({"event":"didadivu_stats","fps":29.50,"videoBitrateBps":4000000,"audioBitrateBps":96000,"datagramsSent":640,"datagramsOutstanding":3,"droppedFrames":0,"controlMessages":57,"inputLatencyAvgMs":12.40,"inputLatencyP95Ms":20.10,"inputLatencyCount":31,"rttMs":8.25,"lossPct":0.00,"jitterMs":2,"clientDroppedFrames":0,"clientDecodeMs":4,"clientRenderMs":null,"clientRenderedFps":29.80,"clientReceivedFps":30.00,"hostCpuPercent":35.12,"hostMemMB":142.77,"quality":{"codec":"h264","width":1280,"height":720,"fps":30,"bitrateBps":4000000}})");
}

TEST(VerbatimPrinterTest, NonFiniteNumberBecomesNullSoTheLineStaysJSON) {
    HostEvents::StatsFields f;
    // JSON has no spelling for NaN or infinity; written as numbers they would make the parse below
    // throw.
    f.fps = std::numeric_limits<double>::quiet_NaN();
    f.hostCpuPercent = std::numeric_limits<double>::infinity();
    f.qualityCodec = "hevc";
    const auto parsed = nlohmann::json::parse(HostEvents::stats(f).render());
    EXPECT_TRUE(parsed["fps"].is_null());
    EXPECT_TRUE(parsed["hostCpuPercent"].is_null());
    // Rounding to two decimals leaves zero but keeps the sign, and -0.00 is still a valid JSON
    // number.
    EXPECT_EQ(RawJSON::fixed(-0.004), "-0.00");
}

TEST(HostEventsTest, StringLinesKeepCatalogueOrder) {
    // The last value is the fingerprint. As nullopt it leaves the member out altogether, whereas
    // the empty text before it is still written as "expected_pin":"".
    HostEvents::HostStartedFields started{"8484", false, "0", "", std::nullopt};
    EXPECT_EQ(
        HostEvents::hostStarted(started).render(),
        R"({"event":"didadivu_host_started","protocol_version":"2","listen_port":"8484","listen":"false","fake_send":"false","capture_smoke":"false","duration":"0","expected_pin":""})");
    started.fingerprint = "AB:CD";
    // Once set, the fingerprint goes after all other members, so the order of the earlier ones
    // does not change.
    EXPECT_EQ(HostEvents::hostStarted(started).fields.back(), (EventLine::Field{"fingerprint", "AB:CD"}));
    EXPECT_EQ(
        HostEvents::connectionAccepted("8484", "10.0.0.2:5000").render(),
        R"({"event":"didadivu_real_msquic_connection_accepted","listen_port":"8484","remote_address":"10.0.0.2:5000","device_name":"","tls_handshake":"complete"})");
    EXPECT_EQ(
        HostEvents::connectionRefused("8484", "10.0.0.3:5000", "the host is serving another device").render(),
        R"({"event":"didadivu_real_msquic_connection_refused","listen_port":"8484","remote_address":"10.0.0.3:5000","reason":"the host is serving another device"})");
    // The optional fourth argument behaves the same way: absent from the line above, last in this
    // one.
    EXPECT_EQ(HostEvents::connectionRefused("8484", "10.0.0.3:5000", "r", "AB:CD").fields.back(),
              (EventLine::Field{"fingerprint", "AB:CD"}));
    EXPECT_EQ(
        HostEvents::pairingResponseIgnored("X").render(),
        R"({"event":"didadivu_pairing_response_ignored","level":"warning","request_id":"X","message":"no pending pairing request for this requestId"})");
    // The second argument replaces the default message, so a reader can tell an answer that came
    // after its connection was replaced from one with an unknown id.
    EXPECT_EQ(
        HostEvents::pairingResponseIgnored("X", HostEvents::pairingConnectionReplacedMessage).render(),
        R"({"event":"didadivu_pairing_response_ignored","level":"warning","request_id":"X","message":"the connection of this pairing request was replaced by a newer connection; the answer reached nobody"})");
    // The nullopt first argument adds no member, not an empty one.
    EXPECT_EQ(
        HostEvents::clipboardTruncated(std::nullopt, "10", "5").render(),
        R"({"event":"didadivu_real_msquic_clipboard_truncated","level":"warning","original_byte_count":"10","applied_byte_count":"5"})");
    EXPECT_EQ(
        HostEvents::inputInjectionBlocked("host_start").render(),
        R"({"event":"didadivu_input_injection_blocked","operation":"host_start","reason":"accessibility_permission_missing"})");
    EXPECT_EQ(HostEvents::virtualDisplaysRemoved().render(), R"({"event":"didadivu_virtual_displays_removed"})");
}

TEST(EventLinePrinterTest, VerboseLinesFollowTheSwitch) {
    CapturedOutput out;
    CLIVerboseState verbose(false);
    // The printer gets a pointer to the switch, so a later setEnabled takes effect on it without a
    // new printer. The switch has to outlive the printer.
    EventLinePrinter printer(out.writer(), &verbose);
    // Dropped for good, not held until the switch goes on: S1 is missing from the expected text
    // although verbose is enabled two steps later.
    printer.print(HostEvents::keyframeRequested("S1"));
    printer.print(HostEvents::verboseChanged(false));  // always written
    verbose.setEnabled(true);
    printer.print(HostEvents::keyframeRequested("S2"));
    // The raw form writes the text 1 as a bare number, and the fixed form passes a finished line
    // through unchanged apart from the line break.
    printer.printRawEvent("didadivu_x", {{"n", "1"}});
    printer.printFixed(R"({"event":"fixed"})");
    EXPECT_EQ(out.text(),
              "{\"event\":\"didadivu_verbose_changed\",\"enabled\":false}\n"
              "{\"event\":\"didadivu_real_msquic_keyframe_requested\",\"session_id\":\"S2\"}\n"
              "{\"event\":\"didadivu_x\",\"n\":1}\n"
              "{\"event\":\"fixed\"}\n");

    CapturedOutput quiet;
    // With no switch at all, a verbose line is treated as if verbose were off.
    EventLinePrinter withoutSwitch(quiet.writer());
    withoutSwitch.print(HostEvents::hostWakeSucceeded());
    EXPECT_EQ(quiet.text(), "");
}

TEST(EventLinePrinterTest, LinesFromManyThreadsNeverInterleave) {
    CapturedOutput out;
    EventLinePrinter printer(out.writer());
    constexpr int threads = 8;
    constexpr int linesPerThread = 400;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the worker runs. The
        // printer can be captured by reference since the workers are joined before it goes out of
        // scope.
        workers.emplace_back([&printer, t] {
            // Long values make a torn write likely if lines were not written whole.
            const std::string filler(200 + t * 300, static_cast<char>('a' + t));
            for (int i = 0; i < linesPerThread; ++i) {
                printer.print(JSONLogLine{"didadivu_test",
                                          {{"thread", std::to_string(t)}, {"i", std::to_string(i)}, {"fill", filler}}});
            }
        });
    }
    // The output is complete, and may be read, only after every worker has ended.
    for (auto& w : workers) w.join();

    const std::string text = out.text();
    // Pairs of thread and line number. A lost line makes the set smaller than 8 * 400 = 3200,
    // while the order in which the threads took turns does not matter.
    std::set<std::pair<int, int>> seen;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Has to stop the test, not just record a failure: npos + 1 wraps to 0, and the loop would
        // start over for ever.
        ASSERT_NE(end, std::string::npos);
        const auto parsed = nlohmann::json::parse(text.substr(start, end - start));
        const int t = std::stoi(parsed["thread"].get<std::string>());
        // Each thread has its own letter and length, up to 2300 times h for thread 7, so a piece
        // of another thread's line shows up even where the result still parses.
        EXPECT_EQ(parsed["fill"].get<std::string>(), std::string(200 + t * 300, static_cast<char>('a' + t)));
        seen.emplace(t, std::stoi(parsed["i"].get<std::string>()));
        start = end + 1;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * linesPerThread));
}
