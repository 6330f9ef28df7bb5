#pragma once

#include <QTimer>
#include <chrono>
#include <functional>

namespace DidadivuApp::Trust {

// A one-shot timer on the main thread. Starting it again replaces the
// previous wait; a stopped timer never calls back. Tests use a fake.
class PairingTimer {
public:
    virtual ~PairingTimer() = default;
    virtual void start(std::chrono::milliseconds duration, std::function<void()> fired) = 0;
    virtual void stop() = 0;
};

class QtPairingTimer final : public PairingTimer {
public:
    QtPairingTimer();
    void start(std::chrono::milliseconds duration, std::function<void()> fired) override;
    void stop() override;

private:
    QTimer timer_;
    std::function<void()> fired_;
};

}  // namespace DidadivuApp::Trust
