#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace DidadivuApp::Diagnostics {

// A repeating timer on the calling thread's event loop; the first tick comes
// one period after start(). Tests drive a fake by hand.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    // Replaces any running schedule.
    virtual void start(int intervalMs, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer();
    ~QtRepeatingTimer() override;
    void start(int intervalMs, std::function<void()> tick) override;
    void stop() override;
    bool isActive() const override;

private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> tick_;
};

}  // namespace DidadivuApp::Diagnostics
