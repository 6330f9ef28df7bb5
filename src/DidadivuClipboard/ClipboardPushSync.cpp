/*
 * Polls the clipboard on a serial queue and hands each new text to a handler as a control message.
 * Each firing polls once and then queues the next firing, so the chain ends as soon as its timer
 * number is no longer current. The last seen counter and text, shared by start(), pollOnce() and
 * markLocalWrite(), decide what is new. Clipboard reads and handler calls happen outside
 * pollOnce()'s lock, so a slow clipboard owner does not block stop().
 */
#include "DidadivuClipboard/ClipboardPushSync.h"

#include "DidadivuClipboard/ClipboardTextLimits.h"
#include "DidadivuProtocol/ProtocolError.h"
#include "Support/Uuid.h"

namespace DidadivuClipboard {

std::string_view rawValue(ClipboardPushReason reason) {
    switch (reason) {
    case ClipboardPushReason::initial: return "initial";
    case ClipboardPushReason::pasteboardChanged: return "pasteboard_changed";
    }
    return "";
}

std::shared_ptr<ClipboardPushSync> ClipboardPushSync::create(std::shared_ptr<Platform::TextClipboard> pasteboard,
                                                             std::shared_ptr<Support::SerialQueue> queue,
                                                             std::chrono::duration<double> pollInterval,
                                                             ValueHandler onClipboardValue,
                                                             std::shared_ptr<Support::Clock> clock) {
    // The cast drops any fraction of a clock tick.
    const auto interval = std::chrono::duration_cast<Support::Clock::Duration>(pollInterval);
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<ClipboardPushSync>(new ClipboardPushSync(std::move(pasteboard), std::move(queue), interval,
                                                                    std::move(onClipboardValue), std::move(clock)));
}

ClipboardPushSync::ClipboardPushSync(std::shared_ptr<Platform::TextClipboard> pasteboard,
                                     std::shared_ptr<Support::SerialQueue> queue, Support::Clock::Duration pollInterval,
                                     ValueHandler onClipboardValue, std::shared_ptr<Support::Clock> clock)
    : pasteboard_(std::move(pasteboard)),
      queue_(std::move(queue)),
      pollInterval_(pollInterval),
      onClipboardValue_(std::move(onClipboardValue)),
      clock_(std::move(clock)) {}

void ClipboardPushSync::start(bool pushInitialValue) {
    const std::optional<std::string> text = pasteboard_->readText();
    std::uint64_t timer = 0;
    {
        std::lock_guard guard(lock_);
        // Already running: the recorded counter and text stay as they are.
        if (pollTimer_) return;
        lastChangeCount_ = pasteboard_->changeCount();
        lastText_ = text;
        // A new number for each start keeps an old firing from joining in: after start, stop,
        // start the current timer is 1, and the firing still queued for 0 ends without polling.
        timer = nextTimer_++;
        pollTimer_ = timer;
    }
    // The lock is released before the handler runs, so the handler may call stop() or
    // markLocalWrite() without deadlock.
    if (pushInitialValue && text && !text->empty()) {
        if (auto message = valueMessage(*text); message && onClipboardValue_) {
            onClipboardValue_(*message, ClipboardPushReason::initial);
        }
    }
    schedule(timer, clock_->now() + pollInterval_);
}

void ClipboardPushSync::stop() {
    std::lock_guard guard(lock_);
    // The queued firing is not cancelled; it finds no matching number and ends. A poll already
    // under way is not waited for.
    pollTimer_.reset();
}

void ClipboardPushSync::markLocalWrite(const std::string& text) {
    // Call this after the write, so that the counter includes it. The text is recorded as well, so
    // a later counter move with the same text is not pushed either.
    const std::int64_t count = pasteboard_->changeCount();
    std::lock_guard guard(lock_);
    lastChangeCount_ = count;
    lastText_ = text;
}

bool ClipboardPushSync::pollOnce() {
    // The counter is read before the text: a change between the two reads leaves an older counter
    // on record, and the next poll looks again.
    const std::int64_t count = pasteboard_->changeCount();
    {
        // An unchanged counter decides alone: the text (a round trip to
        // the clipboard's owner) is read only when the counter moved.
        std::lock_guard guard(lock_);
        if (count == lastChangeCount_) return false;
    }
    // A clipboard without text counts as an empty one, so going from "a" to no text is a change.
    const std::string text = pasteboard_->readText().value_or("");
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        // The lock was free during the read, so a local write or another poll may have recorded
        // this counter meanwhile.
        if (count != lastChangeCount_) {
            lastChangeCount_ = count;
            // The same text copied again only moves the counter: from 7 with "a" to 8 with "a", 8
            // is stored and nothing is pushed.
            if (!(lastText_ && *lastText_ == text)) {
                lastText_ = text;
                changed = true;
            }
        }
    }
    if (changed) {
        if (auto message = valueMessage(text); message && onClipboardValue_) {
            onClipboardValue_(*message, ClipboardPushReason::pasteboardChanged);
        }
    }
    return changed;
}

bool ClipboardPushSync::isPolling() const {
    std::lock_guard guard(lock_);
    return pollTimer_.has_value();
}

std::optional<DidadivuProtocol::ControlMessage> ClipboardPushSync::valueMessage(const std::string& text) {
    // The full size is taken before the cut: 65537 ASCII bytes are sent as 65536, and onTruncation
    // gets 65537.
    const auto full = static_cast<std::int64_t>(text.size());
    auto [cut, truncated] = ClipboardTextLimits::truncatingToLimit(text);
    if (truncated && onTruncation) onTruncation(full);
    // Counted before `cut` is moved into the message.
    const auto byteCount = static_cast<std::uint32_t>(cut.size());
    try {
        return DidadivuProtocol::ControlMessage({.type = DidadivuProtocol::ControlMessageType::clipboardValue,
                                                 .requestID = Support::Uuid::random(),
                                                 .clipboardText = std::move(cut),
                                                 .clipboardByteCount = byteCount});
    } catch (const DidadivuProtocol::ProtocolError&) {
        // A text the message type rejects is dropped. pollOnce() has recorded it by then, so it is
        // not tried again.
        return std::nullopt;
    }
}

void ClipboardPushSync::schedule(std::uint64_t timer, Support::Clock::TimePoint deadline) {
    std::weak_ptr<ClipboardPushSync> weak = weak_from_this();
    queue_->at(deadline, [weak, timer, deadline] {
        if (auto self = weak.lock()) self->fire(timer, deadline);
    });
}

void ClipboardPushSync::fire(std::uint64_t timer, Support::Clock::TimePoint deadline) {
    {
        std::lock_guard guard(lock_);
        if (pollTimer_ != timer) return;
    }
    pollOnce();
    // Fixed rate: the next firing is one interval after this one was due.
    Support::Clock::TimePoint next = deadline + pollInterval_;
    const auto now = clock_->now();
    // After a long delay the missed polls are skipped, not made up in a burst: with a 250 ms
    // interval, a firing due at 1000 ms that ends at 1600 ms is followed by one at 1600, not 1250.
    if (next < now) next = now;
    {
        // The handler or another thread may have stopped the sync during the poll, so the number
        // is checked again before queuing.
        std::lock_guard guard(lock_);
        if (pollTimer_ != timer) return;
    }
    schedule(timer, next);
}

}  // namespace DidadivuClipboard
