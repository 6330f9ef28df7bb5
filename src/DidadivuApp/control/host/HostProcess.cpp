/*
 * Runs the host through QProcess and turns its output and state changes into HostRun signals.
 * Bytes from either channel pass through readChannel() into that channel's buffer, and deliver()
 * emits the resulting lines. At exit both channels are drained before finished() is emitted, so
 * listeners have the last lines by then. A stop sends SIGINT first and SIGKILL after the timeout,
 * either from killTimer_ or within a blocking wait.
 */
#include "DidadivuApp/control/host/HostProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <sys/types.h>
#include <csignal>

namespace DidadivuApp::Host {

HostProcess::HostProcess(QObject* parent) : HostRun(parent) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    killTimer_.setSingleShot(true);
    connect(&process_, &QProcess::started, this, &HostProcess::started);
    // Crashes and read or write errors are reported here too, but just a failed start goes on: it
    // has no finished() after it, while a crash does.
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) emit failedToStart(process_.errorString());
    });
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readChannel(QProcess::StandardOutput); });
    connect(&process_, &QProcess::readyReadStandardError, this, [this] { readChannel(QProcess::StandardError); });
    connect(&process_, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // Stopped first, so the timer of an interrupted run cannot fire after its exit.
        killTimer_.stop();
        drainAll();
        if (finishedEmitted_) return;
        finishedEmitted_ = true;
        emit finished(exitCode, status);
    });
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        if (process_.state() == QProcess::NotRunning) return;
        emit killedAfterTimeout();
        process_.kill();
    });
}

HostProcess::~HostProcess() {
    // Never leave a child behind: a process still running here is ended now.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}

void HostProcess::start(const QString& program, const QStringList& arguments) {
    // Has to be set before start() to apply to the new process.
    process_.setWorkingDirectory(QFileInfo(program).absolutePath());
    process_.start(program, arguments, QIODevice::ReadWrite);
}

void HostProcess::write(const QByteArray& bytes) {
    // Bytes written while the process is still starting are dropped as well.
    if (process_.state() != QProcess::Running) return;
    process_.write(bytes);
}

bool HostProcess::isRunning() const { return process_.state() == QProcess::Running; }

qint64 HostProcess::processId() const { return process_.processId(); }

void HostProcess::interruptAndKillAfter(int timeoutMs) {
    if (process_.state() == QProcess::NotRunning) return;
    const qint64 pid = process_.processId();
    // The check matters: kill() with pid 0 would send SIGINT to the app's own process group.
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGINT);
    killTimer_.start(timeoutMs);
}

bool HostProcess::stopBlocking(int timeoutMs) {
    if (process_.state() == QProcess::NotRunning) return false;
    const qint64 pid = process_.processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGINT);
    // The wait below takes over the deadline, so one set by interruptAndKillAfter() is called off.
    killTimer_.stop();
    // QProcess emits finished from inside this wait, so the last lines and finished() reach
    // listeners before this method returns.
    if (process_.waitForFinished(timeoutMs)) return false;
    emit killedAfterTimeout();
    process_.kill();
    process_.waitForFinished(timeoutMs);
    return true;
}

void HostProcess::readChannel(QProcess::ProcessChannel channel) {
    // readAll() reads the currently selected channel, so the selection must come first.
    process_.setReadChannel(channel);
    const QByteArray bytes = process_.readAll();
    if (channel == QProcess::StandardOutput) {
        deliver(stdoutBuffer_.append(bytes), QStringLiteral("standard output"));
    } else {
        deliver(stderrBuffer_.append(bytes), QStringLiteral("standard error"));
    }
}

void HostProcess::drainAll() {
    readChannel(QProcess::StandardOutput);
    readChannel(QProcess::StandardError);
    // Flushes a last line without a line feed, which is possible only once all bytes have been
    // read.
    deliver(stdoutBuffer_.finish(), QStringLiteral("standard output"));
    deliver(stderrBuffer_.finish(), QStringLiteral("standard error"));
}

void HostProcess::deliver(const HostOutputLineBuffer::Result& result, const QString& channelName) {
    // Drops are reported before the lines of the same piece, wherever the long line stood among
    // them.
    for (int i = 0; i < result.oversizeLinesDropped; ++i) emit oversizeLineDropped(channelName);
    for (const QString& line : result.lines) emit lineReceived(line);
}

}  // namespace DidadivuApp::Host
