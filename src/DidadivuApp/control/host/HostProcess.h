#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "DidadivuApp/control/host/HostOutputLineBuffer.h"

namespace DidadivuApp::Host {

// One run of the host program: standard output and standard error are read
// as two channels, each through its own bounded line buffer; commands go to
// its standard input. Lives on the main thread; all signals arrive there.
class HostProcess : public QObject {
    Q_OBJECT

public:
    explicit HostProcess(QObject* parent = nullptr);
    ~HostProcess() override;

    // Starts `program` with `arguments` in the program's folder. The result
    // arrives as started() or failedToStart().
    void start(const QString& program, const QStringList& arguments);
    // Writes the bytes in one call; does nothing when the process is not
    // running (a write after the host has gone is lost without a report).
    void write(const QByteArray& bytes);
    bool isRunning() const;
    qint64 processId() const;

    // SIGINT now; SIGKILL when the process has not exited `timeoutMs` later
    // (killedAfterTimeout() is emitted first). finished() ends the stop.
    void interruptAndKillAfter(int timeoutMs);
    // Like interruptAndKillAfter, but blocks the calling thread until the
    // process has exited (at most about twice the bound). Returns whether it
    // had to be killed.
    bool stopBlocking(int timeoutMs);

signals:
    void started();
    void failedToStart(const QString& description);
    void lineReceived(const QString& line);
    // A line longer than the bound was dropped on this channel.
    void oversizeLineDropped(const QString& channelName);
    void killedAfterTimeout();
    void finished(int exitCode, QProcess::ExitStatus status);

private:
    void readChannel(QProcess::ProcessChannel channel);
    void deliver(const HostOutputLineBuffer::Result& result, const QString& channelName);
    void drainAll();

    QProcess process_;
    HostOutputLineBuffer stdoutBuffer_;
    HostOutputLineBuffer stderrBuffer_;
    QTimer killTimer_;
    bool finishedEmitted_ = false;
};

}  // namespace DidadivuApp::Host
