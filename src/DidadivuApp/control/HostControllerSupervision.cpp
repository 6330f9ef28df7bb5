// Supervision of the host process and the commands written to it.
#include "DidadivuApp/control/HostController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "DidadivuApp/control/host/HostProcess.h"

namespace DidadivuApp {

using Diagnostics::LogLevel;
using Host::HostProcess;

namespace {

namespace HostCommands = DidadivuDiagnostics::HostCommands;

// Sends to the running host process.
class ProcessCommandSink final : public HostCommandSink {
public:
    explicit ProcessCommandSink(HostProcess* process) : process_(process) {}
    void writeCommandLine(const QByteArray& line) override {
        if (process_) process_->write(line);
    }

private:
    QPointer<HostProcess> process_;
};

}  // namespace

// ---------------------------------------------------------------- supervision

QString HostController::cliExecutablePath() {
    const QString appFolder = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        appFolder + QStringLiteral("/DidadivuHost"),
        appFolder + QStringLiteral("/../libexec/didadivu/DidadivuHost"),
        appFolder + QStringLiteral("/../DidadivuHost/DidadivuHost"),
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) return QDir::cleanPath(info.absoluteFilePath());
    }
    return {};
}

bool HostController::hostProcessRunning() const { return process_ && process_->isRunning(); }

qint64 HostController::hostProcessId() const { return hostProcessRunning() ? process_->processId() : 0; }

void HostController::startListening() {
    if (isListening_ || process_) return;
    if (!certificate_) {
        setErrorMessage(QStringLiteral("No certificate available"));
        addLog(LogLevel::error, QStringLiteral("Cannot start: no certificate"));
        return;
    }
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
        addLog(LogLevel::warning, QStringLiteral("X display or its XTEST extension not available \u2014 cannot inject input"));
        return;
    }
    if (!options_.startChecks->screenCaptureAvailable()) {
        setErrorMessage(QStringLiteral(
            "Screen capture unavailable. Didadivu cannot read the X display's screen: check that the DISPLAY "
            "variable names your desktop and that access to it is allowed, then click Start again."));
        addLog(LogLevel::warning, QStringLiteral("X display root window cannot be read \u2014 cannot capture the screen"));
        return;
    }
    setErrorMessage(std::nullopt);
    addLog(LogLevel::info, QStringLiteral("Starting DidadivuHost on port ") + QString::number(port_) +
                               QStringLiteral("..."));
    diagnostics().startPerformanceSession();

    QString program = !options_.hostExecutable.isEmpty() ? options_.hostExecutable : cliExecutablePath();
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

    lastHostError_.clear();
    stopping_ = false;
    retiredProcess_.reset();
    process_ = std::make_unique<HostProcess>();
    HostProcess* process = process_.get();
    connect(process, &HostProcess::started, this, &HostController::handleHostStarted);
    connect(process, &HostProcess::failedToStart, this, &HostController::handleHostFailedToStart);
    connect(process, &HostProcess::lineReceived, this, &HostController::handleHostLine);
    connect(process, &HostProcess::oversizeLineDropped, this, [this](const QString& channel) {
        addLog(LogLevel::warning,
               QStringLiteral("Dropped an over-long line (more than 1 MiB) from DidadivuHost's ") + channel);
    });
    connect(process, &HostProcess::killedAfterTimeout, this, [this] {
        addLog(LogLevel::warning,
               QStringLiteral("DidadivuHost did not exit within ") + QString::number(options_.stopTimeoutMs) +
                   QStringLiteral(" ms of SIGINT \u2014 killed it"));
    });
    connect(process, &HostProcess::finished, this, [this](int, QProcess::ExitStatus) {
        if (stopping_) {
            finishStop();
        } else {
            handleCLIProcessTermination();
        }
    });
    process->start(program, arguments);
}

void HostController::retireProcess() {
    // Kept until the next start or the controller's end: the process may be
    // inside one of its own signals right now.
    process_->disconnect(this);
    retiredProcess_ = std::move(process_);
}

void HostController::handleHostStarted() {
    if (!process_) return;
    commandSink_ = std::make_shared<ProcessCommandSink>(process_.get());
    setListening(true);
    resetSessionState();
    sendVideoConfigToCLI();
    sendCLICommand(HostCommands::SetVerbose{enableDebugLogging()});
    qrCode().refresh(true);
    qrCode().startRefreshTimer();
    addLog(LogLevel::success, QStringLiteral("DidadivuHost started on port ") + QString::number(port_));
    addLog(LogLevel::info, videoConfigSummary());
}

void HostController::handleHostFailedToStart(const QString& description) {
    diagnostics().stopPerformanceSession();
    if (process_) {
        retireProcess();
    }
    commandSink_.reset();
    setErrorMessage(description);
    addLog(LogLevel::error, QStringLiteral("Failed to start DidadivuHost: ") + description);
}

QString HostController::lastHostErrorSuffix() const {
    if (lastHostError_.isEmpty()) return {};
    return QStringLiteral(" The host reported: ") + lastHostError_;
}

void HostController::tearDownListeningState() {
    if (process_) {
        retireProcess();
    }
    commandSink_.reset();
    activeVirtualDisplayIDs_.clear();
    setListening(false);
    resetSessionState();
    clearPairingQRCode();
    // A rotation while listening shows its fingerprint once the listener is gone.
    if (certificate_) setFingerprint(QString::fromStdString(certificate_->sha256Fingerprint()));
}

void HostController::handleCLIProcessTermination() {
    if (!isListening_ || stopping_) {
        // Ended before it was reported as started: nothing to tear down but the process.
        if (!isListening_ && process_ && !stopping_) {
            retireProcess();
            diagnostics().stopPerformanceSession();
        }
        return;
    }
    privateSession().hostStopped();
    qrCode().stopRefreshTimer();
    cancelPendingPairingRequest();
    finalizePerformanceLogging();
    const QString reason = lastHostErrorSuffix();
    tearDownListeningState();
    addLog(LogLevel::warning, QStringLiteral("DidadivuHost process terminated unexpectedly"));
    setErrorMessage(QStringLiteral("DidadivuHost stopped unexpectedly. Check the Logs tab, then click Start again.") +
                    reason);
}

void HostController::stopListening(std::function<void()> done) {
    if (!isListening_ && !stopping_) {
        if (done) done();
        return;
    }
    if (done) stopWaiters_.push_back(std::move(done));
    if (stopping_) return;
    stopping_ = true;
    privateSession().hostStopped();
    qrCode().stopRefreshTimer();
    cancelPendingPairingRequest();
    if (process_ && process_->isRunning()) {
        process_->interruptAndKillAfter(options_.stopTimeoutMs);
        return;  // finishStop() runs when the process has exited
    }
    finishStop();
}

void HostController::finishStop() {
    tearDownListeningState();
    finalizePerformanceLogging();
    addLog(LogLevel::info, QStringLiteral("DidadivuHost stopped"));
    stopping_ = false;
    auto waiters = std::exchange(stopWaiters_, {});
    for (auto& waiter : waiters) waiter();
    emit stopped();
}

void HostController::prepareToQuit() {
    addLog(LogLevel::info, QStringLiteral("Didadivu app quitting"));
    // Nothing here takes the covers, the main display and the moved windows
    // back once the app is gone: they come back while the virtual displays
    // the windows sit on still exist.
    privateSession().hostStopped();
    if (process_ && process_->isRunning()) {
        // Waits for the host's own clean-up (audio routing, virtual displays),
        // for at most the bound, then kills it.
        stopping_ = true;
        process_->stopBlocking(options_.stopTimeoutMs);
        if (process_) {
            // The finished signal was handled inside the wait; nothing left.
            process_->disconnect(this);
            process_.reset();
        }
    }
    flushLog();
}

void HostController::resetSessionState() {
    setCurrentConnectionActive(false);
    setConnectionCount(0);
    if (statistics_ != DidadivuDiagnostics::HostEvents::StatsReading{}) {
        statistics_ = {};
        emit statisticsChanged();
    }
    if (liveQuality_) emit liveQualityChanged(liveQuality_ = std::nullopt);
}

void HostController::setListeningForTesting(bool listening, std::shared_ptr<HostCommandSink> sink) {
    commandSink_ = std::move(sink);
    setListening(listening);
}

// ---------------------------------------------------------------- commands

void HostController::sendCLICommand(const HostCommands::Command& command) {
    if (!isListening_ || !commandSink_) return;
    QByteArray line = QByteArray::fromStdString(HostCommands::line(command));
    line.append('\n');
    commandSink_->writeCommandLine(line);
}

void HostController::sendVideoConfigToCLI() {
    if (!isListening_) return;
    const auto mode = videoMode();
    sendCLICommand(HostCommands::SetVideoConfig{
        std::string(DidadivuMedia::rawValue(preferredCodec())),
        static_cast<std::int64_t>(DidadivuMedia::width(mode)),
        static_cast<std::int64_t>(DidadivuMedia::height(mode)),
        static_cast<std::int64_t>(DidadivuMedia::framesPerSecond(mode)),
        static_cast<std::int64_t>(DidadivuMedia::targetBitrateBps(mode)),
    });
}

QString HostController::videoConfigSummary() const {
    const auto mode = videoMode();
    return QStringLiteral("Video config ") + QString::fromUtf8(DidadivuMedia::rawValue(mode).data()) +
           QStringLiteral(" ") + QString::number(DidadivuMedia::width(mode)) + QStringLiteral("x") +
           QString::number(DidadivuMedia::height(mode)) + QStringLiteral("@") +
           QString::number(DidadivuMedia::framesPerSecond(mode)) + QStringLiteral(" ") +
           QString::number(DidadivuMedia::targetBitrateBps(mode) / 1000000) + QStringLiteral("Mbps codec=") +
           QString::fromUtf8(DidadivuMedia::rawValue(preferredCodec()).data());
}

}  // namespace DidadivuApp
