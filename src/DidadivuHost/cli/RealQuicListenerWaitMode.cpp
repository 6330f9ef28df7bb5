#include "DidadivuHost/cli/RealQuicListenerWaitMode.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "DidadivuCapture/SystemAudioMute.h"
#include "DidadivuDiagnostics/ConnectionLineSummary.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/cli/HostCommandActions.h"
#include "DidadivuHost/cli/ListenPollLoop.h"
#include "DidadivuHost/cli/ListenerSignalState.h"
#include "DidadivuHost/cli/StdinCommandReader.h"
#include "DidadivuHost/files/FileService.h"
#include "DidadivuHost/media/MonitorSelection.h"
#include "DidadivuHost/media/VideoConfiguration.h"
#include "DidadivuHost/pairing/PairingCoordinator.h"
#include "DidadivuHost/pairing/TerminalPairingQR.h"
#include "DidadivuHost/session/CLIStreamingSession.h"
#include "DidadivuHost/session/ConnectionTakeover.h"
#include "DidadivuHost/session/SessionStatistics.h"
#include "DidadivuHost/session/SessionTransport.h"
#include "DidadivuInput/InputInjector.h"
#include "DidadivuInput/InputOwnerQueue.h"
#include "DidadivuSecurity/CertificateLocation.h"
#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuSecurity/FileCertificateStore.h"
#include "DidadivuSecurity/InMemoryCertificateStore.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"
#include "DidadivuTransport/QuicServer.h"
#include "DidadivuVirtualDisplay/VirtualDisplayController.h"
#include "DidadivuVirtualDisplay/VirtualDisplayManager.h"
#include "Platform/ComputerName.h"
#include "Platform/RandrDisplaySource.h"
#include "Platform/ScreenLocker.h"
#include "Platform/ServiceAdvertiser.h"
#include "Platform/ToolRunner.h"
#include "Platform/X11Clipboard.h"
#include "Platform/X11ConnectionLoss.h"
#include "Platform/X11PowerControl.h"
#include "Support/SerialQueue.h"
#include "Support/WakeSignal.h"

namespace DidadivuHost::CLI::RealQuicListenerWaitMode {

namespace {

namespace Events = DidadivuDiagnostics::HostEvents;
namespace HostCommands = DidadivuDiagnostics::HostCommands;

constexpr std::chrono::seconds statsInterval{2};
// How long the exit waits for capture and encoding to wind down.
constexpr std::chrono::seconds exitStopTimeout{3};

// A display list for a host without a reachable X display: capture then
// fails with a clear error when a client asks for video.
class NoDisplays final : public Platform::DisplaySource {
public:
    std::vector<Platform::DisplayInfo> displays() override { return {}; }
};

std::shared_ptr<Platform::DisplaySource> openDisplaySource() {
    try {
        return std::make_shared<Platform::RandrDisplaySource>();
    } catch (const std::exception&) {
        return std::make_shared<NoDisplays>();
    }
}

// Display power and the session lock; none without a display.
std::shared_ptr<Platform::PowerControl> openPowerControl() {
    try {
        return std::make_shared<Platform::X11PowerControl>(
            "", std::make_shared<Platform::ScreenLocker>(std::make_shared<Platform::PosixToolRunner>(),
                                                         Platform::ScreenLocker::detect()));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The X clipboard whose texts are pushed to the client; none without a display.
std::shared_ptr<Platform::TextClipboard> openClipboard() {
    try {
        return std::make_shared<Platform::X11Clipboard>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<DidadivuSecurity::CertificateManager> reloadManager(
    const DidadivuSecurity::HostCertificate& certificate) {
    std::unique_ptr<DidadivuSecurity::HostCertificateStore> store;
    try {
        store = std::make_unique<DidadivuSecurity::FileCertificateStore>(
            DidadivuSecurity::CertificateLocation::persistentCertificateDirectory());
    } catch (const std::exception&) {
        store = std::make_unique<DidadivuSecurity::InMemoryCertificateStore>(certificate);
    }
    return std::make_shared<DidadivuSecurity::CertificateManager>(
        std::move(store), std::string(DidadivuSecurity::CertificateLocation::commonName),
        DidadivuSecurity::CertificateLocation::validityDays);
}

std::filesystem::path trustStoreLocation() {
    try {
        return DidadivuSecurity::TrustedDeviceStore::defaultFileURL();
    } catch (const std::exception&) {
        return {};
    }
}

// Waits for SIGINT or SIGTERM (blocked everywhere) and turns either into an
// exit request: a service manager's stop ends the host as cleanly as Ctrl-C.
// The thread sleeps in sigwaitinfo until a signal comes; its destruction
// sends the thread itself a SIGTERM to end the wait.
class InterruptWatcher {
public:
    // `onInterrupt` runs after the exit request (it ends a pairing wait that
    // holds the poll loop).
    InterruptWatcher(ListenerSignalState& signals, std::function<void()> onInterrupt)
        : signals_(signals), onInterrupt_(std::move(onInterrupt)) {
        thread_ = std::thread([this] { run(); });
    }
    ~InterruptWatcher() {
        stopping_ = true;
        ::pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

private:
    void run() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        for (;;) {
            const int taken = sigwaitinfo(&set, nullptr);
            if (stopping_) return;
            if (taken == SIGINT || taken == SIGTERM) {
                signals_.requestExit();
                if (onInterrupt_) onInterrupt_();
            }
        }
    }

    ListenerSignalState& signals_;
    std::function<void()> onInterrupt_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Calls the session's statistics line every 2 seconds.
class StatsTimer {
public:
    explicit StatsTimer(Session::SessionStatistics& statistics) : statistics_(statistics), queue_(statsQueueLabel) {}
    void start() { schedule(); }
    void cancel() { queue_.stop(); }

private:
    void schedule() {
        queue_.after(statsInterval, [this] {
            statistics_.emit();
            schedule();
        });
    }

    Session::SessionStatistics& statistics_;
    Support::SerialQueue queue_;
};

// Everything the listen mode builds, in set-up order; a failed set-up
// destroys it in reverse.
struct Runtime {
    HostOptions options;
    DidadivuSecurity::HostCertificate certificate;
    std::string fingerprint;
    DidadivuDiagnostics::EventLinePrinter& printer = DidadivuDiagnostics::EventLinePrinter::standardOutput();

    std::shared_ptr<DidadivuInput::InputOwnerQueue> injector;
    std::unique_ptr<DidadivuTransport::QuicServer> server;
    std::unique_ptr<Session::SessionTransportAdapter<DidadivuTransport::QuicServer>> sessionTransport;
    std::unique_ptr<Files::FileTransferPortAdapter<DidadivuTransport::QuicServer>> filePort;
    std::shared_ptr<Platform::DisplaySource> displays;
    std::unique_ptr<DidadivuVirtualDisplay::VirtualDisplayManager> virtualDisplays;
    std::unique_ptr<DidadivuDiagnostics::CLIVerboseState> verboseState;
    std::shared_ptr<DidadivuSecurity::CertificateManager> certificateManager;
    std::unique_ptr<Session::CLIStreamingSession> session;
    std::shared_ptr<Session::ConnectionTakeover> takeover;
    // Made before the session but destroyed before it: its reports reach the session.
    std::unique_ptr<DidadivuVirtualDisplay::VirtualDisplayController> controller;
    ListenerSignalState signals;
    std::unique_ptr<InterruptWatcher> interruptWatcher;
    std::unique_ptr<StatsTimer> statsTimer;
    std::unique_ptr<Platform::ServiceAdvertiser> advertiser;
    std::unique_ptr<StdinCommandReader> stdinReader;
    std::unique_ptr<Support::SerialQueue> pollQueue;
    // Wakes the poll loop: work queued by the server, an exit request.
    std::shared_ptr<Support::WakeSignal> pollWake = std::make_shared<Support::WakeSignal>();
    // Reports of a lost X server, handed over from inside Xlib.
    std::unique_ptr<Support::SerialQueue> displayLossQueue;
    std::set<std::string> lostDisplays;  // on displayLossQueue

    ~Runtime() {
        Platform::X11ConnectionLoss::setHandler({});
        displayLossQueue.reset();
        // Handlers of the reader and the advertiser reach the session.
        stdinReader.reset();
        advertiser.reset();
        statsTimer.reset();
        if (verboseState) printer.attachVerboseState(nullptr);
    }
};

// The X server went away: say so once per display and stop streaming (the
// capture and the clipboard push need the screen; input calls on the lost
// connection do nothing). Files, pairing and a clean stop go on.
void handleDisplayLoss(Runtime& rt, const std::string& display) {
    if (!rt.lostDisplays.insert(display).second) return;
    rt.printer.print(Events::displayServerLost(display));
    if (rt.session) rt.session->stop(true);
}

void setUp(Runtime& rt) {
    const HostOptions& options = rt.options;
    // 0. A lost X server is reported, not the end of the host. The report
    // arrives inside Xlib on any thread: it is only handed to a queue.
    rt.displayLossQueue = std::make_unique<Support::SerialQueue>(displayLossQueueLabel);
    Platform::X11ConnectionLoss::setHandler([&rt](const std::string& display) {
        rt.displayLossQueue->async([&rt, display] { handleDisplayLoss(rt, display); });
    });
    // 1. The port.
    const DidadivuTransport::TransportConfiguration configuration(options.listenPort, true);

    // 2. The input injector and the QUIC server.
    // Every X input call runs on the input queue, whichever thread asks.
    rt.injector = std::make_shared<DidadivuInput::InputOwnerQueue>(std::make_shared<DidadivuInput::InputInjector>());
    rt.server =
        std::make_unique<DidadivuTransport::QuicServer>(configuration, rt.certificate, rt.injector, options.verbose);
    rt.server->setOnInbound([wake = rt.pollWake] { wake->notify(); });
    rt.signals.setOnExitRequested([wake = rt.pollWake] { wake->notify(); });
    rt.sessionTransport = std::make_unique<Session::SessionTransportAdapter<DidadivuTransport::QuicServer>>(*rt.server);
    rt.filePort = std::make_unique<Files::FileTransferPortAdapter<DidadivuTransport::QuicServer>>(*rt.server);

    // Local playback left on the capture sink by a host that was killed goes
    // back to where it belongs before anything else starts.
    DidadivuCapture::SystemAudioMute::repairLeftover();

    // 3. The virtual displays (the application runs later on their queue).
    rt.displays = openDisplaySource();
    rt.virtualDisplays = std::make_unique<DidadivuVirtualDisplay::VirtualDisplayManager>();
    rt.controller = std::make_unique<DidadivuVirtualDisplay::VirtualDisplayController>(*rt.virtualDisplays,
                                                                                       *rt.displays, rt.printer);
    rt.controller->apply(options.virtualDisplays);

    // 4. The verbose switch, read by every verbose line.
    rt.verboseState = std::make_unique<DidadivuDiagnostics::CLIVerboseState>(options.verbose);
    rt.printer.attachVerboseState(rt.verboseState.get());

    // 5. The certificate manager of later reloads.
    rt.certificateManager = reloadManager(rt.certificate);

    // 6. The session, and the server's questions to it.
    auto* manager = rt.virtualDisplays.get();
    const std::string port = std::to_string(options.listenPort);
    auto& printer = rt.printer;
    const std::filesystem::path trustStore = trustStoreLocation();
    // Who may take the served connection's place (asked on the server's I/O
    // thread), and what is known of each connection by its generation: a
    // request is judged by the address and certificate of its own
    // connection, also once a newer one has replaced it. Its question to the
    // session is answered once the session exists (before the listener starts).
    auto takeover = std::make_shared<Session::ConnectionTakeover>(
        Session::ConnectionTakeover::Hooks{
            .isHeld =
                [runtime = &rt](std::uint64_t generation) {
                    return runtime->session && runtime->session->holdsConnection(generation);
                },
            .isTrusted = Session::ConnectionTakeover::trustedIn(trustStore),
        },
        Session::ConnectionTakeover::Options{
            .gateInForce = options.requirePairingApproval || options.expectedPin.has_value(),
        });
    rt.takeover = takeover;
    const auto connectionOf = [takeover](std::uint64_t generation) { return takeover->connection(generation); };
    rt.session = std::make_unique<Session::CLIStreamingSession>(Session::CLIStreamingSession::Dependencies{
        .server = *rt.sessionTransport,
        .verboseState = *rt.verboseState,
        .printer = rt.printer,
        .requirePairingApproval = options.requirePairingApproval,
        .expectedPin = options.expectedPin,
        .trustStoreURL = trustStore,
        .virtualDisplayIDsProvider = [manager] { return manager->activeVirtualDisplayIDs(); },
        .displaySource = rt.displays,
        .media = Media::SessionMedia::platform(),
        .clipboard = openClipboard(),
        .audio = Media::AudioStreamer::Media::platform(),
        .filePort = rt.filePort.get(),
        .fileConnectionGeneration = [server = rt.server.get()]() -> std::optional<std::uint64_t> {
            const auto connection = server->currentConnection();
            if (!connection) return std::nullopt;
            return connection->generation;
        },
        .powerControl = openPowerControl(),
        .presentedCertificateFingerprint = [connectionOf](std::uint64_t generation) -> std::optional<std::string> {
            const auto connection = connectionOf(generation);
            return connection ? connection->certificateFingerprint : std::nullopt;
        },
        .disconnectClient = [server = rt.server.get()](
                                const std::string& reason,
                                std::uint64_t generation) { server->disconnectClient(reason, generation); },
        .serveConnection = [server =
                                rt.server.get()](std::uint64_t generation) { server->serveConnection(generation); },
        // Through the session's printer: a flood from one address is summarised.
        .announceConnection =
            [connectionOf, port, &rt](std::uint64_t generation) {
                const auto connection = connectionOf(generation);
                const std::string address =
                    connection ? connection->remoteAddress.value_or(std::string()) : std::string();
                rt.session->lineSummary().printer().print(Events::connectionAccepted(port, address));
            },
        .outstandingDatagramCount =
            [server = rt.server.get()] { return static_cast<std::int64_t>(server->outstandingDatagramCount()); },
        .connectionRemoteAddress = [connectionOf](std::uint64_t generation) -> std::optional<std::string> {
            const auto connection = connectionOf(generation);
            return connection ? connection->remoteAddress : std::nullopt;
        },
    });
    Session::CLIStreamingSession* session = rt.session.get();
    Session::SessionStatistics* statistics = &session->statistics();
    Media::MonitorSelection* monitors = &session->monitors();
    Pairing::PairingCoordinator* pairing = &session->pairing();
    rt.server->setOnInputLatencySample(
        [statistics](const DidadivuInput::InputLatencySample& sample) { statistics->recordInputLatency(sample); });
    rt.server->setShouldInjectInputFor(
        [session](std::uint64_t generation) { return session->shouldInjectInput(generation); });

    // 7. The controller's reports.
    rt.controller->setOnChanged(
        [monitors](const std::vector<std::uint32_t>& ids) { monitors->handleVirtualDisplaysChanged(ids); });
    rt.controller->setOnFailed([monitors](std::int64_t requested, const std::string& message) {
        monitors->reportPrivacyUnavailable(requested, message);
    });

    // 8. The connection handlers, on the server's event queue. A connection
    // is taken on here or by its first message, whichever comes first; that
    // ends the replaced client's session and writes the accepted line.
    rt.server->setOnConnectionEstablished(
        [session](const DidadivuTransport::QuicConnectionInfo& info) { session->adoptConnection(info.generation); });
    rt.server->setOnConnectionEnded([session, takeover](std::uint64_t generation, const std::string& reason) {
        takeover->ended(generation);
        // Writes the shutdown line, then cleans up now or after a peer's close.
        session->handleConnectionShutdown(reason, generation);
    });
    // While the served connection is held (ConnectionTakeover), a newcomer
    // takes over only from the same IP address or with a trusted
    // certificate; any other is closed at once with one line, and the served
    // client notices nothing.
    rt.server->setOnConnectionServed([takeover](const DidadivuTransport::QuicConnectionInfo& info) {
        takeover->served({info.generation, info.remoteAddress, info.peerCertificateFingerprint});
    });
    rt.server->setTakeOverDecision([takeover](const DidadivuTransport::QuicConnectionInfo& newcomer,
                                              const DidadivuTransport::QuicConnectionInfo& current) {
        auto connection = [](const DidadivuTransport::QuicConnectionInfo& info) {
            return Session::ConnectionTakeover::Connection{info.generation, info.remoteAddress,
                                                           info.peerCertificateFingerprint};
        };
        return takeover->refusal(connection(newcomer), connection(current));
    });
    rt.server->setOnConnectionRefused(
        [port, session](const DidadivuTransport::QuicConnectionInfo& newcomer, const std::string& reason) {
            std::optional<std::string_view> fingerprint;
            if (newcomer.peerCertificateFingerprint) fingerprint = *newcomer.peerCertificateFingerprint;
            // Summarised per address, like the accepted line.
            session->lineSummary().printer().print(
                Events::connectionRefused(port, newcomer.remoteAddress.value_or(std::string()), reason, fingerprint));
        });

    // 9. SIGINT, blocked since start, is waited for on its own thread.
    rt.interruptWatcher =
        std::make_unique<InterruptWatcher>(rt.signals, [pairing] { pairing->cancelPendingRequests(); });

    // 10. The statistics line.
    rt.statsTimer = std::make_unique<StatsTimer>(*statistics);
    rt.statsTimer->start();

    // 11. The service advertisement.
    rt.advertiser = std::make_unique<Platform::ServiceAdvertiser>();
    rt.advertiser->onRegistered = [&printer, port](const std::string& name) {
        printer.print(Events::bonjourRegistered(name, Platform::ServiceAdvertiser::serviceType, port));
    };
    rt.advertiser->onFailure = [&printer](const std::string& message) {
        printer.print(Events::bonjourUnavailable(message));
    };

    // 12. The application's commands on standard input.
    auto* server = rt.server.get();
    auto* verboseState = rt.verboseState.get();
    auto* controller = rt.controller.get();
    auto* certificateManager = rt.certificateManager.get();
    auto* signals = &rt.signals;
    StdinCommandReader::Handlers handlers;
    handlers.onSetVirtualDisplays = [controller](std::int64_t count) { controller->apply(count); };
    Media::VideoConfiguration* videoConfig = &session->videoConfig();
    handlers.onVideoConfig = [videoConfig](const HostCommands::SetVideoConfig& command) {
        videoConfig->applyCommand(command.codec, command.width, command.height, command.fps, command.bitrateBps);
    };
    handlers.onSetVerbose = [verboseState, server, &printer](bool enabled) {
        HostCommandActions::setVerbose(
            enabled, *verboseState, [server](bool on) { server->setVerboseLogging(on); }, printer);
    };
    handlers.onPairingRespond = [pairing](const std::string& requestId, bool approve) {
        pairing->respondToPairing(requestId, approve);
    };
    handlers.onReloadCertificate = [certificateManager, &printer] {
        HostCommandActions::reloadCertificate(*certificateManager, printer);
    };
    handlers.onDisconnectClient = [session](const std::string& reason) {
        session->handleHostInitiatedDisconnect(reason);
    };
    handlers.onEndOfFile = [signals, pairing] {
        signals->requestExit();
        pairing->cancelPendingRequests();
    };
    rt.stdinReader = std::make_unique<StdinCommandReader>(std::move(handlers), rt.printer);
    rt.stdinReader->start(STDIN_FILENO);

    // 13. The listener.
    try {
        rt.server->startListening();
    } catch (...) {
        rt.statsTimer->cancel();
        rt.advertiser->stop();
        rt.interruptWatcher.reset();
        rt.session->stop(true);
        rt.server->stop();
        rt.virtualDisplays->destroyVirtualDisplays();
        rt.virtualDisplays->removeOwnStateFolder();
        throw;
    }

    // 14. The advertisement; the host goes on without it.
    try {
        rt.advertiser->start(Platform::computerName(), options.listenPort, rt.fingerprint,
                             DidadivuProtocol::protocolVersion);
    } catch (const std::exception& error) {
        printer.print(Events::bonjourUnavailable(error.what()));
    }
}

// Ends the process: stops streaming, the virtual displays and the server,
// then writes the listener-stopped line.
[[noreturn]] void finish(Runtime& rt, const std::string& exitReason, std::int64_t controlReceived) {
    rt.session->stopForExit(exitStopTimeout);
    rt.virtualDisplays->destroyVirtualDisplays();
    rt.virtualDisplays->removeOwnStateFolder();
    rt.server->stop();
    rt.printer.print(Events::listenerStopped(std::to_string(rt.options.listenPort), exitReason,
                                             std::to_string(controlReceived), "0",
                                             std::to_string(rt.session->statistics().sentDatagramCount())));
    std::fflush(stdout);
    std::fflush(stderr);
    // Threads of capture, transport and standard input are still running:
    // end without running static destructors under their feet.
    ::_exit(0);
}

}  // namespace

void blockInterruptSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void run(const HostOptions& options, const DidadivuSecurity::HostCertificate& certificate) {
    blockInterruptSignal();
    // Lives until the process ends.
    auto rt = std::make_unique<Runtime>();
    rt->options = options;
    rt->certificate = certificate;
    rt->fingerprint = certificate.sha256Fingerprint();
    setUp(*rt);

    // 15. The deadline.
    std::optional<Support::Clock::TimePoint> deadline;
    const auto clock = Support::SystemClock::shared();
    if (options.durationSeconds >= 1) deadline = clock->now() + std::chrono::seconds(options.durationSeconds);

    // 16. The listener-started line.
    rt->printer.print(Events::listenerStarted(
        std::to_string(options.listenPort),
        options.durationSeconds == 0 ? std::string("indefinite") : std::to_string(options.durationSeconds),
        options.fingerprintOut ? rt->fingerprint : std::string()));
    std::fflush(stdout);

    // 17. The pairing QR code, with the fingerprint either way.
    if (options.terminalQR) {
        Pairing::TerminalPairingQR::Sources sources;
        sources.computerName = [] { return Platform::computerName(); };
        Pairing::TerminalPairingQR::print(options.listenPort, rt->fingerprint, stderr, sources);
    }
    if (!options.requirePairingApproval && !options.expectedPin) {
        std::fputs(
            "warning: neither --require-pairing-approval nor --expected-pin was given: any client that "
            "connects gets control of this desktop\n",
            stderr);
        std::fflush(stderr);
    }

    // 18. The poll loop on its own queue; it ends the process.
    Runtime* runtime = rt.release();
    runtime->pollQueue = std::make_unique<Support::SerialQueue>(pollQueueLabel);
    runtime->pollQueue->async([runtime, deadline, clock] {
        DidadivuTransport::QuicServer& server = *runtime->server;
        Session::CLIStreamingSession& session = *runtime->session;
        Files::FileService* files = session.files();
        DidadivuDiagnostics::ConnectionLineSummary& lineSummary = session.lineSummary();
        ListenPollLoop loop(
            ListenPollLoop::Source{
                .receiveControl =
                    [&server]() -> std::optional<std::pair<DidadivuProtocol::ControlMessage, std::uint64_t>> {
                    auto received = server.receiveControlMessage();
                    if (!received) return std::nullopt;
                    return std::make_pair(std::move(received->message), received->generation);
                },
                .receiveFileChunk = [&server] { return server.receiveFileChunk(); },
                .isListening = [&server] { return server.state().isListening(); },
            },
            ListenPollLoop::Sink{
                .handle =
                    [&session, &takeover = *runtime->takeover](const DidadivuProtocol::ControlMessage& message,
                                                               std::uint64_t generation) {
                        // A valid message of the client: its activity, and a
                        // request uses its connection's grace.
                        takeover.noteMessage(generation, message.type());
                        session.handle(message, generation);
                    },
                .handleUploadChunk =
                    [&session](const DidadivuProtocol::FileChunk& chunk) { session.handleUploadChunk(chunk); },
                .afterPass =
                    [files, &lineSummary, &server] {
                        if (files) files->expireIdleUploads();
                        lineSummary.printDueCounts();
                        server.writeDueDiagnosticCounts();
                    },
                .printOfConnection = [&lineSummary](const DidadivuDiagnostics::EventLine& line,
                                                    std::uint64_t generation) { lineSummary.print(line, generation); },
            },
            runtime->signals, runtime->printer, clock, deadline,
            [wake = runtime->pollWake](Support::Clock::Duration timeout) { wake->waitFor(timeout); });
        const std::string reason = loop.run();
        finish(*runtime, reason, loop.controlReceived());
    });

    // 19. The main thread has nothing more to do.
    for (;;) ::pause();
}

}  // namespace DidadivuHost::CLI::RealQuicListenerWaitMode
