/*
 * Feeds client messages and configuration commands into a session and follows their effects out to
 * the fake file port, the fake transport, the fake media and the log lines. One fixture rebuilds
 * the session around a temporary home and a file port, the other uses the session of the base
 * fixture. Part of the work ends on other threads, so a test waits with eventually() or
 * waitUntilIdle() before it checks. Idle time and telemetry intervals come from a clock moved by
 * hand. Log lines accumulate during a test, hence the counts taken before a step.
 */
#include <chrono>
#include <thread>

#include "DidadivuHost/files/FileTestSupport.h"
#include "SessionTestSupport.h"
#include "fakes/FakeFileTransferPort.h"
#include "support/Eventually.h"

// The session's wiring of the file service, telemetry and adaptive quality,
// the setVideoConfig command and audio streaming, over fakes.

namespace {

using namespace HostTests;
using T = ControlMessageType;
using DidadivuProtocol::FileChunk;
using DidadivuProtocol::FileChunkFlags;

// Two distinct ids let a reply be matched to its request. The text has to stay a valid UUID,
// because the parse result is dereferenced while the statics are initialised.
const Support::Uuid requestA = *Support::Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const Support::Uuid requestB = *Support::Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");

// Work of the file and audio queues finishes on their own threads.
using TestSupport::eventually;

// A session whose file service works in a temporary home over a fake port.
class SessionFilesTest : public SessionFixture {
protected:
    // The base SetUp is not called: the session is built here, with the file port and the
    // temporary home. Downloads is created first because the requests name it.
    void SetUp() override {
        std::filesystem::create_directory(home.path() + "/Downloads");
        // The old session has to go before the new one is built. With the assignment alone,
        // make_unique would construct the second session while the first still used the same
        // transport and displays.
        session.reset();
        DidadivuHost::Files::FileServiceEnvironment environment;
        environment.homePath = home.path();
        environment.dataHomePath = home.path() + "/.local/share";
        environment.clock = clock;
        // Pauses of the file service return at once, so a test does not spend real time in them.
        environment.sleep = [](std::chrono::milliseconds) {};
        environment.collationLocale = "en_US";
        session = std::make_unique<DidadivuHost::Session::CLIStreamingSession>(
            DidadivuHost::Session::CLIStreamingSession::Dependencies{
                .server = transport,
                .verboseState = verbose,
                .printer = printer,
                .requirePairingApproval = false,
                .expectedPin = std::nullopt,
                .trustStoreURL = {},
                .virtualDisplayIDsProvider = {},
                .displaySource = displays,
                .media = media.media(),
                .clock = clock,
                .filePort = &port,
                .fileEnvironment = environment,
            });
        connect();
    }
    // The client connects first, since the port needs the generation that this connection
    // receives. A port left on an older generation would not match the connection being served.
    void connect() {
        connectNewClient();
        port.setCurrent(session->connection().generation());
        port.setFileStreamBecomesReady(true);
    }
    // Returns a copy of the first recorded message of this type. An earlier answer would hide a
    // later one, so port.clear() belongs between two steps that expect the same type.
    std::optional<DidadivuProtocol::ControlMessage> sent(T type) {
        for (const auto& m : port.controls()) {
            if (m.type() == type) return m;
        }
        return std::nullopt;
    }
    // Opens an upload and returns the path the host chose for it. The begin message is expected as
    // soon as handle() returns, and the port is cleared afterwards so that the caller sees just
    // what follows.
    std::string uploadTo(const std::string& name, std::uint64_t total, Support::Uuid id) {
        handle(message(
            T::fileUploadRequest,
            {.requestID = id, .directoryPath = std::string("~/Downloads"), .fileName = name, .totalBytes = total}));
        auto begin = sent(T::fileUploadBegin);
        EXPECT_TRUE(begin.has_value());
        port.clear();
        return begin ? begin->filePath().value_or("") : "";
    }
    static FileChunk chunk(Support::Uuid id, const std::string& bytes, FileChunkFlags flags = {}) {
        return FileChunk{.transferID = id, .flags = flags, .payload = Support::Bytes(bytes.begin(), bytes.end())};
    }

    FileTests::TempFolder home;
    Fakes::FakeFileTransferPort port;
};

TEST_F(SessionFilesTest, ListingAndDownloadRequestsAreAnsweredOnTheCurrentConnection) {
    const std::string bytes = FileTests::patternBytes(300000);
    FileTests::writeFile(home / "Downloads/movie.bin", bytes);

    handle(message(T::fileListRequest, {.requestID = requestA, .directoryPath = std::string("~/Downloads")}));
    ASSERT_TRUE(eventually([&] { return sent(T::fileListResponse).has_value(); }));
    const auto listing = *sent(T::fileListResponse);
    EXPECT_EQ(listing.requestID(), requestA);
    ASSERT_EQ(listing.fileEntries()->size(), 1u);
    EXPECT_EQ((*listing.fileEntries())[0].name, "movie.bin");

    port.clear();
    handle(message(T::fileDownloadRequest, {.requestID = requestB, .filePath = std::string("~/Downloads/movie.bin")}));
    ASSERT_TRUE(eventually([&] { return sent(T::fileTransferComplete).has_value(); }));
    EXPECT_EQ(sent(T::fileDownloadBegin)->totalBytes(), 300000u);
    std::string received;
    // Other kinds of stream items are passed over. The payloads are joined in the order they were
    // sent, so the comparison below catches a lost, repeated or misplaced chunk.
    for (const auto& item : port.stream()) {
        if (item.kind == Fakes::FakeFileTransferPort::StreamItem::Kind::chunk) {
            received.append(item.chunk.payload.begin(), item.chunk.payload.end());
        }
    }
    EXPECT_EQ(received, bytes);

    // Without a file port nothing is served and nothing breaks.
    makeSession();
    handle(message(T::fileListRequest, {.requestID = requestA, .directoryPath = std::string("~/Downloads")}));
    session->handleUploadChunk(chunk(requestA, "x"));
}

TEST_F(SessionFilesTest, UploadChunksArriveAndEndingTheConnectionAbortsOpenUploads) {
    // Five bytes are announced and "hello" brings exactly five with the end flag, so this upload
    // is finished. Its file must outlive the aborts below, which is checked once more at the end.
    const std::string done = uploadTo("done.txt", 5, requestA);
    session->handleUploadChunk(chunk(requestA, "hello", FileChunkFlags::endOfFile));
    EXPECT_EQ(FileTests::readFile(done), "hello");
    EXPECT_TRUE(sent(T::fileTransferComplete).has_value());

    struct Case {
        const char* name;
        std::function<void()> end;
        bool abortedLine = true;  // an idle upload fails with an error to the client instead
    };
    const std::vector<Case> cases = {
        {"replaced",
         [&] {
             // The port already points at the next generation when the session takes the new
             // connection on, so the old upload is ended by the replacement itself.
             port.setCurrent(session->connection().generation() + 1);
             connectNewClient();
         }},
        {"client DISCONNECT", [&] { handle(message(T::disconnect)); }},
        {"connection closed, next poll pass",
         [&] {
             // The closing alone is not reported to the session here; the upload ends when the
             // next pass over the idle uploads finds its connection no longer current.
             port.setCurrent(0);
             session->files()->expireIdleUploads();
         }},
        {"idle in the poll loop",
         [&] {
             // The hand-moved clock jumps 61 seconds, which is enough for the upload to count as
             // idle although its connection is still there.
             clock->advance(std::chrono::seconds(61));
             session->files()->expireIdleUploads();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended or replaced its connection, so a new one is made first. The line
        // count is taken after that, so nothing logged while connecting is counted.
        connect();
        const auto before = lines.named("didadivu_file_upload_aborted").size();
        // Ten bytes are announced and three delivered, so the upload is still open when c.end()
        // runs. The partial file is seen to exist first; otherwise its absence afterwards would
        // prove nothing.
        const std::string partial = uploadTo("partial.bin", 10, requestB);
        session->handleUploadChunk(chunk(requestB, "abc"));
        ASSERT_TRUE(FileTests::present(partial));
        c.end();
        EXPECT_FALSE(FileTests::present(partial));
        EXPECT_EQ(lines.named("didadivu_file_upload_aborted").size(), before + (c.abortedLine ? 1 : 0));
    }
    EXPECT_EQ(FileTests::readFile(done), "hello");
}

// ---- telemetry, adaptive quality, setVideoConfig, audio ----

class SessionStreamingTest : public SessionFixture {
protected:
    // Copies the matching messages in the order they were sent, so back() is the latest one.
    // Callers check that the result is not empty where a message might be missing.
    std::vector<DidadivuProtocol::ControlMessage> sentOfType(T type) {
        std::vector<DidadivuProtocol::ControlMessage> matching;
        for (const auto& m : transport.control()) {
            if (m.type() == type) matching.push_back(m);
        }
        return matching;
    }
};

TEST_F(SessionStreamingTest, TelemetryIsEchoedAndCongestionLowersTheVideoConfiguration) {
    connectNewClient();  // a client whose statistics line is written
    handle(message(T::startVideo));
    const int startsBefore = media.startsSoFar();
    const auto highWidth = sentOfType(T::videoConfig).back().defaultWidth();
    transport.clearControl();

    // Eight equally bad reports, one second apart, make the congestion last. The clock moves
    // before each report, so quality decisions that depend on elapsed time see it pass.
    for (int i = 0; i < 8; ++i) {
        clock->advance(std::chrono::seconds(1));
        handle(message(T::telemetryReport, {.timestampUs = 1000u + static_cast<std::uint64_t>(i),
                                            .rttMs = 450u,
                                            .jitterMs = 9u,
                                            .packetLossPercent = 20.0}));
    }
    const auto echoes = sentOfType(T::telemetryReport);
    ASSERT_EQ(echoes.size(), 8u);
    EXPECT_EQ(echoes[0].timestampUs(), 1000u);
    // The echo returns the client's timestamp, by which it can recognise its own report, and
    // leaves out the figures it sent.
    EXPECT_FALSE(echoes[0].rttMs().has_value());

    const auto changes = lines.named("didadivu_real_msquic_quality_changed");
    ASSERT_FALSE(changes.empty());
    EXPECT_NE(changes.front()["level"], "high");
    const auto configs = sentOfType(T::videoConfig);
    ASSERT_FALSE(configs.empty());
    EXPECT_LT(*configs.back().defaultWidth(), *highWidth);
    // The fake encoder cannot change its bit rate in place: capture restarts.
    EXPECT_GT(media.startsSoFar(), startsBefore);
    EXPECT_LE(media.mostRunningAtOnce(), 1);
    // The statistics line carries the client's figures.
    session->statistics().emit();
    ASSERT_EQ(lines.named("didadivu_stats").size(), 1u);
    // Each report carried a jitter of 9, so the line shows 9 whether the last value or an average
    // is used.
    EXPECT_EQ(lines.named("didadivu_stats").back()["jitterMs"], 9);

    // A new connection starts with no telemetry.
    connectNewClient();
    session->statistics().emit();
    ASSERT_EQ(lines.named("didadivu_stats").size(), 2u);
    const auto fresh = lines.named("didadivu_stats").back();
    for (const char* figure : {"jitterMs", "clientDroppedFrames", "clientDecodeMs", "clientRenderMs",
                               "clientRenderedFps", "clientReceivedFps"}) {
        // Figures without a report are written as null and not as 0, which would read like a
        // measurement.
        EXPECT_TRUE(fresh[figure].is_null()) << figure;
    }
}

TEST_F(SessionStreamingTest, SetVideoConfigIsRefusedOrAppliedAndRestartsARunningStream) {
    connectNewClient();
    handle(message(T::startVideo));
    transport.clearControl();
    const int startsBefore = media.startsSoFar();

    // An unsupported codec and a width of 0 are both refused. Waiting for idle before the checks
    // gives a restart started by mistake the time to show up in the count.
    session->videoConfig().applyCommand("vp9", 1280, 720, 30, 4'000'000);
    session->videoConfig().applyCommand("h264", 0, 720, 30, 4'000'000);
    session->waitUntilIdle();
    EXPECT_EQ(lines.named("didadivu_video_config_change_failed").size(), 2u);
    EXPECT_TRUE(sentOfType(T::videoConfig).empty());
    EXPECT_EQ(media.startsSoFar(), startsBefore);

    session->videoConfig().applyCommand("h264", 1280, 720, 30, 4'000'000);
    session->waitUntilIdle();
    const auto changed = lines.named("didadivu_video_config_changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["width"], 1280);
    const auto configs = sentOfType(T::videoConfig);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].defaultWidth(), 1280u);
    EXPECT_EQ(configs[0].defaultFPS(), 30u);
    EXPECT_EQ(media.startsSoFar(), startsBefore + 1);
}

TEST_F(SessionStreamingTest, ARestartStormEndsWithOneCaptureOfTheLastConfiguration) {
    connectNewClient();
    handle(message(T::startVideo));
    // Even rounds ask for 1280x720 and odd ones for 960x540, so the last round, 19, leaves a width
    // of 960. Keyframe requests are mixed in at rounds 0, 5, 10 and 15, and the loop itself does
    // not wait for a restart to finish.
    for (int i = 0; i < 20; ++i) {
        const std::int64_t width = i % 2 == 0 ? 1280 : 960;
        const std::int64_t height = i % 2 == 0 ? 720 : 540;
        session->videoConfig().applyCommand("h264", width, height, 30, 3'000'000);
        if (i % 5 == 0) handle(message(T::requestKeyframe));
    }
    session->waitUntilIdle();
    EXPECT_LE(media.mostRunningAtOnce(), 1);
    ASSERT_TRUE(media.latest());
    EXPECT_TRUE(media.latest()->isRunning());
    EXPECT_TRUE(session->video().isStreaming());
    EXPECT_EQ(sentOfType(T::videoConfig).back().defaultWidth(), 960u);
}

TEST_F(SessionStreamingTest, SetVideoConfigWithoutAClientIsKeptQuietlyForTheNextOne) {
    // No client: sending would fail, and that is no failure to report.
    transport.setControlFailure([] { throw std::runtime_error("control stream is not established yet"); });
    session->videoConfig().applyCommand("h264", 1280, 720, 30, 4'000'000);
    session->waitUntilIdle();
    EXPECT_TRUE(lines.named("didadivu_real_msquic_video_config_send_failed").empty());
    // The change is still reported as made: the configuration is stored even though nobody could
    // be told about it.
    ASSERT_EQ(lines.named("didadivu_video_config_changed").size(), 1u);

    // The next client is told the new configuration.
    transport.setControlFailure({});
    connectNewClient();
    handle(message(T::startVideo));
    session->waitUntilIdle();
    const auto configs = sentOfType(T::videoConfig);
    ASSERT_FALSE(configs.empty());
    EXPECT_EQ(configs.back().defaultWidth(), 1280u);
}

TEST_F(SessionStreamingTest, AudioWithoutMediaIsReportedUnavailableAndStopsCleanly) {
    handle(message(T::videoConfig, {.defaultWidth = 1280,
                                    .defaultHeight = 720,
                                    .defaultFPS = 30,
                                    .targetBitrateBps = 4'000'000,
                                    .audioEnabled = true}));
    // Audio was switched on by the configuration message before, so this start tries to begin
    // audio as well. That happens on the audio queue, hence the wait for the log line.
    handle(message(T::startVideo, {.sessionID = requestA}));
    ASSERT_TRUE(eventually([&] { return !lines.named("didadivu_real_msquic_audio_stream_unavailable").empty(); }));
    const auto line = lines.named("didadivu_real_msquic_audio_stream_unavailable").front();
    EXPECT_EQ(line["session_id"], requestA.string());
    EXPECT_EQ(line["message"], "audio capture is not available");
    handle(message(T::stopVideo));
    // A true result means that everything ended within the three seconds; an audio start that
    // failed must leave nothing behind to wait for.
    EXPECT_TRUE(session->stopForExit(std::chrono::seconds(3)));
}

}  // namespace
