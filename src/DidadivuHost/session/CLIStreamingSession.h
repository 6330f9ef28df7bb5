#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DidadivuHost/session/ConnectionState.h"
#include "DidadivuHost/session/SessionDependencies.h"

namespace DidadivuDiagnostics {
class CLIVerboseState;
class ConnectionLineSummary;
class EventLinePrinter;
}  // namespace DidadivuDiagnostics
namespace DidadivuProtocol {
class ControlMessage;
struct FileChunk;
}  // namespace DidadivuProtocol
namespace Platform {
class PowerControl;
}
namespace Support {
class SerialQueue;
class Uuid;
}  // namespace Support
namespace DidadivuHost::Files {
class FileService;
}
namespace DidadivuHost::Media {
class AdaptiveQualityApplier;
class AudioDatagramSender;
class MonitorSelection;
class VideoConfiguration;
class VideoStreamer;
}  // namespace DidadivuHost::Media
namespace DidadivuHost::Pairing {
class PairingCoordinator;
struct PairingRequest;
}  // namespace DidadivuHost::Pairing

namespace DidadivuHost::Session {

class DelayedDisconnectController;
class DisplayWakePulses;
class SessionClipboard;
class SessionStatistics;
class SessionTransport;

// The host's client session: one per process in listen mode, serving
// whichever client is connected. It routes every control message the poll
// loop takes from the transport to the part that handles it, and carries
// the connection's lifecycle: taking a new connection on, ending the
// session of one that went away or was replaced, and the disconnects the
// client or the host ask for. The parts: the connection served
// (ConnectionState), the video configuration, display choice and video
// stream (Media::VideoConfiguration, MonitorSelection, VideoStreamer), audio
// (Media::AudioStreamer), adaptive quality, files (Files::FileService),
// pairing (Pairing::PairingCoordinator), the clipboard (SessionClipboard), the
// power actions of a departure (DisconnectPowerActions) and the counters
// with the statistics line (SessionStatistics). Callers that need one part
// (the command-line wiring, tests) use it directly.
//
// Files: CLIStreamingSession.cpp builds the parts and wires them together;
// SessionDispatch.cpp routes the messages and holds the control jobs;
// SessionLifecycle.cpp takes connections on and ends them.
//
// Threads: handle() runs on the poll queue, one message at a time. Every
// capture start, stop and restart, and the capture stop of a HELLO, run one
// after another on the session-control queue, each job carrying the ticket
// (connection generation and stop epoch) it was asked under: a job of an
// older connection, or one overtaken by a later stop, does nothing. So a
// START_VIDEO right after HELLO is never undone by the HELLO's reset, and
// two capture runs never overlap. A HELLO resets the display choice at once,
// so a MONITOR_SELECT after it is not undone either.
//
// Locks: the session has none of its own; ConnectionState and each part
// guard their fields with locks of their own, never two together nor while
// sending, printing, encoding or calling into another part. Only the
// adoption lock (ConnectionState) is held while calling into the parts.
class CLIStreamingSession {
public:
    using Dependencies = SessionDependencies;

    explicit CLIStreamingSession(Dependencies dependencies);
    // Stops the queues (waiting for the job in progress), then capture.
    ~CLIStreamingSession();
    CLIStreamingSession(const CLIStreamingSession&) = delete;
    CLIStreamingSession& operator=(const CLIStreamingSession&) = delete;

    // ---- the parts ----
    const ConnectionState& connection() const { return connection_; }
    Media::VideoConfiguration& videoConfig() { return *videoConfig_; }
    Media::MonitorSelection& monitors() { return *monitors_; }
    Media::VideoStreamer& video() { return *video_; }
    Pairing::PairingCoordinator& pairing() { return *pairing_; }
    // The file service; null when no file port was given (nothing is served).
    Files::FileService* files() { return files_.get(); }
    SessionStatistics& statistics() { return *statistics_; }
    // Repeated lines a client causes are counted per connection here.
    DidadivuDiagnostics::ConnectionLineSummary& lineSummary() { return *lineSummary_; }

    // ---- control dispatch (SessionDispatch.cpp) ----
    // Dispatches a message that arrived on the connection `generation`: a
    // newer connection is taken on first (adoptConnection), a message of a
    // replaced one is dropped. Never throws.
    void handle(const DidadivuProtocol::ControlMessage& message, std::uint64_t generation);
    // One file chunk of an upload; it passes the same admission gate.
    void handleUploadChunk(const DidadivuProtocol::FileChunk& chunk);
    // Whether input that arrived on connection `generation` may be injected
    // (a newer connection is taken on first).
    bool shouldInjectInput(std::uint64_t generation);
    // Stops audio and video streaming at once; the capture run is stopped on
    // the control queue. With true also stops the clipboard push.
    void stop(bool includeClipboard);
    // Stops and starts capture again behind every earlier control job.
    void restartVideoStreaming(const Support::Uuid& sessionID);
    // Waits until the control jobs and encodes queued so far have run (tests
    // and orderly shut-down).
    void waitUntilIdle();
    // The process is ending: stops streaming (capture, encoder, audio and the
    // clipboard push) and waits up to `timeout` for the capture to stop.
    // True when everything stopped in time.
    bool stopForExit(std::chrono::milliseconds timeout);

    // ---- connection lifecycle (SessionLifecycle.cpp) ----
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
    // disconnectClient: ends the connection of the current session at the
    // host's request (never a newer one not yet taken on).
    void handleHostInitiatedDisconnect(const std::string& reason);
    // The transport saw the connection `generation` end ("peer_shutdown" or
    // "transport_shutdown"); nothing for one that is no longer the current
    // one (its session already ended).
    void handleConnectionShutdown(const std::string& reason, std::uint64_t generation);
    // Whether the connection `generation` is one a stranger may not take
    // over: it is the served one and let in (it passed the gate, or no gate
    // is in force), or a pairing request of it is before the user. Short
    // locks only: asked on the transport's I/O thread.
    bool holdsConnection(std::uint64_t generation) const;

private:
    using JobTicket = ConnectionState::JobTicket;

    // ---- wiring, constructor only (CLIStreamingSession.cpp) ----
    void setUpVideo(Dependencies& dependencies);
    void setUpFeatures(Dependencies& dependencies);
    void setUpPairing(Dependencies& dependencies);
    void setUpLifecycle(Dependencies& dependencies);

    // ---- dispatch (SessionDispatch.cpp) ----
    void dispatch(const DidadivuProtocol::ControlMessage& message, std::uint64_t generation);
    void handleHello(const DidadivuProtocol::ControlMessage& message);
    // A PAIRING_REQUEST of the connection `generation` with what the
    // transport knows of that connection (its certificate, its address).
    Pairing::PairingRequest pairingRequest(const DidadivuProtocol::ControlMessage& message,
                                           std::uint64_t generation) const;
    void handleStartVideo(const DidadivuProtocol::ControlMessage& message);
    void handleTelemetryReport(const DidadivuProtocol::ControlMessage& message);
    void handleDisconnect(const DidadivuProtocol::ControlMessage& message);
    // The generation under which the file port knows the current connection;
    // none without a file service or while the port knows no connection.
    std::optional<std::uint64_t> fileGeneration() const;
    // Runs `job` on the control queue unless its ticket is stale by then.
    void enqueueControlJob(JobTicket ticket, std::function<void()> job);
    // The start and the waiting stop of a capture run, inside control jobs.
    void startVideoStreaming(const Support::Uuid& sessionID, JobTicket ticket);
    void stopAndWaitForCapture(bool includeClipboard);

    // ---- lifecycle (SessionLifecycle.cpp) ----
    // The per-connection start of adoptConnection, without the wake pulses.
    bool beginConnection(std::uint64_t generation);
    // The replaced client's session ends as a whole (adoptConnection).
    void endReplacedSession();
    // The client left (a DISCONNECT with its wishes, or its close without
    // them): ends the connection's streaming and, the first time for a
    // connection, locks the screen and sleeps the displays as the wishes
    // say. `replaced`: a newer connection takes over at once, so the
    // session stays active for it.
    void endClientSession(std::optional<bool> lockScreen, std::optional<bool> sleepDisplay, bool replaced);
    // The current connection's per-connection clean-up (input released,
    // display hold let go, uploads aborted), optionally leaving the session
    // active.
    void releaseClientState(bool keepSessionActive);
    // handleHostInitiatedDisconnect; with `only`, nothing unless that
    // connection is the one served.
    void disconnectByHost(const std::string& reason, std::optional<std::uint64_t> only);
    // The delayed handling of a peer's close of connection `generation`;
    // nothing once another connection is current.
    void handlePeerClose(std::uint64_t generation);

    // ---- fixed ----
    SessionTransport& server_;
    DidadivuDiagnostics::CLIVerboseState& verboseState_;
    // Lines a client can cause once per message are counted per connection
    // past the first few; every line of the session and its parts goes
    // through its printer (`printer_`).
    const std::unique_ptr<DidadivuDiagnostics::ConnectionLineSummary> lineSummary_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    const std::shared_ptr<Support::Clock> clock_;
    const std::shared_ptr<Platform::PowerControl> powerControl_;
    const std::function<void(const std::string&, std::uint64_t)> disconnectClient_;
    const std::function<void(std::uint64_t)> serveConnection_;
    const std::function<void(std::uint64_t)> announceConnection_;
    const std::function<std::optional<std::string>(std::uint64_t)> presentedCertificateFingerprint_;
    const std::function<std::optional<std::string>(std::uint64_t)> connectionRemoteAddress_;

    // ---- the parts ----
    ConnectionState connection_;
    std::unique_ptr<SessionStatistics> statistics_;
    std::unique_ptr<Pairing::PairingCoordinator> pairing_;
    // The display-sleep hold, and lock and sleep when a client leaves.
    std::unique_ptr<DisconnectPowerActions> powerActions_;
    // Runs the delayed disconnect and the wake pulses; stopped first by the destructor.
    std::unique_ptr<Support::SerialQueue> lifecycleQueue_;
    std::unique_ptr<DelayedDisconnectController> delayedDisconnect_;
    std::unique_ptr<DisplayWakePulses> wakePulses_;
    std::unique_ptr<SessionClipboard> clipboard_;
    std::unique_ptr<Support::SerialQueue> controlQueue_;
    // The video side; destroyed after the features below, which call into it.
    std::unique_ptr<Media::VideoConfiguration> videoConfig_;
    std::unique_ptr<Media::MonitorSelection> monitors_;
    std::unique_ptr<Media::VideoStreamer> video_;
    // ---- features; destroyed before the queues and parts they use ----
    std::unique_ptr<Media::AudioDatagramSender> audioSender_;
    std::unique_ptr<Media::AudioStreamer> audio_;
    std::unique_ptr<Media::AdaptiveQualityApplier> qualityApplier_;
    // The file service and the generation under which its port knows the
    // current connection; null without a file port.
    std::function<std::optional<std::uint64_t>()> fileConnectionGeneration_;
    std::unique_ptr<Files::FileService> files_;
};

}  // namespace DidadivuHost::Session
