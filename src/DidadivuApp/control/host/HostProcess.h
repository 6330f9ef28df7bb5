#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "DidadivuApp/control/host/HostOutputLineBuffer.h"
#include "DidadivuApp/control/host/HostRun.h"

namespace DidadivuApp::Host {

// One run of the host program: standard output and standard error are read
// as two channels, each through its own bounded line buffer; commands go to
// its standard input. Lives on the main thread; all signals arrive there.
class HostProcess : public HostRun {
    Q_OBJECT

public:
    explicit HostProcess(QObject* parent = nullptr);
    ~HostProcess() override;

    // Starts `program` in the program's folder.
    void start(const QString& program, const QStringList& arguments) override;
    // A write after the host has gone is lost without a report.
    void write(const QByteArray& bytes) override;
    bool isRunning() const override;
    qint64 processId() const override;
    void interruptAndKillAfter(int timeoutMs) override;
    bool stopBlocking(int timeoutMs) override;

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
