#include "DidadivuHost/session/SessionTestSupport.h"

#include <deque>
#include <future>
#include <mutex>

#include "DidadivuHost/cli/ControlReceivedLine.h"
#include "DidadivuHost/cli/ListenPollLoop.h"
#include "DidadivuTransport/ControlFrameDecodeError.h"
#include "DidadivuTransport/TransportError.h"
#include "Support/WakeSignal.h"

namespace {

using namespace HostTests;
using DidadivuHost::CLI::ListenPollLoop;
using DidadivuTransport::TransportError;
using T = ControlMessageType;

// A transport scripted pass by pass: each entry of `passes` is what one
// pass's receives see (messages of connection 1, then an error or nothing);
// `chunksLeft` upload chunks are there to take, whatever the pass.
struct ScriptedSource {
    struct Pass {
        std::vector<ControlMessage> messages = {};
        std::optional<TransportError> error = std::nullopt;
        bool listening = true;
    };
    std::deque<Pass> passes;
    std::size_t messageIndex = 0;
    int chunksLeft = 0;
    bool listening = true;
    int passesDone = 0;

    DidadivuHost::CLI::ListenPollLoop::Source source() {
        return {
            .receiveControl = [this]() -> std::optional<std::pair<ControlMessage, std::uint64_t>> {
                if (passes.empty()) return std::nullopt;
                Pass& pass = passes.front();
                if (messageIndex < pass.messages.size()) return std::make_pair(pass.messages[messageIndex++], 1);
                if (pass.error) throw *pass.error;
                return std::nullopt;
            },
            .receiveFileChunk = [this]() -> std::optional<DidadivuProtocol::FileChunk> {
                if (chunksLeft <= 0) return std::nullopt;
                --chunksLeft;
                return DidadivuProtocol::FileChunk{};
            },
            .isListening = [this] { return passes.empty() ? listening : passes.front().listening; },
        };
    }
    // Moves to the next pass (called at the end of each of the loop's passes).
    void nextPass() {
        if (!passes.empty()) passes.pop_front();
        messageIndex = 0;
        ++passesDone;
    }
};

class ListenPollLoopTest : public ::testing::Test {
protected:
    // The wait stands for the transport: with scripted passes left it wakes
    // the loop at once (something was queued meanwhile); otherwise nothing
    // comes and the whole time-out passes on the clock.
    std::string runLoop(std::optional<Support::Clock::TimePoint> deadline, int maxPasses = 50) {
        DidadivuHost::CLI::ListenPollLoop loop(
            script.source(),
            DidadivuHost::CLI::ListenPollLoop::Sink{
                .handle = [this](const ControlMessage& m, std::uint64_t) { handled.push_back(m.type()); },
                .handleUploadChunk = [this](const DidadivuProtocol::FileChunk&) { ++chunks; },
                .afterPass =
                    [this, maxPasses] {
                        chunksAtHousekeeping.push_back(chunks);
                        waitsAtHousekeeping.push_back(timeouts.size());
                        script.nextPass();
                        if (script.passesDone >= maxPasses) signals.requestExit();
                    }},
            signals, printer, clock, deadline, [this](Support::Clock::Duration timeout) {
                timeouts.push_back(timeout);
                if (script.passes.empty()) clock->advance(timeout);
            });
        const std::string reason = loop.run();
        controlReceived = loop.controlReceived();
        return reason;
    }

    ScriptedSource script;
    DidadivuHost::CLI::ListenerSignalState signals;
    DidadivuDiagnostics::CLIVerboseState verbose{true};
    CapturedLines lines;
    DidadivuDiagnostics::EventLinePrinter printer{lines.writer(), &verbose};
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    std::vector<T> handled;
    int chunks = 0;
    std::vector<int> chunksAtHousekeeping;
    std::vector<std::size_t> waitsAtHousekeeping;
    std::vector<Support::Clock::Duration> timeouts;
    std::int64_t controlReceived = 0;
};

TEST_F(ListenPollLoopTest, AnExitRequestedBeforeTheFirstPassEndsAtOnce) {
    signals.requestExit();
    script.passes.push_back({.messages = {message(T::hello)}});
    EXPECT_EQ(runLoop(std::nullopt), "sigint");
    EXPECT_TRUE(handled.empty());
}

// The second message arrives while the loop waits; then nothing comes and
// the wait lasts exactly until the deadline, which ends the loop.
TEST_F(ListenPollLoopTest, TheDeadlineEndsTheLoopAfterHandingOverEverything) {
    script.passes.push_back({.messages = {message(T::hello), message(T::startVideo)}});
    script.passes.push_back({.messages = {message(T::stopVideo)}});
    const auto deadline = clock->now() + std::chrono::milliseconds(12);
    EXPECT_EQ(runLoop(deadline), "duration_elapsed");
    EXPECT_EQ(handled, (std::vector<T>{T::hello, T::startVideo, T::stopVideo}));
    EXPECT_EQ(controlReceived, 3);
    const auto received = lines.named("didadivu_real_msquic_control_received");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2]["count"], "3");
    EXPECT_EQ(received[2]["type"], "STOP_VIDEO");
    const std::vector<Support::Clock::Duration> untilDeadline(2, std::chrono::milliseconds(12));
    EXPECT_EQ(timeouts, untilDeadline);
    EXPECT_EQ(clock->now(), deadline);
}

// With nothing to do and no deadline the loop only wakes for the upload
// housekeeping; a deadline further away than that does not change it.
TEST_F(ListenPollLoopTest, AnIdleLoopWaitsTheHousekeepingIntervalAtATime) {
    const std::vector<Support::Clock::Duration> interval(2, ListenPollLoop::housekeepingInterval);
    EXPECT_EQ(runLoop(std::nullopt, 3), "sigint");
    EXPECT_EQ(timeouts, interval);
    EXPECT_EQ(chunksAtHousekeeping.size(), 3u);
}

TEST_F(ListenPollLoopTest, ADistantDeadlineLeavesTheHousekeepingInterval) {
    const std::vector<Support::Clock::Duration> interval(2, ListenPollLoop::housekeepingInterval);
    EXPECT_EQ(runLoop(clock->now() + std::chrono::hours(1), 3), "sigint");
    EXPECT_EQ(timeouts, interval);
}

TEST_F(ListenPollLoopTest, EachDifferentPollErrorIsPrintedOnce) {
    const auto reset = TransportError::msquicUnavailable("stream reset");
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

// 150 chunks waiting: 64, 64 and 22 in three passes with no wait in
// between; the loop waits only once they are all taken.
TEST_F(ListenPollLoopTest, AtMostSixtyFourUploadChunksPerPassAndTheRestWithoutWaiting) {
    script.chunksLeft = 150;
    EXPECT_EQ(runLoop(std::nullopt, 4), "sigint");
    // The upload housekeeping follows each pass's chunks.
    EXPECT_EQ(chunksAtHousekeeping, (std::vector<int>{64, 128, 150, 150}));
    EXPECT_EQ(waitsAtHousekeeping, (std::vector<std::size_t>{0, 0, 0, 1}));
}

// A receive error may leave messages queued behind it: the next pass
// follows at once. The housekeeping runs after every pass.
TEST_F(ListenPollLoopTest, UploadHousekeepingRunsEveryPassAlsoAfterAReceiveError) {
    script.passes.push_back({.error = TransportError::msquicUnavailable("stream reset")});
    script.passes.push_back({});
    script.passes.push_back({.listening = false});
    EXPECT_EQ(runLoop(std::nullopt, 3), "sigint");
    EXPECT_EQ(chunksAtHousekeeping.size(), 3u);
    EXPECT_EQ(waitsAtHousekeeping, (std::vector<std::size_t>{0, 0, 1}));
}

// A stopped transport fails every receive the same way: the loop waits
// between such passes instead of spinning.
TEST_F(ListenPollLoopTest, AStoppedTransportIsNotPolledWithoutWaiting) {
    for (int i = 0; i < 3; ++i) script.passes.push_back({.error = TransportError::notListening()});
    EXPECT_EQ(runLoop(std::nullopt, 3), "sigint");
    EXPECT_EQ(waitsAtHousekeeping, (std::vector<std::size_t>{0, 1, 2}));
}

// Any other error that repeats itself is passed over at once only a bounded
// number of times in a row.
TEST_F(ListenPollLoopTest, AnErrorThatRepeatsItselfDoesNotSpin) {
    const int bound = ListenPollLoop::maxFailedPassesWithoutWait;
    for (int i = 0; i < bound + 2; ++i) script.passes.push_back({.error = TransportError::msquicUnavailable("reset")});
    EXPECT_EQ(runLoop(std::nullopt, bound + 2), "sigint");
    ASSERT_EQ(waitsAtHousekeeping.size(), static_cast<std::size_t>(bound + 2));
    EXPECT_EQ(waitsAtHousekeeping[bound - 1], 0u);
    EXPECT_EQ(waitsAtHousekeeping[bound], 1u);
    EXPECT_EQ(waitsAtHousekeeping[bound + 1], 1u);
}

TEST(ControlReceivedLine, WritesEveryFieldInItsForm) {
    const auto uuid = *Support::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    const auto input = message(T::inputEvent, {.sessionID = uuid,
                                               .timestampUs = 5,
                                               .eventType = DidadivuProtocol::InputEventType::mouseDown,
                                               .x = 1.0,
                                               .y = 0.5,
                                               .button = 1,
                                               .clickCount = 2});
    const auto line = DidadivuHost::CLI::ControlReceivedLine::make(input, 7).render();
    EXPECT_EQ(
        line,
        "{\"event\":\"didadivu_real_msquic_control_received\",\"count\":\"7\",\"type\":\"INPUT_EVENT\","
        "\"session_id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"client_name\":\"\",\"supports_datagram\":\"\","
        "\"requested_video_stream_id\":\"\",\"video_stream_id\":\"\",\"reason\":\"\",\"event_type\":\"mouse_down\","
        "\"x\":\"1.0\",\"y\":\"0.5\",\"button\":\"1\",\"click_count\":\"2\",\"text_length\":\"\"}");
    EXPECT_EQ(DidadivuHost::CLI::ControlReceivedLine::coordinateText(0.1), "0.1");
    EXPECT_EQ(DidadivuHost::CLI::ControlReceivedLine::coordinateText(0.0), "0.0");
    // Grapheme clusters: a flag and an e with a combining accent are one character each.
    EXPECT_EQ(DidadivuHost::CLI::ControlReceivedLine::graphemeCount("a\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7"
                                                                    "e\xCC\x81"),
              3);
}

TEST_F(ListenPollLoopTest, EachMessageIsHandedOverWithTheGenerationOfItsConnection) {
    std::deque<std::pair<ControlMessage, std::uint64_t>> queued = {{message(T::hello), 1}, {message(T::stopVideo), 2}};
    std::vector<std::pair<T, std::uint64_t>> received;
    DidadivuHost::CLI::ListenPollLoop loop(
        DidadivuHost::CLI::ListenPollLoop::Source{
            .receiveControl = [&]() -> std::optional<std::pair<ControlMessage, std::uint64_t>> {
                if (queued.empty()) return std::nullopt;
                auto next = queued.front();
                queued.pop_front();
                return next;
            },
            .receiveFileChunk = [] { return std::optional<DidadivuProtocol::FileChunk>(); },
            .isListening = [] { return true; },
        },
        DidadivuHost::CLI::ListenPollLoop::Sink{
            .handle = [&](const ControlMessage& m,
                          std::uint64_t generation) { received.emplace_back(m.type(), generation); },
            .handleUploadChunk = [](const DidadivuProtocol::FileChunk&) {},
        },
        signals, printer, clock, std::nullopt, [this](Support::Clock::Duration) { signals.requestExit(); });
    EXPECT_EQ(loop.run(), "sigint");
    EXPECT_EQ(received, (std::vector<std::pair<T, std::uint64_t>>{{T::hello, 1}, {T::stopVideo, 2}}));
    EXPECT_EQ(loop.controlReceived(), 2);
}

// A control frame that does not decode names its connection: its poll-error
// line goes to the sink, which counts such lines per connection; the same
// text twice in a row is still printed once.
TEST_F(ListenPollLoopTest, ADecodeFailureIsPrintedThroughTheSinkWithItsConnection) {
    std::deque<DidadivuTransport::ControlFrameDecodeError> failures = {
        {3, "keyNotFound(type)"}, {3, "keyNotFound(type)"}, {4, "keyNotFound(x)"}};
    std::vector<std::pair<std::string, std::uint64_t>> printed;
    int waits = 0;
    DidadivuHost::CLI::ListenPollLoop loop(
        DidadivuHost::CLI::ListenPollLoop::Source{
            .receiveControl = [&]() -> std::optional<std::pair<ControlMessage, std::uint64_t>> {
                if (failures.empty()) return std::nullopt;
                auto next = failures.front();
                failures.pop_front();
                throw next;
            },
            .receiveFileChunk = [] { return std::optional<DidadivuProtocol::FileChunk>(); },
            .isListening = [] { return true; },
        },
        DidadivuHost::CLI::ListenPollLoop::Sink{
            .handle = [](const ControlMessage&, std::uint64_t) {},
            .handleUploadChunk = [](const DidadivuProtocol::FileChunk&) {},
            .printOfConnection =
                [&](const DidadivuDiagnostics::EventLine& line, std::uint64_t generation) {
                    printed.emplace_back(line.fields.at(0).second, generation);
                },
        },
        signals, printer, clock, std::nullopt, [&](Support::Clock::Duration) {
            ++waits;
            if (failures.empty()) signals.requestExit();
        });
    EXPECT_EQ(loop.run(), "sigint");
    // The frames behind a bad one are taken without waiting.
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(printed,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"keyNotFound(type)", 3}, {"keyNotFound(x)", 4}}));
    EXPECT_TRUE(lines.named("didadivu_real_msquic_poll_error").empty());
}

// A transport on another thread: messages of connection 1 queued under a
// lock, each one announced on the same wake signal that the loop waits on
// and that an exit request sets.
class WakingTransport {
public:
    explicit WakingTransport(DidadivuHost::CLI::ListenerSignalState& signals) {
        signals.setOnExitRequested([this] { wake.notify(); });
    }
    void queue(ControlMessage message) {
        {
            std::lock_guard lock(mutex_);
            queued_.push_back(std::move(message));
        }
        wake.notify();
    }
    std::optional<std::pair<ControlMessage, std::uint64_t>> receive() {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) return std::nullopt;
        auto next = std::make_pair(std::move(queued_.front()), std::uint64_t{1});
        queued_.pop_front();
        return next;
    }

    Support::WakeSignal wake;

private:
    std::mutex mutex_;
    std::deque<ControlMessage> queued_;
};

// Bounds a wait that only a notify may end: a wait that ends by this
// time-out shows as a failure (it reports false), never as a slow pass.
constexpr auto notifyBound = std::chrono::seconds(60);

class ListenPollLoopWakeTest : public ListenPollLoopTest {
protected:
    // The loop's wait: records the time-out asked for, then waits for a
    // notify only; the clock never moves, so no time-out passes.
    DidadivuHost::CLI::ListenPollLoop::Wait notifiedWait() {
        return [this](Support::Clock::Duration timeout) {
            std::lock_guard lock(recordMutex);
            timeouts.push_back(timeout);
            if (timeouts.size() == 1) firstWait.set_value();
            woken.push_back(transport.wake.waitFor(notifyBound));
        };
    }
    DidadivuHost::CLI::ListenPollLoop::Sink sink(std::function<void(const ControlMessage&)> handle) {
        return {.handle = [handle = std::move(handle)](const ControlMessage& m, std::uint64_t) { handle(m); },
                .handleUploadChunk = [](const DidadivuProtocol::FileChunk&) {}};
    }

    WakingTransport transport{signals};
    std::mutex recordMutex;
    std::vector<bool> woken;
    // Set when the loop first goes to wait.
    std::promise<void> firstWait;
};

TEST_F(ListenPollLoopWakeTest, AMessageQueuedWhileTheLoopWaitsIsHandledWithoutATimeOut) {
    const auto start = clock->now();
    std::promise<void> handledHello;
    DidadivuHost::CLI::ListenPollLoop loop(
        {.receiveControl = [this] { return transport.receive(); },
         .receiveFileChunk = [] { return std::optional<DidadivuProtocol::FileChunk>(); },
         .isListening = [] { return true; }},
        sink([&](const ControlMessage& m) {
            handled.push_back(m.type());
            handledHello.set_value();
        }),
        signals, printer, clock, std::nullopt, notifiedWait());
    auto reason = std::async(std::launch::async, [&] { return loop.run(); });
    // Queued once the loop waits, so only the notify can bring it.
    firstWait.get_future().wait();
    transport.queue(message(T::hello));
    handledHello.get_future().wait();
    // The exit request wakes the waiting loop as well.
    signals.requestExit();
    EXPECT_EQ(reason.get(), "sigint");
    EXPECT_EQ(handled, std::vector<T>{T::hello});
    EXPECT_EQ(clock->now(), start);
    ASSERT_FALSE(woken.empty());
    for (const bool notified : woken) EXPECT_TRUE(notified);
    for (const auto timeout : timeouts) EXPECT_EQ(timeout, ListenPollLoop::housekeepingInterval);
}

// The transport queues a message right after the loop found nothing and
// before it waits: the notify is kept, the wait ends at once and the next
// pass takes the message.
TEST_F(ListenPollLoopWakeTest, ANotifyBetweenTheEmptyCheckAndTheWaitIsNotLost) {
    bool queuedLate = false;
    DidadivuHost::CLI::ListenPollLoop loop(
        {.receiveControl = [&]() -> std::optional<std::pair<ControlMessage, std::uint64_t>> {
             auto next = transport.receive();
             if (!next && !queuedLate) {
                 queuedLate = true;
                 transport.queue(message(T::stopVideo));
             }
             return next;
         },
         .receiveFileChunk = [] { return std::optional<DidadivuProtocol::FileChunk>(); },
         .isListening = [] { return true; }},
        sink([&](const ControlMessage& m) {
            handled.push_back(m.type());
            signals.requestExit();
        }),
        signals, printer, clock, std::nullopt, notifiedWait());
    EXPECT_EQ(loop.run(), "sigint");
    EXPECT_EQ(handled, std::vector<T>{T::stopVideo});
    EXPECT_EQ(woken, std::vector<bool>{true});
}

}  // namespace
