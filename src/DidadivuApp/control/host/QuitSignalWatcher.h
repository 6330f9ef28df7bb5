#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace DidadivuApp::Host {

// Turns SIGINT and SIGTERM sent to the application into a normal quit on the
// main thread (the same path as the Quit command, so a running host is
// stopped first). The signal handler only writes one byte into a pipe.
// One watcher per process.
class QuitSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit QuitSignalWatcher(QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

signals:
    // Emitted on the main thread for each received signal number.
    void quitRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace DidadivuApp::Host
