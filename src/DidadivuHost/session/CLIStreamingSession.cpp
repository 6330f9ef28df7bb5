/*
 * Builds the parts of one client session and joins them through small lambdas that capture the
 * session and look up the target part only when called. Parts can therefore refer to each other in
 * circles, as the video configuration, the display choice and the streamer do, but a hook must not
 * run before the part it reaches has been built. Shared facts pass through these hooks: the
 * quality level is kept by the statistics and the generation by connection_. The constructor
 * empties the dependencies step by step, and the destructor stops the queues and the video before
 * any member is destroyed.
 */
#include "DidadivuHost/session/CLIStreamingSession.h"

#include "DidadivuDiagnostics/ConnectionLineSummary.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/files/FileService.h"
#include "DidadivuHost/media/AdaptiveQualityApplier.h"
#include "DidadivuHost/media/AudioDatagramSender.h"
#include "DidadivuHost/media/MonitorSelection.h"
#include "DidadivuHost/media/VideoConfiguration.h"
#include "DidadivuHost/media/VideoStreamer.h"
#include "DidadivuHost/pairing/PairingCoordinator.h"
#include "DidadivuHost/session/DelayedDisconnectController.h"
#include "DidadivuHost/session/DisplayWakePulses.h"
#include "DidadivuHost/session/SessionClipboard.h"
#include "DidadivuHost/session/SessionStatistics.h"
#include "DidadivuHost/session/SessionTransport.h"
#include "Support/SerialQueue.h"

// The session's wiring: builds its parts from the dependencies and connects
// them to each other and to the session. Every hook below is called with
// none of the caller's locks held.

namespace DidadivuHost::Session {

namespace Events = DidadivuDiagnostics::HostEvents;

namespace {

constexpr const char* controlQueueLabel = "didadivu.host-cli.session-control";
constexpr const char* lifecycleQueueLabel = "didadivu.host-cli.connection-lifecycle";
// The DISCONNECT reason of a connection closed after its pairing was refused.
constexpr const char* pairingRefusedReason = "pairing_refused";

}  // namespace

// Members are initialised in the order the class declares them. lineSummary_ has to precede
// printer_, which is bound to the printer it returns, and clock_, which moves the dependencies'
// clock away. The gate of connection_ is in force when approval is required or a PIN is expected;
// the PIN is read here, before setUpPairing() moves it out.
CLIStreamingSession::CLIStreamingSession(Dependencies dependencies)
    : server_(dependencies.server),
      verboseState_(dependencies.verboseState),
      lineSummary_(
          std::make_unique<DidadivuDiagnostics::ConnectionLineSummary>(dependencies.printer, dependencies.clock)),
      printer_(lineSummary_->printer()),
      clock_(dependencies.clock ? std::move(dependencies.clock) : Support::SystemClock::shared()),
      powerControl_(dependencies.powerControl),
      disconnectClient_(std::move(dependencies.disconnectClient)),
      serveConnection_(std::move(dependencies.serveConnection)),
      announceConnection_(std::move(dependencies.announceConnection)),
      presentedCertificateFingerprint_(std::move(dependencies.presentedCertificateFingerprint)),
      connectionRemoteAddress_(std::move(dependencies.connectionRemoteAddress)),
      connection_(dependencies.requirePairingApproval || dependencies.expectedPin.has_value()),
      controlQueue_(std::make_unique<Support::SerialQueue>(controlQueueLabel, clock_)) {
    clipboard_ = std::make_unique<SessionClipboard>(dependencies.clipboard, server_, printer_, clock_);
    // videoConfig_ and video_ are still null at this point; the hooks dereference them when
    // called, so SessionStatistics must not call them while it is being constructed.
    statistics_ = std::make_unique<SessionStatistics>(
        SessionStatistics::Hooks{
            .effectiveVideoConfig = [this] { return videoConfig_->effective(); },
            .droppedFrameCount = [this] { return video_->droppedFrameCount(); },
            .outstandingDatagramCount = std::move(dependencies.outstandingDatagramCount),
        },
        printer_, clock_);
    // The four steps share one dependencies object and move fields out of it, so a field needed
    // twice has to be copied until its last use.
    setUpVideo(dependencies);
    setUpFeatures(dependencies);
    setUpPairing(dependencies);
    setUpLifecycle(dependencies);
}

CLIStreamingSession::~CLIStreamingSession() {
    // Delayed disconnects and wake pulses call back into the session, so their queue stops while
    // every part still exists.
    if (lifecycleQueue_) lifecycleQueue_->stop();
    clipboard_->shutDown();
    // Stopped before the video shuts down, so that no control job can start a capture run after
    // that.
    controlQueue_->stop();
    video_->shutDown();
}

// The video configuration, the display choice and the video streamer. The
// start and the waiting stop of a capture run happen inside the session's
// ticketed control jobs (SessionDispatch.cpp).
void CLIStreamingSession::setUpVideo(Dependencies& dependencies) {
    // The generation is read when audio starts, not when this lambda is made, so audio is tied to
    // the connection current at that moment. The video configuration and the streamer both get a
    // copy of this pair.
    auto startAudio = [this](const Support::Uuid& sessionID) { audio_->start(sessionID, connection_.generation()); };
    auto stopAudio = [this] { audio_->stop(); };
    // encodableCodec is copied rather than moved, because the whole media bundle is moved into the
    // streamer further down. The display selection comes from monitors_, which in turn asks this
    // part for the requested configuration.
    videoConfig_ = std::make_unique<Media::VideoConfiguration>(Media::VideoConfiguration::Dependencies{
        .client = server_,
        .verboseState = verboseState_,
        .printer = printer_,
        .displaySource = dependencies.displaySource,
        .encodableCodec = dependencies.media.encodableCodec,
        .hooks = {
            .qualityLevel = [this] { return statistics_->qualityLevel(); },
            .resetQuality = [this] { statistics_->resetQuality(); },
            .displaySelection = [this] { return monitors_->selection(); },
            .runningSessionID = [this] { return video_->runningSessionID(); },
            .startAudio = startAudio,
            .stopAudio = stopAudio,
            .sessionActive = [this] { return statistics_->sessionActive(); },
            .restartVideoStreaming = [this](const Support::Uuid& sessionID) { restartVideoStreaming(sessionID); },
        },
    });
    // Without a provider the list of virtual displays is empty, so the part can call the function
    // without checking for one. The provider is moved only in the branch where it is set.
    monitors_ = std::make_unique<Media::MonitorSelection>(Media::MonitorSelection::Dependencies{
        .client = server_,
        .printer = printer_,
        .displaySource = dependencies.displaySource,
        .virtualDisplayIDs = dependencies.virtualDisplayIDsProvider ? std::move(dependencies.virtualDisplayIDsProvider)
                                                                    : [] { return std::vector<std::uint32_t>{}; },
        .hooks = {
            .requestedVideoConfig = [this] { return videoConfig_->requested(); },
            .runningSessionID = [this] { return video_->runningSessionID(); },
            .restartVideoStreaming = [this](const Support::Uuid& sessionID) { restartVideoStreaming(sessionID); },
            .sendVideoConfig =
                [this](std::optional<Support::Uuid> sessionID) { videoConfig_->sendVideoConfig(sessionID); },
        },
    });
    // The control queue is dereferenced right here, unlike the parts behind the hooks, so it must
    // already exist; the constructor's initialiser list creates it.
    video_ = std::make_unique<Media::VideoStreamer>(Media::VideoStreamer::Dependencies{
        .client = server_,
        .verboseState = verboseState_,
        .printer = printer_,
        .media = std::move(dependencies.media),
        .clock = clock_,
        .controlQueue = *controlQueue_,
        .hooks = {
            .effectiveVideoConfig = [this] { return videoConfig_->effective(); },
            .displaySelection = [this] { return monitors_->selection(); },
            .audioRequested = [this] { return videoConfig_->audioRequested(); },
            .startAudio = startAudio,
            .stopAudio = stopAudio,
            .countSentFrame = [this](std::int64_t wireBytes) { return statistics_->countSentFrame(wireBytes); },
        },
    });
}

// The audio streamer, the adaptive-quality applier and the file service.
void CLIStreamingSession::setUpFeatures(Dependencies& dependencies) {
    // Built before audio_, which is handed the dereferenced sender, and declared before it in the
    // class, so it is also destroyed after it.
    audioSender_ = std::make_unique<Media::AudioDatagramSenderAdapter<SessionTransport>>(server_);
    // Both the session ID and the generation have to match: for session S and generation 4 the
    // check turns false once the connection is at 5, even if S is still the running stream.
    audio_ = std::make_unique<Media::AudioStreamer>(Media::AudioStreamer::Dependencies{
        .sender = *audioSender_,
        .printer = printer_,
        .media = std::move(dependencies.audio),
        .isVideoSessionCurrent =
            [this](const Support::Uuid& sessionID, std::uint64_t generation) {
                // The stream first, then the connection: a generation only
                // grows, so one still current now was current when the
                // stream was looked at.
                return video_->runningSessionID() == sessionID && connection_.generation() == generation;
            },
        .onDatagramSent = [this](std::int64_t wireBytes) { statistics_->countAudioDatagram(wireBytes); },
    });

    // The level set through this hook is the one the video configuration reads back through its
    // qualityLevel hook, since both go to statistics_. A running stream can be changed in two ways
    // from here, by a new bitrate in place or by a full restart of capture.
    qualityApplier_ = std::make_unique<Media::AdaptiveQualityApplier>(
        Media::AdaptiveQualityApplier::Hooks{
            .effectiveVideoConfig = [this] { return videoConfig_->effective(); },
            .setQualityLevel =
                [this](DidadivuMedia::AdaptiveQualityLevel level) { statistics_->setQualityLevel(level); },
            .runningSessionID = [this] { return video_->runningSessionID(); },
            .sendVideoConfig =
                [this](const std::optional<Support::Uuid>& sessionID) { videoConfig_->sendVideoConfig(sessionID); },
            .retargetBitrate = [this](std::int64_t bitrateBps) { return video_->retargetBitrate(bitrateBps); },
            .restartVideoStreaming = [this](const Support::Uuid& sessionID) { restartVideoStreaming(sessionID); },
        },
        printer_);

    // Ends the function early, leaving files_ null and fileConnectionGeneration_ empty. Set-up
    // that does not depend on the file port has to go above this line, or it is skipped when there
    // is none.
    if (dependencies.filePort == nullptr) return;
    // A port that numbers its connections separately supplies its own lookup; otherwise the
    // session's generation is used, and that fallback never yields none.
    fileConnectionGeneration_ = dependencies.fileConnectionGeneration
                                    ? std::move(dependencies.fileConnectionGeneration)
                                    : [this]() -> std::optional<std::uint64_t> { return connection_.generation(); };
    files_ = std::make_unique<Files::FileService>(*dependencies.filePort, printer_,
                                                  dependencies.fileEnvironment
                                                      ? std::move(*dependencies.fileEnvironment)
                                                      : Files::FileServiceEnvironment::currentUser());
}

// The pairing coordinator, which decides a connection's PAIRING_REQUEST and
// admits the connection; the dispatch hands it each request.
void CLIStreamingSession::setUpPairing(Dependencies& dependencies) {
    // The expected PIN and the trust store location are moved into the policy, so later steps
    // cannot read them from the dependencies. Admission and closing both carry the generation they
    // concern: disconnectByHost() does nothing unless that connection is still the one served, so
    // a late refusal cannot close its successor.
    pairing_ = std::make_unique<Pairing::PairingCoordinator>(
        Pairing::PairingPolicy{dependencies.requirePairingApproval, std::move(dependencies.expectedPin),
                               std::move(dependencies.trustStoreURL)},
        Pairing::PairingCoordinator::Hooks{
            .sendControl = [this](const DidadivuProtocol::ControlMessage& message) { server_.sendControl(message); },
            .admitConnection = [this](std::uint64_t generation) { return connection_.admit(generation); },
            .currentGeneration = [this] { return connection_.generation(); },
            .afterAdmission =
                [this](bool gateInForce) {
                    // The clipboard push is started from here only when a gate held the connection
                    // back; the monitor list is sent in either case.
                    if (gateInForce) clipboard_->startPush(true);
                    monitors_->sendMonitorList();
                },
            // A connection gets one pairing decision: a refused one is closed
            // once its reject is on its way.
            .closeConnection = [this](std::uint64_t generation) { disconnectByHost(pairingRefusedReason, generation); },
            .repeatedRequest = [this] { lineSummary_->leaveOut(Events::Name::pairingResult); },
        },
        printer_, clock_, dependencies.pairingResponseTimeout);
}

// The power actions of a departure, the delayed handling of a peer's close
// and the wake pulses of a new connection.
void CLIStreamingSession::setUpLifecycle(Dependencies& dependencies) {
    // The lock and sleep wishes of the client's VIDEO_CONFIG are read when
    // its client departs.
    powerActions_ =
        std::make_unique<DisconnectPowerActions>(std::move(dependencies.power), powerControl_, printer_, [this] {
            // Copies the two wishes from the video configuration's type into the one the power
            // actions expect, field by field in the order lock, then sleep.
            const Media::VideoConfiguration::DisconnectWishes wishes = videoConfig_->disconnectWishes();
            return DisconnectPowerActions::Wishes{wishes.lockScreen, wishes.sleepDisplay};
        });

    // Created before the delayed disconnect and the wake pulses, whose schedulers are made from
    // it, and declared before both in the class, so it outlives them on destruction. Being
    // separate from the control queue, it does not have to wait its turn behind capture jobs.
    lifecycleQueue_ = std::make_unique<Support::SerialQueue>(lifecycleQueueLabel, clock_);
    // The generation travels with the delayed close, and handlePeerClose() does nothing once
    // another connection is current, so a client that reconnects during the delay keeps its new
    // session.
    delayedDisconnect_ = std::make_unique<DelayedDisconnectController>(
        DelayedDisconnectController::Hooks{
            .currentGeneration = [this] { return connection_.generation(); },
            .handleClientInitiatedDisconnect = [this](std::uint64_t generation) { handlePeerClose(generation); },
            .cleanUpWithoutLock =
                [this] {
                    // Passing false lets the session become inactive, as no newer connection is
                    // taking over, and stop(true) ends the clipboard push along with audio and
                    // video. Neither call applies the client's lock and sleep wishes.
                    releaseClientState(false);
                    stop(true);
                },
        },
        schedulerOn(*lifecycleQueue_), printer_);
    // Without power control wakePulses_ stays null, so code that uses it has to check first.
    if (powerControl_) {
        wakePulses_ = std::make_unique<DisplayWakePulses>(powerControl_, schedulerOn(*lifecycleQueue_),
                                                          [this] { return statistics_->sessionActive(); });
    }
}

}  // namespace DidadivuHost::Session
