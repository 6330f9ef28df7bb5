#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace DidadivuApp::Host {

// One run of the host: the program itself (HostProcess) or a stand-in for it.
// Lives on the main thread; all signals arrive there.
class HostRun : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts `program` with `arguments`. The result arrives as started() or
    // failedToStart().
    virtual void start(const QString& program, const QStringList& arguments) = 0;
    // Writes the bytes to the run's standard input in one call; nothing when
    // it is not running.
    virtual void write(const QByteArray& bytes) = 0;
    virtual bool isRunning() const = 0;
    virtual qint64 processId() const = 0;
    // SIGINT now; SIGKILL when the run has not exited `timeoutMs` later
    // (killedAfterTimeout() is emitted first). finished() ends the stop.
    virtual void interruptAndKillAfter(int timeoutMs) = 0;
    // Like interruptAndKillAfter, but blocks the calling thread until the run
    // has exited (at most about twice the bound). Returns whether it had to
    // be killed.
    virtual bool stopBlocking(int timeoutMs) = 0;

signals:
    void started();
    void failedToStart(const QString& description);
    void lineReceived(const QString& line);
    // A line longer than the bound was dropped on this channel.
    void oversizeLineDropped(const QString& channelName);
    void killedAfterTimeout();
    void finished(int exitCode, QProcess::ExitStatus status);
};

}  // namespace DidadivuApp::Host
