#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "DidadivuProtocol/ControlMessage.h"
#include "Platform/TextClipboard.h"
#include "Support/Clock.h"
#include "Support/SerialQueue.h"

namespace DidadivuClipboard {

// Why a clipboard value is pushed to the client.
enum class ClipboardPushReason { initial, pasteboardChanged };

// "initial" or "pasteboard_changed".
std::string_view rawValue(ClipboardPushReason reason);

// Watches the clipboard and turns every new text on it into a ready
// CLIPBOARD_VALUE message. The clipboard is polled on a timer: a value is
// pushed only when both its change counter and its text differ from what
// was seen last; the text is read only when the counter moved. Texts are
// cut to the protocol's limit.
//
// Lives in a shared_ptr (create()); the timer holds it weakly, so a sync
// that is released stops polling at the next firing.
class ClipboardPushSync : public std::enable_shared_from_this<ClipboardPushSync> {
public:
    using ValueHandler = std::function<void(const DidadivuProtocol::ControlMessage&, ClipboardPushReason)>;
    using TruncationHandler = std::function<void(std::int64_t originalByteCount)>;

    // `pollInterval` between polls on `queue` (the host passes 0.25 s);
    // `clock` must be the queue's clock.
    static std::shared_ptr<ClipboardPushSync> create(
        std::shared_ptr<Platform::TextClipboard> pasteboard, std::shared_ptr<Support::SerialQueue> queue,
        std::chrono::duration<double> pollInterval, ValueHandler onClipboardValue,
        std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared());

    // Called with the full byte count when a pushed text had to be cut. Set
    // it before start() and leave it.
    TruncationHandler onTruncation;

    // Starts polling; optionally pushes the current text first, on the
    // calling thread. A running sync is not restarted and pushes nothing.
    void start(bool pushInitialValue);
    // Stops polling; a later start() starts afresh.
    void stop();
    // Records a write the owner made to the clipboard so that it is not pushed back.
    void markLocalWrite(const std::string& text);
    // One poll; true when a new value was found.
    bool pollOnce();

    bool isPolling() const;

private:
    ClipboardPushSync(std::shared_ptr<Platform::TextClipboard> pasteboard, std::shared_ptr<Support::SerialQueue> queue,
                      Support::Clock::Duration pollInterval, ValueHandler onClipboardValue,
                      std::shared_ptr<Support::Clock> clock);

    std::optional<DidadivuProtocol::ControlMessage> valueMessage(const std::string& text);
    void schedule(std::uint64_t timer, Support::Clock::TimePoint deadline);
    void fire(std::uint64_t timer, Support::Clock::TimePoint deadline);

    const std::shared_ptr<Platform::TextClipboard> pasteboard_;
    const std::shared_ptr<Support::SerialQueue> queue_;
    const Support::Clock::Duration pollInterval_;
    const ValueHandler onClipboardValue_;
    const std::shared_ptr<Support::Clock> clock_;

    mutable std::mutex lock_;  // guards the three fields below
    // The running timer's number; nullopt when stopped. A timer whose
    // number is no longer current does nothing when it fires.
    std::optional<std::uint64_t> pollTimer_;
    std::uint64_t nextTimer_ = 0;
    std::int64_t lastChangeCount_ = 0;
    std::optional<std::string> lastText_;
};

}  // namespace DidadivuClipboard
