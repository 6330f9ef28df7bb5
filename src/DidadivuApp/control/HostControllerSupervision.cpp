// The controller's side of the host's supervision (Host::HostSupervisor runs it): the start
// checks, the listening state and its end, the commands written to the host.
#include "DidadivuApp/control/HostController.h"

#include <QCoreApplication>

#include "DidadivuApp/control/host/HostSupervisor.h"

namespace DidadivuApp {

using Diagnostics::LogLevel;
using Host::HostSupervisor;
namespace HostCommands = DidadivuDiagnostics::HostCommands;

// ---------------------------------------------------------------- supervision

void HostController::startListening() {
    // hasRun() covers the time between supervisor_->start() and the started signal, when
    // isListening_ is still false: a second call in that gap must not start a second process.
    if (isListening_ || supervisor_->hasRun()) return;
    if (!identity_->certificate()) {
        setErrorMessage(QStringLiteral("No certificate available"));
        addLog(LogLevel::error, QStringLiteral("Cannot start: no certificate"));
        return;
    }
    // Both bounds are allowed: 1024 and 65535 pass, 1023 and 65536 are refused. The checks in this
    // method return before the performance session or the process is started, so a refusal has
    // nothing to undo.
    if (port_ < 1024 || port_ > 65535) {
        setErrorMessage(QStringLiteral("Port must be between 1024 and 65535 (current: ") + QString::number(port_) +
                        QStringLiteral("). Fix it in Settings, then click Start again."));
        addLog(LogLevel::error, QStringLiteral("Cannot start: invalid port ") + QString::number(port_));
        return;
    }
    if (!options_.startChecks->inputInjectionAvailable()) {
        setErrorMessage(QStringLiteral(
            "Input control unavailable. Didadivu needs an X display with the XTEST extension: check that the "
            "DISPLAY variable names your desktop, then click Start again."));
        addLog(LogLevel::warning,
               QStringLiteral("X display or its XTEST extension not available \u2014 cannot inject input"));
        return;
    }
    if (!options_.startChecks->screenCaptureAvailable()) {
        setErrorMessage(QStringLiteral(
            "Screen capture unavailable. Didadivu cannot read the X display's screen: check that the DISPLAY "
            "variable names your desktop and that access to it is allowed, then click Start again."));
        addLog(LogLevel::warning,
               QStringLiteral("X display root window cannot be read \u2014 cannot capture the screen"));
        return;
    }
    // An earlier failure's message goes only once every check has passed.
    setErrorMessage(std::nullopt);
    addLog(LogLevel::info,
           QStringLiteral("Starting DidadivuHost on port ") + QString::number(port_) + QStringLiteral("..."));
    // Begun before the process exists, so the paths where the host never gets as far as listening
    // have to stop it themselves: handleHostFailedToStart() and the early branch of
    // handleCLIProcessTermination().
    collaborators_->diagnostics().startPerformanceSession();

    QString program = !options_.hostExecutable.isEmpty() ? options_.hostExecutable : HostSupervisor::executablePath();
    // No search of PATH: a missing program is named by its expected place.
    if (program.isEmpty()) program = QCoreApplication::applicationDirPath() + QStringLiteral("/DidadivuHost");
    const QStringList arguments{QStringLiteral("--listen"),
                                QStringLiteral("--listen-port"),
                                QString::number(port_),
                                QStringLiteral("--fingerprint-out"),
                                QStringLiteral("--duration"),
                                QStringLiteral("0"),
                                QStringLiteral("--virtual-displays"),
                                QStringLiteral("0"),
                                QStringLiteral("--require-pairing-approval")};

    // Cleared before the new run, or lastHostErrorSuffix() could attach an error of the previous
    // run to this one's message.
    lastHostError_.clear();
    supervisor_->start(program, arguments);
}

// Connects the supervisor's signals to the controller. Call it once per supervisor: a second call
// would connect everything again and run each handler twice per signal.
void HostController::superviseHost() {
    HostSupervisor* host = supervisor_.get();
    connect(host, &HostSupervisor::started, this, &HostController::handleHostStarted);
    connect(host, &HostSupervisor::failedToStart, this, &HostController::handleHostFailedToStart);
    connect(host, &HostSupervisor::lineReceived, this, &HostController::parseCLILogLine);
    connect(host, &HostSupervisor::oversizeLineDropped, this, [this](const QString& channel) {
        addLog(LogLevel::warning,
               QStringLiteral("Dropped an over-long line (more than 1 MiB) from DidadivuHost's ") + channel);
    });
    connect(host, &HostSupervisor::killedAfterTimeout, this, [this] {
        addLog(LogLevel::warning, QStringLiteral("DidadivuHost did not exit within ") +
                                      QString::number(supervisor_->stopTimeoutMs()) +
                                      QStringLiteral(" ms of SIGINT \u2014 killed it"));
    });
    // One signal reports both kinds of end. isStopping() tells an exit that was asked for, which
    // completes the stop, from one that came by itself and is shown to the user as an error.
    connect(host, &HostSupervisor::exited, this, [this] {
        if (supervisor_->isStopping()) {
            finishStop();
        } else {
            handleCLIProcessTermination();
        }
    });
}

// setListening(true) has to come first: sendCLICommand() drops commands while isListening_ is
// false, so the video configuration and the verbose setting would otherwise never reach the host.
void HostController::handleHostStarted() {
    setListening(true);
    resetSessionState();
    sendVideoConfigToCLI();
    sendCLICommand(HostCommands::SetVerbose{settings_.enableDebugLogging()});
    collaborators_->pairingQRCode().refresh(true);
    collaborators_->pairingQRCode().startRefreshTimer();
    addLog(LogLevel::success, QStringLiteral("DidadivuHost started on port ") + QString::number(port_));
    addLog(LogLevel::info, videoConfigSummary());
}

// The listening state was never entered, so tearDownListeningState() is not needed; only the
// performance session and the supervisor's run are ended.
void HostController::handleHostFailedToStart(const QString& description) {
    collaborators_->diagnostics().stopPerformanceSession();
    supervisor_->retire();
    setErrorMessage(description);
    addLog(LogLevel::error, QStringLiteral("Failed to start DidadivuHost: ") + description);
}

// Begins with a space so that it can be appended straight to a finished sentence; without a
// reported error it is empty and the sentence stays unchanged.
QString HostController::lastHostErrorSuffix() const {
    if (lastHostError_.isEmpty()) return {};
    return QStringLiteral(" The host reported: ") + lastHostError_;
}

// The part common to a requested stop and an unexpected end. Once setListening(false) has run,
// sendCLICommand() writes nothing more, so slots reacting to the later resets cannot send to a
// host that is gone.
void HostController::tearDownListeningState() {
    supervisor_->retire();
    activeVirtualDisplayIDs_.clear();
    setListening(false);
    resetSessionState();
    clearPairingQRCode();
    // A rotation while listening shows its fingerprint once the listener is gone.
    if (const auto& certificate = identity_->certificate()) {
        setFingerprint(QString::fromStdString(certificate->sha256Fingerprint()));
    }
}

// Handles an exit nobody asked for. Only a host that was listening gets the full teardown and the
// error message; one that ended earlier is just retired, and its performance session stopped.
void HostController::handleCLIProcessTermination() {
    if (!isListening_ || supervisor_->isStopping()) {
        // Ended before it was reported as started: nothing to tear down but the process.
        if (!isListening_ && supervisor_->hasRun() && !supervisor_->isStopping()) {
            supervisor_->retire();
            collaborators_->diagnostics().stopPerformanceSession();
        }
        return;
    }
    collaborators_->privateSession().hostStopped();
    collaborators_->pairingQRCode().stopRefreshTimer();
    cancelPendingPairingRequest();
    finalizePerformanceLogging();
    const QString reason = lastHostErrorSuffix();
    tearDownListeningState();
    addLog(LogLevel::warning, QStringLiteral("DidadivuHost process terminated unexpectedly"));
    setErrorMessage(QStringLiteral("DidadivuHost stopped unexpectedly. Check the Logs tab, then click Start again.") +
                    reason);
}

// `done` may run before this returns: at once when there is nothing to stop, otherwise it is
// handed to the supervisor. Callers must not rely on it being called later.
void HostController::stopListening(std::function<void()> done) {
    if (!isListening_ && !supervisor_->isStopping()) {
        if (done) done();
        return;
    }
    // A call made while a stop is already under way passes the guard above so that its `done`
    // still reaches the supervisor. When beginStop() returns false the steps below are skipped and
    // not repeated.
    if (!supervisor_->beginStop(std::move(done))) return;
    // Done before the interrupt, while the host still runs: the private session puts windows back
    // from virtual displays that must still exist for that.
    collaborators_->privateSession().hostStopped();
    collaborators_->pairingQRCode().stopRefreshTimer();
    cancelPendingPairingRequest();
    // finishStop() runs when the process has exited.
    if (!supervisor_->interruptRun()) finishStop();
}

// Reached from the exited signal, or directly from stopListening() when interruptRun() returns
// false. The supervisor's own finishStop() and stopped() come last, so whoever reacts to them
// finds isListening_ false and the session state already reset.
void HostController::finishStop() {
    tearDownListeningState();
    finalizePerformanceLogging();
    addLog(LogLevel::info, QStringLiteral("DidadivuHost stopped"));
    supervisor_->finishStop();
    emit stopped();
}

void HostController::prepareToQuit() {
    addLog(LogLevel::info, QStringLiteral("Didadivu app quitting"));
    // Nothing here takes the covers, the main display and the moved windows
    // back once the app is gone: they come back while the virtual displays
    // the windows sit on still exist.
    collaborators_->privateSession().hostStopped();
    supervisor_->stopBlocking();
    // Last, so that lines logged during the steps above are flushed too.
    flushLog();
}

// Runs at the start and at the end of listening, so no numbers carry over from one run to the
// next. The statistics and live quality signals are sent only when there was something to clear.
void HostController::resetSessionState() {
    setCurrentConnectionActive(false);
    setConnectionCount(0);
    if (statistics_ != DidadivuDiagnostics::HostEvents::StatsReading{}) {
        statistics_ = {};
        emit statisticsChanged();
    }
    // The assignment is evaluated before the signal is sent, so a directly connected slot that
    // reads the live quality already finds it empty.
    if (liveQuality_) emit liveQualityChanged(liveQuality_ = std::nullopt);
}

// ---------------------------------------------------------------- commands

void HostController::sendCLICommand(const HostCommands::Command& command) {
    // Dropped without a log line or a queue: a command sent too early is lost, which is why
    // handleHostStarted() sends the current settings afresh for each run.
    if (!isListening_) return;
    QByteArray line = QByteArray::fromStdString(HostCommands::line(command));
    // The line feed ends the command on the host's input, one command per line.
    line.append('\n');
    supervisor_->writeCommandLine(line);
}

void HostController::sendVideoConfigToCLI() {
    if (!isListening_) return;
    const auto mode = settings_.videoMode();
    // The fields are filled by position: codec, width, height, frames per second, bits per second.
    // The last four share a type, so swapping two of them would still compile.
    sendCLICommand(HostCommands::SetVideoConfig{
        std::string(DidadivuMedia::rawValue(settings_.preferredCodec())),
        static_cast<std::int64_t>(DidadivuMedia::width(mode)),
        static_cast<std::int64_t>(DidadivuMedia::height(mode)),
        static_cast<std::int64_t>(DidadivuMedia::framesPerSecond(mode)),
        static_cast<std::int64_t>(DidadivuMedia::targetBitrateBps(mode)),
    });
}

// For a mode of 1920 by 1080 at 60 frames and 12000000 bit/s the text contains "1920x1080@60
// 12Mbps". The raw values are read through data() up to a terminating zero, so they must be
// zero-terminated, as string literals are.
QString HostController::videoConfigSummary() const {
    const auto mode = settings_.videoMode();
    return QStringLiteral("Video config ") + QString::fromUtf8(DidadivuMedia::rawValue(mode).data()) +
           QStringLiteral(" ") + QString::number(DidadivuMedia::width(mode)) + QStringLiteral("x") +
           QString::number(DidadivuMedia::height(mode)) + QStringLiteral("@") +
           QString::number(DidadivuMedia::framesPerSecond(mode)) + QStringLiteral(" ") +
           QString::number(DidadivuMedia::targetBitrateBps(mode) / 1000000) + QStringLiteral("Mbps codec=") +
           QString::fromUtf8(DidadivuMedia::rawValue(settings_.preferredCodec()).data());
}

}  // namespace DidadivuApp
