/*
 * Owns the current host run and passes its signals on as its own. A stop is made of steps the
 * caller drives: beginStop() registers a waiter and tells whether this call opens the stop,
 * interruptRun() signals the host, and finishStop() runs the waiters. retire() detaches a run but
 * keeps its object until the next start(). Commands are written only between the run's started
 * signal and its retirement or blocking stop.
 */
#include "DidadivuApp/control/host/HostSupervisor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <utility>

#include "DidadivuApp/control/host/HostProcess.h"

namespace DidadivuApp::Host {

HostSupervisor::HostSupervisor(RunFactory makeRun, int stopTimeoutMs, QObject* parent)
    : QObject(parent), makeRun_(std::move(makeRun)), stopTimeoutMs_(stopTimeoutMs) {
    if (!makeRun_) makeRun_ = [] { return std::make_unique<HostProcess>(); };
}

HostSupervisor::~HostSupervisor() {
    if (run_) {
        // Comes before the wait, which emits the run's last signals; they must not reach a
        // supervisor being destroyed.
        run_->disconnect(this);
        run_->stopBlocking(stopTimeoutMs_);
        run_.reset();
    }
}

QString HostSupervisor::executablePath() {
    const QString appFolder = QCoreApplication::applicationDirPath();
    // The first executable file wins, so a host beside the app goes before the other two places.
    // With none found the result is an empty string.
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

void HostSupervisor::start(const QString& program, const QStringList& arguments) {
    stopping_ = false;
    runStarted_ = false;
    retired_.reset();
    run_ = makeRun_();
    HostRun* run = run_.get();
    connect(run, &HostRun::started, this, [this] {
        if (!run_) return;
        runStarted_ = true;
        emit started();
    });
    connect(run, &HostRun::failedToStart, this, &HostSupervisor::failedToStart);
    connect(run, &HostRun::lineReceived, this, &HostSupervisor::lineReceived);
    connect(run, &HostRun::oversizeLineDropped, this, &HostSupervisor::oversizeLineDropped);
    connect(run, &HostRun::killedAfterTimeout, this, &HostSupervisor::killedAfterTimeout);
    // Exit code and status are dropped: exited() looks the same after a normal end, a crash or a
    // kill.
    connect(run, &HostRun::finished, this, [this](int, QProcess::ExitStatus) { emit exited(); });
    run->start(program, arguments);
}

bool HostSupervisor::isRunning() const { return run_ && run_->isRunning(); }

qint64 HostSupervisor::processId() const { return isRunning() ? run_->processId() : 0; }

void HostSupervisor::retire() {
    runStarted_ = false;
    if (!run_) return;
    // Nothing the old run still emits gets through after this.
    run_->disconnect(this);
    // Kept rather than deleted, since a run must not be destroyed while one of its own signals is
    // being handled.
    retired_ = std::move(run_);
}

void HostSupervisor::writeCommandLine(const QByteArray& line) {
    if (run_ && runStarted_) run_->write(line);
}

// Only the call that opens the stop gets true; later ones add their waiter and get false until
// finishStop() or start() clears the flag.
bool HostSupervisor::beginStop(std::function<void()> done) {
    if (done) stopWaiters_.push_back(std::move(done));
    if (stopping_) return false;
    stopping_ = true;
    return true;
}

bool HostSupervisor::interruptRun() {
    // False means nothing was interrupted, so this call leads to no exited().
    if (!isRunning()) return false;
    run_->interruptAndKillAfter(stopTimeoutMs_);
    return true;
}

void HostSupervisor::finishStop() {
    stopping_ = false;
    // Flag and list are reset before the waiters run, so a waiter can begin another stop without
    // its own callback being run or lost in this round.
    auto waiters = std::exchange(stopWaiters_, {});
    for (auto& waiter : waiters) waiter();
}

void HostSupervisor::stopBlocking() {
    if (!isRunning()) return;
    // Waits for the host's own clean-up (audio routing, virtual displays),
    // for at most the bound, then kills it.
    stopping_ = true;
    // exited() can be emitted during this wait, and a handler that calls retire() leaves run_
    // empty, hence the second check below.
    run_->stopBlocking(stopTimeoutMs_);
    if (run_) {
        // The exit was handled inside the wait; nothing left.
        run_->disconnect(this);
        run_.reset();
    }
    runStarted_ = false;
}

}  // namespace DidadivuApp::Host
