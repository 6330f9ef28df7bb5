/*
 * Runs the host's listen loop against scripted receives and a manual clock, so no network or real
 * waiting is involved. The script holds one entry per pass; the loop draws messages, errors and
 * chunks from it through callbacks, hands them to a recording sink, and then calls a pause
 * callback that advances the clock and moves the script on. A run ends by exit request or
 * deadline, and run() returns the reason as text. The last two loop tests build their own
 * callbacks to follow the connection number given with a message or a decode failure, and one test
 * checks the printed line format by itself.
 */
#include "SessionTestSupport.h"

#include <deque>

#include "DidadivuHost/cli/ControlReceivedLine.h"
#include "DidadivuHost/cli/ListenPollLoop.h"
#include "DidadivuTransport/ControlFrameDecodeError.h"
#include "DidadivuTransport/TransportError.h"

namespace {

using namespace HostTests;
using DidadivuHost::CLI::ListenPollLoop;
using DidadivuTransport::TransportError;
using T = ControlMessageType;

// A transport scripted pass by pass: each entry of `passes` is what one
// pass's receives see (messages, then an error or nothing).
struct ScriptedSource {
    // All members have defaults, so a test names just what matters for its pass; a Pass{} is a
    // quiet one in which the transport is still listening.
    struct Pass {
        std::vector<ControlMessage> messages = {};
        std::optional<TransportError> error = std::nullopt;
        int fileChunks = 0;
        bool listening = true;
    };
    // The front entry is the current pass. Once the queue is empty, receives return nothing.
    std::deque<Pass> passes;
    std::size_t messageIndex = 0;
    // Chunks still to be given out in the current pass. It is copied from the front entry, so it
    // has to be reloaded whenever the front changes.
    int chunksLeft = 0;
    // The answer used after the script has run out; until then the front pass decides.
    bool listening = true;
    int passesStarted = 0;

    // The callbacks capture this, so the script must stay where it is for as long as the loop may
    // call them.
    DidadivuHost::CLI::ListenPollLoop::Source source() {
        return {
            .receiveControl =
                [this]() -> std::optional<ControlMessage> {
                    if (passes.empty()) return std::nullopt;
                    Pass& pass = passes.front();
                    // Messages come before the error, so a pass can deliver some and then fail.
                    // The error is not used up: another receive in the same pass throws it again.
                    if (messageIndex < pass.messages.size()) return pass.messages[messageIndex++];
                    if (pass.error) throw *pass.error;
                    return std::nullopt;
                },
            .receiveFileChunk =
                [this]() -> std::optional<DidadivuProtocol::FileChunk> {
                    if (chunksLeft <= 0) return std::nullopt;
                    --chunksLeft;
                    return DidadivuProtocol::FileChunk{};
                },
            .isListening = [this] { return passes.empty() ? listening : passes.front().listening; },
        };
    }
    // Moves to the next pass (called from the loop's pause).
    void nextPass() {
        // The finished pass must go first, so that the index and the chunk count are reset for the
        // new front. Chunks the loop did not take are discarded here and do not carry over.
        if (!passes.empty()) passes.pop_front();
        messageIndex = 0;
        chunksLeft = passes.empty() ? 0 : passes.front().fileChunks;
        // Goes up once per pause, also after the script is empty, which lets runLoop() count quiet
        // passes towards its limit.
        ++passesStarted;
    }
};

class ListenPollLoopTest : public ::testing::Test {
protected:
    // Runs the loop to its end and returns the reason. Without a deadline, the pass limit requests
    // an exit, so such runs report "sigint" although no signal was sent.
    std::string runLoop(std::optional<Support::Clock::TimePoint> deadline, int maxPasses = 50) {
        // nextPass() loads the chunk count only for later passes, so the first one is loaded by
        // hand.
        script.chunksLeft = script.passes.empty() ? 0 : script.passes.front().fileChunks;
        DidadivuHost::CLI::ListenPollLoop loop(
            script.source(),
            DidadivuHost::CLI::ListenPollLoop::Sink{.handle = [this](const ControlMessage& m) { handled.push_back(m.type()); },
                                 .handleUploadChunk = [this](const DidadivuProtocol::FileChunk&) { ++chunks; },
                                 .afterPass = [this] { chunksAtHousekeeping.push_back(chunks); }},
            signals, printer, clock, deadline, [this, maxPasses](Support::Clock::Duration d) {
                // Takes the place of sleeping: time moves solely by the duration the loop asked
                // for, which makes deadlines exact and the tests quick.
                clock->advance(d);
                // The running total minus its value at the last pause is this pass's share, so
                // chunksBefore must be updated after the subtraction.
                chunksPerPass.push_back(chunks - chunksBefore);
                chunksBefore = chunks;
                script.nextPass();
                if (script.passesStarted >= maxPasses) signals.requestExit();
            });
        const std::string reason = loop.run();
        // Copied out because the loop is local to this method and gone when the test looks at the
        // count.
        controlReceived = loop.controlReceived();
        return reason;
    }

    ScriptedSource script;
    DidadivuHost::CLI::ListenerSignalState signals;
    DidadivuDiagnostics::CLIVerboseState verbose{true};
    CapturedLines lines;
    // Declared after lines and verbose because its initialiser uses both, and members are
    // initialised in declaration order.
    DidadivuDiagnostics::EventLinePrinter printer{lines.writer(), &verbose};
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    std::vector<T> handled;
    int chunks = 0;
    int chunksBefore = 0;
    std::vector<int> chunksPerPass;
    // Holds the total chunk count at each afterPass call, so its size tells how often housekeeping
    // ran and its values tell whether it ran after the chunks.
    std::vector<int> chunksAtHousekeeping;
    std::int64_t controlReceived = 0;
};

TEST_F(ListenPollLoopTest, AnExitRequestedBeforeTheFirstPassEndsAtOnce) {
    signals.requestExit();
    script.passes.push_back({.messages = {message(T::hello)}});
    EXPECT_EQ(runLoop(std::nullopt), "sigint");
    // The scripted hello is still waiting, which shows that the exit request is looked at before
    // the first receive.
    EXPECT_TRUE(handled.empty());
}

TEST_F(ListenPollLoopTest, TheDeadlineEndsTheLoopAfterHandingOverEverything) {
    script.passes.push_back({.messages = {message(T::hello), message(T::startVideo)}});
    script.passes.push_back({.messages = {message(T::stopVideo)}});
    // Measured on the manual clock, so the two scripted passes fit in however slow the machine is.
    const auto deadline = clock->now() + std::chrono::milliseconds(12);
    EXPECT_EQ(runLoop(deadline), "duration_elapsed");
    EXPECT_EQ(handled, (std::vector<T>{T::hello, T::startVideo, T::stopVideo}));
    EXPECT_EQ(controlReceived, 3);
    const auto received = lines.named("didadivu_real_msquic_control_received");
    ASSERT_EQ(received.size(), 3u);
    // The count in a line is the running total, not a count per type or per pass: the third
    // message prints "3", as text.
    EXPECT_EQ(received[2]["count"], "3");
    EXPECT_EQ(received[2]["type"], "STOP_VIDEO");
}

TEST_F(ListenPollLoopTest, EachDifferentPollErrorIsPrintedOnce) {
    const auto reset = TransportError::msquicUnavailable("stream reset");
    // Seven passes: the first reset is printed, the second dropped as a repeat, notListening is
    // printed, and the reset in pass five is printed again because the last text differed. The
    // quiet sixth pass does not clear the memory, so the reset in pass seven is dropped, leaving
    // three lines.
    script.passes.push_back({.error = reset});
    script.passes.push_back({.error = reset});
    script.passes.push_back({.error = TransportError::notListening()});
    script.passes.push_back({.listening = false});
    script.passes.push_back({.error = reset});
    script.passes.push_back({});
    script.passes.push_back({.error = reset});
    EXPECT_EQ(runLoop(std::nullopt, 7), "sigint");
    std::vector<std::string> messages;
    for (const auto& line : lines.named("didadivu_real_msquic_poll_error")) messages.push_back(line["message"]);
    EXPECT_EQ(messages, (std::vector<std::string>{"msquicUnavailable(\"stream reset\")", "notListening",
                                                  "msquicUnavailable(\"stream reset\")"}));
}

TEST_F(ListenPollLoopTest, AtMostSixtyFourUploadChunksPerPass) {
    // Far more than one pass may take: 64 of the 150 are handed over and 86 are left when the
    // single pass ends.
    script.passes.push_back({.fileChunks = 150});
    EXPECT_EQ(runLoop(std::nullopt, 1), "sigint");
    ASSERT_FALSE(chunksPerPass.empty());
    EXPECT_EQ(chunksPerPass[0], 64);
    // The upload housekeeping follows the pass's chunks.
    EXPECT_EQ(chunksAtHousekeeping, std::vector<int>{64});
}

TEST_F(ListenPollLoopTest, UploadHousekeepingRunsEveryPassAlsoAfterAReceiveError) {
    script.passes.push_back({.error = TransportError::msquicUnavailable("stream reset")});
    script.passes.push_back({});
    script.passes.push_back({.listening = false});
    EXPECT_EQ(runLoop(std::nullopt, 3), "sigint");
    // One entry for each of the three passes: the first ends its receiving with an exception, the
    // third reports that nothing is listening, and neither skips housekeeping.
    EXPECT_EQ(chunksAtHousekeeping.size(), 3u);
}

TEST(ControlReceivedLine, WritesEveryFieldInItsForm) {
    const auto uuid = *Support::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    // Sets just some of the fields, so the expected line shows both forms: values are written as
    // quoted text and absent ones as empty text, with no key left out.
    const auto input = message(T::inputEvent, {.sessionID = uuid, .timestampUs = 5,
                                               .eventType = DidadivuProtocol::InputEventType::mouseDown,
                                               .x = 1.0, .y = 0.5, .button = 1, .clickCount = 2});
    const auto line = DidadivuHost::CLI::ControlReceivedLine::make(input, 7).render();
    // The id is parsed from lower case and printed in upper case, and the whole coordinate 1.0
    // keeps its decimal. Comparing the full text also fixes the order of the keys.
    EXPECT_EQ(line,
              "{\"event\":\"didadivu_real_msquic_control_received\",\"count\":\"7\",\"type\":\"INPUT_EVENT\","
              "\"session_id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"client_name\":\"\",\"supports_datagram\":\"\","
              "\"requested_video_stream_id\":\"\",\"video_stream_id\":\"\",\"reason\":\"\",\"event_type\":\"mouse_down\","
              "\"x\":\"1.0\",\"y\":\"0.5\",\"button\":\"1\",\"click_count\":\"2\",\"text_length\":\"\"}");
    EXPECT_EQ(DidadivuHost::CLI::ControlReceivedLine::coordinateText(0.1), "0.1");
    EXPECT_EQ(DidadivuHost::CLI::ControlReceivedLine::coordinateText(0.0), "0.0");
    // Grapheme clusters: a flag and an e with a combining accent are one character each.
    EXPECT_EQ(DidadivuHost::CLI::ControlReceivedLine::graphemeCount("a\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7" "e\xCC\x81"), 3);
}

TEST_F(ListenPollLoopTest, EachMessageIsHandedOverWithTheGenerationOfItsConnection) {
    // The number beside each message is its connection's generation. The two differ, so a loop
    // that kept using the first one would fail.
    std::deque<std::pair<ControlMessage, std::uint64_t>> queued = {
        {message(T::hello), 1}, {message(T::stopVideo), 2}};
    std::vector<std::pair<T, std::uint64_t>> received;
    DidadivuHost::CLI::ListenPollLoop loop(
        DidadivuHost::CLI::ListenPollLoop::Source{
            .receiveControl = [] { return std::optional<ControlMessage>(); },
            .receiveControlMessage =
                [&]() -> std::optional<std::pair<ControlMessage, std::uint64_t>> {
                if (queued.empty()) return std::nullopt;
                // Copied before the pop, since pop_front() destroys the element that the reference
                // points to.
                auto next = queued.front();
                queued.pop_front();
                return next;
            },
            .receiveFileChunk = [] { return std::optional<DidadivuProtocol::FileChunk>(); },
            .isListening = [] { return true; },
        },
        DidadivuHost::CLI::ListenPollLoop::Sink{
            .handle = [this](const ControlMessage& m) { handled.push_back(m.type()); },
            .handleUploadChunk = [](const DidadivuProtocol::FileChunk&) {},
            .handleFrom = [&](const ControlMessage& m, std::uint64_t generation) {
                received.emplace_back(m.type(), generation);
            },
        },
        signals, printer, clock, std::nullopt, [this](Support::Clock::Duration) { signals.requestExit(); });
    // The pause requests an exit the first time it is called, so both messages have to be drained
    // within one pass.
    EXPECT_EQ(loop.run(), "sigint");
    // Both handlers are supplied, and the one without a generation must stay unused; otherwise a
    // message would be handled twice or lose its connection.
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(received, (std::vector<std::pair<T, std::uint64_t>>{{T::hello, 1}, {T::stopVideo, 2}}));
    // Messages received together with a generation count towards the same total.
    EXPECT_EQ(loop.controlReceived(), 2);
}

// A control frame that does not decode names its connection: its poll-error
// line goes to the sink, which counts such lines per connection; the same
// text twice in a row is still printed once.
TEST_F(ListenPollLoopTest, ADecodeFailureIsPrintedThroughTheSinkWithItsConnection) {
    // Two equal failures on connection 3, then a different text on connection 4. The repeat has to
    // be dropped while the last one is printed with its own number.
    std::deque<DidadivuTransport::ControlFrameDecodeError> failures = {
        {3, "keyNotFound(type)"}, {3, "keyNotFound(type)"}, {4, "keyNotFound(x)"}};
    std::vector<std::pair<std::string, std::uint64_t>> printed;
    DidadivuHost::CLI::ListenPollLoop loop(
        DidadivuHost::CLI::ListenPollLoop::Source{
            .receiveControl = [] { return std::optional<ControlMessage>(); },
            .receiveControlMessage =
                [&]() -> std::optional<std::pair<ControlMessage, std::uint64_t>> {
                if (failures.empty()) return std::nullopt;
                auto next = failures.front();
                // Removed before throwing, so each failure is thrown once; left in the queue, the
                // first would come back forever and the loop would not reach its exit.
                failures.pop_front();
                throw next;
            },
            .receiveFileChunk = [] { return std::optional<DidadivuProtocol::FileChunk>(); },
            .isListening = [] { return true; },
        },
        DidadivuHost::CLI::ListenPollLoop::Sink{
            .handle = [](const ControlMessage&) {},
            .handleUploadChunk = [](const DidadivuProtocol::FileChunk&) {},
            .handleFrom = [](const ControlMessage&, std::uint64_t) {},
            .printOfConnection = [&](const DidadivuDiagnostics::EventLine& line, std::uint64_t generation) {
                // The message text is the first field of the line, so this depends on the field
                // order.
                printed.emplace_back(line.fields.at(0).second, generation);
            },
        },
        signals, printer, clock, std::nullopt, [&](Support::Clock::Duration) {
            // An exit is requested only when the failures are used up, so the test holds however
            // many the loop takes in one pass.
            if (failures.empty()) signals.requestExit();
        });
    EXPECT_EQ(loop.run(), "sigint");
    EXPECT_EQ(printed, (std::vector<std::pair<std::string, std::uint64_t>>{{"keyNotFound(type)", 3},
                                                                          {"keyNotFound(x)", 4}}));
    // The line goes to the sink instead of the printer, not to both, or it would appear twice.
    EXPECT_TRUE(lines.named("didadivu_real_msquic_poll_error").empty());
}

}  // namespace
