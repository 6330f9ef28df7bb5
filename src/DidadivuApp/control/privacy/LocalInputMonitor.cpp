#include "DidadivuApp/control/privacy/LocalInputMonitor.h"

#include <exception>

namespace DidadivuApp::Privacy {

LocalInputMonitor::LocalInputMonitor(std::unique_ptr<Platform::RawInputEventSource> source)
    : source_(std::move(source)) {}

LocalInputMonitor::~LocalInputMonitor() { disarm(); }

void LocalInputMonitor::setOnLocalInput(Callback callback) { onLocalInput_ = std::move(callback); }

std::optional<QString> LocalInputMonitor::arm() {
    if (armed_) return std::nullopt;
    if (!source_) return QStringLiteral("no input source");
    // The handler owns its copy of the callback: nothing it reads is
    // changed by the main thread while the source runs.
    Callback callback = onLocalInput_;
    try {
        source_->start([callback](const Platform::RawInputEvent& event) {
            if (!event.injected && callback) callback();
        });
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    armed_ = true;
    return std::nullopt;
}

void LocalInputMonitor::disarm() {
    if (!armed_) return;
    armed_ = false;
    // The source stops through its own wake-up and joins its thread.
    source_->stop();
}

}  // namespace DidadivuApp::Privacy
