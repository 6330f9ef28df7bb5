#pragma once

#include <cstdint>
#include <exception>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuCapture/ScreenCaptureDisplaySelection.h"
#include "DidadivuDiagnostics/CLIVerboseState.h"
#include "DidadivuDiagnostics/ConnectionLineSummary.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/media/AdaptiveQualityApplier.h"
#include "DidadivuHost/media/AudioDatagramSender.h"
#include "DidadivuHost/media/AudioStreamer.h"
#include "DidadivuHost/media/ClientTelemetry.h"
#include "DidadivuHost/files/FileServiceEnvironment.h"
#include "DidadivuHost/files/FileTransferPort.h"
#include "DidadivuHost/session/HostResourceMonitor.h"
#include "DidadivuHost/media/MonitorSelection.h"
#include "DidadivuHost/session/DelayedDisconnectController.h"
#include "DidadivuHost/session/DisconnectPowerActions.h"
#include "DidadivuHost/session/DisplayWakePulses.h"
#include "DidadivuHost/files/SessionFileBridge.h"
#include "DidadivuHost/media/SessionMedia.h"
#include "DidadivuHost/pairing/SessionPairing.h"
#include "DidadivuHost/session/SessionTransport.h"
#include "DidadivuHost/media/VideoConfiguration.h"
#include "DidadivuHost/media/VideoStreamer.h"
#include "DidadivuMedia/AdaptiveQualityLevel.h"
#include "DidadivuMedia/NetworkQualityMonitor.h"
#include "DidadivuMedia/VideoEncoderConfig.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"
#include "DidadivuTransport/ClipboardPushSync.h"
#include "DidadivuTransport/InputLatencySample.h"
#include "DidadivuTransport/InputLatencyStats.h"
#include "Platform/DisplaySource.h"
#include "Platform/PowerControl.h"
#include "Platform/TextClipboard.h"
#include "Support/Clock.h"
#include "Support/SerialQueue.h"
#include "Support/Uuid.h"

namespace DidadivuSecurity {
class CertificateManager;
}

namespace DidadivuHost::Session {

// The host's client session: one per process in listen mode, serving
// whichever client is connected. It receives every control message the poll
// loop takes from the transport and hands the video side to its parts: the
// video stream (VideoStreamer: capture, encode gate, serial encoder), the
// requested video configuration (VideoConfiguration) and the display choice
// with the monitor list (MonitorSelection).
//
// Threads: handle() runs on the poll queue, one message at a time. Every
// capture start, stop and restart, and the capture stop of a HELLO, run one
// after another on the session-control queue, each job tagged with the
// connection generation and the stop epoch it was asked under: a job of an
// older connection, or one overtaken by a later stop, does nothing. So a
// START_VIDEO right after HELLO is never undone by the HELLO's reset, and
// two capture runs never overlap. A HELLO resets the display choice at once,
// so a MONITOR_SELECT after it is not undone either. Frames are encoded one at a time on the
// encode queue (VideoStreamer).
//
// Locks: `mutex_` guards the session fields, `statsMutex_` the counters; each
// part guards its own fields with a lock of its own. No two of these locks
// are held together, nor while sending, printing, encoding or calling into
// capture or another part.
//
// Delegates: video through `video_` (VideoStreamer), its configuration through
// `videoConfig_` (VideoConfiguration), the display choice and monitor list
// through `monitors_` (MonitorSelection), the file requests through `files_`
// (SessionFileBridge), pairing through `pairing_` (SessionPairing), the
// display-sleep hold and the lock and sleep of a departure through
// `powerActions_` (DisconnectPowerActions). The session calls them with none
// of its locks held.
class CLIStreamingSession {
public:
    static constexpr const char* controlQueueLabel = "didadivu.host-cli.session-control";
    static constexpr const char* encodeQueueLabel = Media::VideoStreamer::encodeQueueLabel;
    static constexpr const char* audioEncodeQueueLabel = "didadivu.host-cli.audio-encode";
    static constexpr const char* fileTransferQueueLabel = "didadivu.host-cli.file-transfer";
    static constexpr std::int64_t maxPendingEncodes = Media::VideoStreamer::maxPendingEncodes;
    static constexpr std::chrono::seconds lossKeyframeInterval = Media::VideoStreamer::lossKeyframeInterval;
    // How long without frames makes the screen count as still.
    static constexpr std::chrono::milliseconds stillScreenDelay = Media::VideoStreamer::stillScreenDelay;
    static constexpr std::int64_t captureQueueDepth = Media::VideoStreamer::captureQueueDepth;
    static constexpr std::int64_t inputLatencyWindow = 240;
    static constexpr const char* clipboardQueueLabel = "didadivu.transport.clipboard-push";
    static constexpr std::chrono::milliseconds clipboardPollInterval{250};

    // Texts a failed video start reports to the client.
    static constexpr const char* permissionDeniedStartMessage = Media::VideoStreamer::permissionDeniedStartMessage;
    static constexpr const char* noDisplayStartMessage = Media::VideoStreamer::noDisplayStartMessage;
    static constexpr const char* alreadyRunningStartMessage = Media::VideoStreamer::alreadyRunningStartMessage;

    // Power operations of a client's disconnect; empty members do nothing.
    using PowerHooks = DisconnectPowerActions::Hooks;

    struct Dependencies {
        SessionTransport& server;
        DidadivuDiagnostics::CLIVerboseState& verboseState;
        // Writes every event line; verbose lines follow `verboseState`.
        DidadivuDiagnostics::EventLinePrinter& printer;
        std::shared_ptr<DidadivuSecurity::CertificateManager> certificateManager;
        bool requirePairingApproval = false;
        std::optional<std::string> expectedPin;
        std::filesystem::path trustStoreURL;
        // The virtual displays that exist now (empty without a private session).
        std::function<std::vector<std::uint32_t>()> virtualDisplayIDsProvider;
        std::shared_ptr<Platform::DisplaySource> displaySource;
        Media::SessionMedia media;
        // The clipboard whose new texts are pushed to the client; none: no push.
        std::shared_ptr<Platform::TextClipboard> clipboard = nullptr;
        std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared();
        PowerHooks power = {};
        // Audio capture, routing and encoding; empty: audio is reported unavailable.
        Media::AudioStreamer::Media audio = {};
        // The connection the file service answers on; none: file requests
        // are not served.
        Files::FileTransferPort* filePort = nullptr;
        // The generation under which `filePort` knows the current
        // connection; empty: the session's own connectionGeneration().
        std::function<std::optional<std::uint64_t>()> fileConnectionGeneration = {};
        // Home and data folders of the file service; none: the current user's.
        std::optional<Files::FileServiceEnvironment> fileEnvironment = std::nullopt;
        // Wake, idle hold, lock and sleep of the displays; none: nothing is
        // woken or held. Empty `power` hooks are then filled from it.
        std::shared_ptr<Platform::PowerControl> powerControl = nullptr;
        // The SHA-256 fingerprint of the certificate the client of the
        // connection `generation` presented in TLS; none when it presented
        // none or that connection is no longer current.
        std::function<std::optional<std::string>(std::uint64_t generation)> presentedCertificateFingerprint = {};
        // Sends DISCONNECT with the reason to the connection of `generation`
        // and closes it; nothing while another connection is current.
        std::function<void(const std::string& reason, std::uint64_t generation)> disconnectClient = {};
        // From now on every send reaches only the connection of this
        // generation (called once the previous session has ended).
        std::function<void(std::uint64_t generation)> serveConnection = {};
        // Writes the accepted line of the connection of this generation.
        std::function<void(std::uint64_t generation)> announceConnection = {};
        // Video frames and datagrams the client has not acknowledged yet.
        std::function<std::int64_t()> outstandingDatagramCount = {};
        // How long a pairing request waits for the user's decision.
        Support::Clock::Duration pairingResponseTimeout = Pairing::PairingDecisionWaiter::defaultTimeout;
        // The remote address of the connection `generation` ("192.0.2.5:50123",
        // "[2001:db8::1]:50123"); none when it is not known (or no longer current).
        std::function<std::optional<std::string>(std::uint64_t generation)> connectionRemoteAddress = {};
    };

    explicit CLIStreamingSession(Dependencies dependencies);
    // Stops the queues (waiting for the job in progress), then capture.
    ~CLIStreamingSession();
    CLIStreamingSession(const CLIStreamingSession&) = delete;
    CLIStreamingSession& operator=(const CLIStreamingSession&) = delete;

    // ---- control dispatch ----
    // Dispatches one received control message of the current connection; never throws.
    void handle(const DidadivuProtocol::ControlMessage& message);
    // Dispatches a message that arrived on the connection `generation`: a
    // newer connection is taken on first (adoptConnection), a message of a
    // replaced one is dropped.
    void handle(const DidadivuProtocol::ControlMessage& message, std::uint64_t generation);
    // One file chunk of an upload (filled in by the file service).
    void handleUploadChunk(const DidadivuProtocol::FileChunk& chunk);

    // Stops audio and video streaming at once; the capture run is stopped on
    // the control queue. With true also stops the clipboard push.
    void stop(bool includeClipboard);
    // Ends the connection's streaming and, the first time for a connection,
    // locks the screen and sleeps the displays as the wishes say.
    void handleClientInitiatedDisconnect(std::optional<bool> lockScreen, std::optional<bool> sleepDisplay);

    // ---- clipboard ----
    // A new clipboard text found by the push, sent to the client.
    void sendClipboardValue(const DidadivuProtocol::ControlMessage& message, DidadivuTransport::ClipboardPushReason reason);

    // ---- standard-input commands ----
    // setVideoConfig: a new requested configuration from the application.
    void applyVideoConfigCommand(const std::string& codec, std::int64_t width, std::int64_t height, std::int64_t fps,
                                 std::int64_t bitrateBps);
    // pairingRespond: the user's decision on a waiting pairing request.
    void respondToPairing(const std::string& requestId, bool approve);
    // disconnectClient: ends the connection of the current session at the
    // host's request (never a newer one not yet taken on).
    void handleHostInitiatedDisconnect(const std::string& reason);
    // The host is stopping: a pairing request waiting for the user ends now.
    void cancelPendingPairing();

    // ---- connection lifecycle ----
    // The transport's connection `generation` became current. The first call
    // for a generation newer than the one served ends the session of the
    // previous client as a whole (as if it had gone away: its end is
    // written, its input released, streaming, clipboard push and uploads
    // stopped, the screen locked and the displays slept when it was
    // admitted), announces the new connection, starts its per-connection
    // state with the gate closed, lets the transport serve it and wakes the
    // display. Later calls, and calls for older generations, do nothing.
    // True when this call took the connection on.
    bool adoptConnection(std::uint64_t generation);
    // A new connection became current (the generation after the current one),
    // without the wake pulses.
    void noteClientConnected();
    // The six wake pulses of a new connection (after noteClientConnected).
    void wakeDisplayForSessionStart();
    // The current connection's per-connection clean-up.
    void noteClientDisconnected();
    // The transport saw the current connection end ("peer_shutdown" or
    // "transport_shutdown").
    void handleConnectionShutdown(const std::string& reason);
    // The same for the connection `generation`; nothing for one that is no
    // longer the current one (its session already ended).
    void handleConnectionShutdown(const std::string& reason, std::uint64_t generation);
    std::uint64_t connectionGeneration() const;
    bool connectionAdmitted() const;
    // Whether the connection `generation` is one a stranger may not take
    // over: it is the served one and let in (it passed the gate, or no gate
    // is in force), or a pairing request of it is before the user. Short
    // locks only: asked on the transport's I/O thread.
    bool holdsConnection(std::uint64_t generation) const;
    // Whether input of the current connection may be injected.
    bool shouldInjectInput() const;
    // Whether input that arrived on connection `generation` may be injected
    // (a newer connection is taken on first).
    bool shouldInjectInput(std::uint64_t generation);
    void recordInputLatency(const DidadivuTransport::InputLatencySample& sample);
    // Upload housekeeping, every pass of the poll loop: uploads idle too
    // long or of a connection that is no longer current are aborted.
    void expireIdleUploads();
    // Every pass of the poll loop: the counts of repeated lines left out
    // that are due are printed.
    void printDueLineCounts();
    // A line caused by the connection `generation` outside a message's
    // handling (a control frame that did not decode): repeated ones are
    // counted with that connection's lines.
    void printOfConnection(const DidadivuDiagnostics::EventLine& line, std::uint64_t generation);
    // What the client reported of itself so far on this connection.
    Media::ClientTelemetry clientTelemetry() const;

    // ---- video configuration ----
    DidadivuMedia::VideoEncoderConfig effectiveVideoConfig() const;
    // The codec an encoder made with `config` really encodes.
    DidadivuMedia::VideoCodec encodableCodec(const DidadivuMedia::VideoEncoderConfig& config) const;
    void sendVideoConfig(std::optional<Support::Uuid> sessionID);
    void applyClientVideoConfig(const DidadivuProtocol::ControlMessage& message);
    void applyAudioPreference(bool enabled);
    void applyPrivacyPreference(bool enabled);
    void sendAudioConfig(std::optional<Support::Uuid> sessionID);

    // ---- monitors ----
    std::vector<std::uint32_t> activeDisplayIDs() const;
    void sendMonitorList();
    void handleMonitorSelect(const DidadivuProtocol::ControlMessage& message);
    void handleVirtualDisplaysChanged(const std::vector<std::uint32_t>& ids);
    void reportPrivacyUnavailable(std::int64_t requested, const std::string& message);

    // ---- video pipeline ----
    // Stops and starts capture again behind every earlier control job.
    void restartVideoStreaming(const Support::Uuid& sessionID);

    // ---- statistics ----
    // The statistics line, every 2 seconds while a client is connected.
    void emitStats();
    std::int64_t sentDatagramCount() const;
    std::int64_t droppedFrameCount() const;
    std::int64_t controlMessagesHandled() const;
    bool isStreaming() const;

    // Waits until the control jobs and encodes queued so far have run (tests
    // and orderly shut-down).
    void waitUntilIdle();
    // The process is ending: stops streaming (capture, encoder, audio and the
    // clipboard push) and waits up to `timeout` for the capture to stop.
    // True when everything stopped in time.
    bool stopForExit(std::chrono::milliseconds timeout);

    // The text a failed video start reports.
    static std::string videoStreamStartErrorMessage(const std::exception_ptr& error);

private:
    // Identifies when a deferred job was asked for.
    struct JobTicket {
        std::uint64_t generation = 0;
        std::uint64_t stopEpoch = 0;
    };

    void dispatch(const DidadivuProtocol::ControlMessage& message, std::uint64_t generation);
    void handleOfConnection(const DidadivuProtocol::ControlMessage& message, std::uint64_t generation);
    // The per-connection start of adoptConnection, without the wake pulses.
    bool beginConnection(std::uint64_t generation);
    // The replaced client's session ends as a whole (adoptConnection).
    void endReplacedSession();
    // handleClientInitiatedDisconnect; `replaced`: a newer connection takes
    // over at once, so the session stays active for it.
    void endClientSession(std::optional<bool> lockScreen, std::optional<bool> sleepDisplay, bool replaced);
    // noteClientDisconnected, optionally leaving the session active.
    void releaseClientState(bool keepSessionActive);
    // Capture follows the first display again, and input lands on it.
    void resetDisplayChoice();
    bool passesAdmissionGate(DidadivuProtocol::ControlMessageType type) const;
    // No gate is in force, or the connection has passed it.
    bool admittedUnderGate() const;
    JobTicket currentTicket() const;
    bool isCurrent(const JobTicket& ticket) const;
    // Runs `job` on the control queue unless its ticket is stale by then.
    void enqueueControlJob(JobTicket ticket, std::function<void()> job);

    void handleHello(const DidadivuProtocol::ControlMessage& message);
    void handleStartVideo(const DidadivuProtocol::ControlMessage& message);
    void handleRequestKeyframe(const DidadivuProtocol::ControlMessage& message);
    void handleDisconnect(const DidadivuProtocol::ControlMessage& message);

    // Handlers of the other parts of the session, each in a file of its own
    // (pairing, requests, quality, files, features).
    void handlePairingRequest(const DidadivuProtocol::ControlMessage& message, std::uint64_t generation);
    void handleTelemetryReport(const DidadivuProtocol::ControlMessage& message);
    void handlePing(const DidadivuProtocol::ControlMessage& message);
    void handleClipboardGet(const DidadivuProtocol::ControlMessage& message);
    void handleClipboardSet(const DidadivuProtocol::ControlMessage& message);
    void handleHostWake(const DidadivuProtocol::ControlMessage& message);
    void handleFileListRequest(const DidadivuProtocol::ControlMessage& message);
    void handleFileDownloadRequest(const DidadivuProtocol::ControlMessage& message);
    void handleFileUploadRequest(const DidadivuProtocol::ControlMessage& message);
    void handleFileOperationRequest(const DidadivuProtocol::ControlMessage& message);
    void startClipboardPush(bool pushInitialValue);
    void stopClipboardPush();

    // Pairing and the connection lifecycle (constructor only).
    void setUpLifecycle(Dependencies& dependencies);
    void setUpConnectionLifecycle();
    // A pairing request of the connection `generation`, which has closed,
    // stops waiting for the user.
    void endPairingOfClosedConnection(std::uint64_t generation);
    // handleHostInitiatedDisconnect; with `only`, nothing unless that
    // connection is the one served.
    void disconnectByHost(const std::string& reason, std::optional<std::uint64_t> only);
    // The delayed handling of a peer's close of connection `generation`;
    // nothing once another connection is current.
    void handlePeerClose(std::uint64_t generation);
    bool sessionActive() const;
    void startAudioStreaming(const Support::Uuid& sessionID);
    void stopAudioStreaming();

    // Video pipeline; the start and the waiting stop run on the control queue.
    void startVideoStreaming(const Support::Uuid& sessionID, JobTicket ticket);
    void stopAndWaitForCapture(bool includeClipboard);
    // stop(); with `voidQueuedJobs` the control jobs asked for so far do nothing.
    void stopStreaming(bool includeClipboard, bool voidQueuedJobs);
    // Builds the video configuration, the display choice and the video
    // streamer (constructor only).
    void setUpVideo();

    void print(const DidadivuDiagnostics::EventLine& line) { printer_.print(line); }
    bool verbose() const { return verboseState_.isEnabled(); }

    // ---- fixed ----
    SessionTransport& server_;
    DidadivuDiagnostics::CLIVerboseState& verboseState_;
    // Lines a client can cause once per message are counted per connection
    // past the first few; every line of the session and its parts goes
    // through its printer (`printer_`).
    const std::unique_ptr<DidadivuDiagnostics::ConnectionLineSummary> lineSummary_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    const std::shared_ptr<DidadivuSecurity::CertificateManager> certificateManager_;
    const bool requirePairingApproval_;
    const std::optional<std::string> expectedPin_;
    const std::filesystem::path trustStoreURL_;
    const std::function<std::vector<std::uint32_t>()> virtualDisplayIDsProvider_;
    const std::shared_ptr<Platform::DisplaySource> displaySource_;
    const Media::SessionMedia media_;
    const std::shared_ptr<Support::Clock> clock_;

    // ---- guarded by mutex_ ----
    mutable std::mutex mutex_;
    bool connectionAdmitted_ = false;
    std::uint64_t connectionGeneration_ = 0;
    // The connection whose peer closed it ("peer_shutdown"), if any.
    std::optional<std::uint64_t> peerClosedGeneration_;
    // Raised by every stop that is not part of a control job; jobs asked
    // for before it do nothing.
    std::uint64_t stopEpoch_ = 0;

    // ---- guarded by statsMutex_ ----
    mutable std::mutex statsMutex_;
    std::int64_t sentDatagramCount_ = 0;
    bool sessionActive_ = false;
    std::int64_t controlMessagesHandled_ = 0;
    std::int64_t videoFramesInWindow_ = 0;
    std::int64_t videoBytesInWindow_ = 0;
    std::int64_t audioBytesInWindow_ = 0;
    DidadivuTransport::InputLatencyStats inputLatencyStats_{inputLatencyWindow};
    DidadivuMedia::NetworkQualityMonitor qualityMonitor_;
    DidadivuMedia::AdaptiveQualityLevel qualityLevel_ = DidadivuMedia::AdaptiveQualityLevel::high;

    // ---- pairing and lifecycle (set up by the constructor) ----
    std::shared_ptr<Platform::PowerControl> powerControl_;
    std::shared_ptr<Platform::TextClipboard> clipboard_;
    std::function<void(const std::string&, std::uint64_t)> disconnectClient_;
    std::function<std::int64_t()> outstandingDatagramCount_;
    std::function<void(std::uint64_t)> serveConnection_;
    std::function<void(std::uint64_t)> announceConnection_;
    // Held for a whole adoption: a connection is taken on once, and no
    // message of it is dispatched before that is done. The end of a
    // connection is handled under it too, so it never reaches a newer one.
    std::mutex adoptionMutex_;
    HostResourceMonitor resourceMonitor_;  // guarded by statsMutex_
    std::unique_ptr<Pairing::SessionPairing> pairing_;
    // The display-sleep hold, and lock and sleep when a client leaves.
    std::unique_ptr<DisconnectPowerActions> powerActions_;
    // Runs the delayed disconnect and the wake pulses; stopped first by the destructor.
    std::unique_ptr<Support::SerialQueue> lifecycleQueue_;
    std::unique_ptr<DelayedDisconnectController> delayedDisconnect_;
    std::unique_ptr<DisplayWakePulses> wakePulses_;

    // Declared last: stopped first by the destructor.
    std::shared_ptr<Support::SerialQueue> clipboardQueue_;
    std::shared_ptr<DidadivuTransport::ClipboardPushSync> clipboardSync_;
    std::unique_ptr<Support::SerialQueue> controlQueue_;
    // The video side; destroyed after the features below, which call into it.
    std::unique_ptr<Media::VideoConfiguration> videoConfig_;
    std::unique_ptr<Media::MonitorSelection> monitors_;
    std::unique_ptr<Media::VideoStreamer> video_;

    // ---- features; destroyed before the queues and fields they use ----
    Media::AudioDatagramSenderAdapter<SessionTransport> audioSender_{server_};
    std::unique_ptr<Media::AudioStreamer> audio_;
    Media::ClientTelemetry clientTelemetry_;  // guarded by statsMutex_
    std::unique_ptr<Media::AdaptiveQualityApplier> qualityApplier_;
    std::unique_ptr<Files::SessionFileBridge> files_;
    // Builds the features above from the dependencies (constructor only).
    void setUpFeatures(Dependencies& dependencies);
};

}  // namespace DidadivuHost::Session
