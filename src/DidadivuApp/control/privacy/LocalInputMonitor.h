#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "Platform/RawInputEventSource.h"

namespace DidadivuApp::Privacy {

// Watches the host's own keyboard and pointer during a private session and
// reports every event that a physical device produced. Input that the host
// injects for the client (through XTEST) never counts. It only listens: no
// event is blocked or changed.
class LocalInputMonitor {
public:
    using Callback = std::function<void()>;

    // `source` delivers the raw input events of the display (the XInput2
    // raw-event monitor in the app, a fake in tests).
    explicit LocalInputMonitor(std::unique_ptr<Platform::RawInputEventSource> source);
    ~LocalInputMonitor();
    LocalInputMonitor(const LocalInputMonitor&) = delete;
    LocalInputMonitor& operator=(const LocalInputMonitor&) = delete;

    // Called on the source's thread, once per physical event, while armed.
    // Set it before the first arm(); it must stay cheap and hand the work
    // to the main thread itself.
    void setOnLocalInput(Callback callback);

    // Starts watching. Does nothing when already armed. When the source
    // cannot start, the monitor stays disarmed and the reason is returned.
    [[nodiscard]] std::optional<QString> arm();

    // Stops watching; when it returns the callback is no longer called.
    // Harmless when not armed.
    void disarm();

    bool isArmed() const { return armed_; }

private:
    std::unique_ptr<Platform::RawInputEventSource> source_;
    Callback onLocalInput_;
    bool armed_ = false;
};

}  // namespace DidadivuApp::Privacy
