#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "DidadivuApp/control/host/HostRun.h"

namespace DidadivuApp::Host {

// Supervision of the host: one run per listening period, its standard input
// as the command sink, and its stop (SIGINT, then SIGKILL after the bound)
// with the callers waiting for it. The runs' signals arrive through this
// object's own, for the current run only. Lives on the main thread.
class HostSupervisor : public QObject {
    Q_OBJECT

public:
    // Makes the run of a listening period; the program's is HostProcess.
    using RunFactory = std::function<std::unique_ptr<HostRun>()>;

    // `makeRun` null: HostProcess.
    HostSupervisor(RunFactory makeRun, int stopTimeoutMs, QObject* parent = nullptr);
    // A run still going is stopped within the bound.
    ~HostSupervisor() override;

    // The host program: beside the app, in ../libexec/didadivu, or in the build
    // tree; empty when none exists.
    static QString executablePath();
    int stopTimeoutMs() const { return stopTimeoutMs_; }

    // A new run of `program`; the one before is retired.
    void start(const QString& program, const QStringList& arguments);
    // Whether the current period has a run (from start until it is retired).
    bool hasRun() const { return run_ != nullptr; }
    bool isRunning() const;
    qint64 processId() const;
    // Drops the current run: kept until the next start or the supervisor's
    // end, as it may be inside one of its own signals right now.
    void retire();

    // The command sink: writes the line to the current run's standard input
    // once it has started; otherwise nothing.
    void writeCommandLine(const QByteArray& line);

    // ---- stop ----
    bool isStopping() const { return stopping_; }
    // Joins `done` (may be empty) to the callers waiting for the stop; true
    // when this call begins it.
    bool beginStop(std::function<void()> done);
    // Interrupts the running run: true when it has to exit first (exited()
    // follows), false when nothing runs.
    bool interruptRun();
    // The stop is over: the waiting callers run, in order.
    void finishStop();
    // Quit: blocks until the run has exited (at most about twice the bound)
    // and drops it.
    void stopBlocking();

signals:
    void started();
    void failedToStart(const QString& description);
    void lineReceived(const QString& line);
    void oversizeLineDropped(const QString& channelName);
    void killedAfterTimeout();
    // The current run exited (during a stop or by itself).
    void exited();

private:
    RunFactory makeRun_;
    int stopTimeoutMs_;
    std::unique_ptr<HostRun> run_;
    std::unique_ptr<HostRun> retired_;
    bool runStarted_ = false;
    bool stopping_ = false;
    std::vector<std::function<void()>> stopWaiters_;
};

}  // namespace DidadivuApp::Host
