#pragma once

// A stand-in for the host program, run by the controller's own supervision
// (HostController::Options::hostRun): it starts at once (or when told), hands
// every command line to a recording sink, and exits when interrupted.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>

#include <functional>
#include <memory>

#include "DidadivuApp/control/host/HostRun.h"
#include "DidadivuApp/control/host/HostSupervisor.h"

namespace DidadivuAppTest {

// The command lines a host received, each with its line feed.
class RecordingCommandSink {
public:
    QList<QByteArray> lines;
    void writeCommandLine(const QByteArray& line) { lines.append(line); }
    QList<QJsonObject> objects() const {
        QList<QJsonObject> result;
        for (const auto& line : lines) result.append(QJsonDocument::fromJson(line).object());
        return result;
    }
};

class StandInHost final : public DidadivuApp::Host::HostRun {
public:
    // `sink` gives the sink of the moment (none: the lines are dropped).
    StandInHost(std::function<RecordingCommandSink*()> sink, bool startAtOnce)
        : sink_(std::move(sink)), startAtOnce_(startAtOnce) {}

    void start(const QString&, const QStringList&) override {
        running_ = true;
        if (startAtOnce_) emit started();
    }
    // Reports the start a stand-in made with startAtOnce false holds back.
    void reportStarted() { emit started(); }
    void write(const QByteArray& bytes) override {
        if (!running_) return;
        if (auto* sink = sink_()) sink->writeCommandLine(bytes);
    }
    bool isRunning() const override { return running_; }
    qint64 processId() const override { return 0; }
    void interruptAndKillAfter(int) override { exit(); }
    bool stopBlocking(int) override {
        exit();
        return false;
    }

private:
    void exit() {
        if (!running_) return;
        running_ = false;
        emit finished(0, QProcess::NormalExit);
    }

    std::function<RecordingCommandSink*()> sink_;
    bool startAtOnce_;
    bool running_ = false;
};

// Makes the stand-ins of a controller: their lines go to `sink` (read when
// written), and `latest` is the one made last.
struct StandInHosts {
    std::shared_ptr<RecordingCommandSink> sink = std::make_shared<RecordingCommandSink>();
    bool startAtOnce = true;
    StandInHost* latest = nullptr;

    DidadivuApp::Host::HostSupervisor::RunFactory factory() {
        return [this] {
            auto host = std::make_unique<StandInHost>([this] { return sink.get(); }, startAtOnce);
            latest = host.get();
            return host;
        };
    }
};

}  // namespace DidadivuAppTest
