/*
 * Answers clipboard requests from the client and forwards new clipboard texts to it through a push
 * object running on its own serial queue. Requests read or write the clipboard directly, while
 * pushed texts arrive in sendValue by callback; both kinds of reply leave through the same
 * transport. Send failures become event lines instead of exceptions. The queue and the push exist
 * only when there is a clipboard, which is why the push methods test their pointers first.
 */
#include "DidadivuHost/session/SessionClipboard.h"

#include "DidadivuClipboard/ClipboardTextLimits.h"
#include "DidadivuClipboard/ClipboardWrite.h"
#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/session/SessionTransport.h"

namespace DidadivuHost::Session {

namespace Events = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuProtocol::ControlMessageType;

namespace {

using Support::uuidText;

}  // namespace

SessionClipboard::SessionClipboard(std::shared_ptr<Platform::TextClipboard> clipboard, SessionTransport& client,
                                   DidadivuDiagnostics::EventLinePrinter& printer,
                                   std::shared_ptr<Support::Clock> clock)
    : clipboard_(std::move(clipboard)), client_(client), printer_(printer) {
    if (!clipboard_) return;
    queue_ = std::make_shared<Support::SerialQueue>(queueLabel, clock);
    sync_ = DidadivuClipboard::ClipboardPushSync::create(
        clipboard_, queue_, std::chrono::duration<double>(pollInterval),
        [this](const ControlMessage& message, DidadivuClipboard::ClipboardPushReason reason) {
            sendValue(message, reason);
        },
        clock);
    auto& linePrinter = printer_;
    sync_->onTruncation = [&linePrinter](std::int64_t originalByteCount) {
        // A pushed text answers no request, so its truncation line carries no request ID, unlike
        // the one for a get.
        linePrinter.print(
            Events::clipboardTruncated(std::nullopt, std::to_string(originalByteCount),
                                       std::to_string(DidadivuClipboard::ClipboardTextLimits::maxTextBytes)));
    };
}

SessionClipboard::~SessionClipboard() { shutDown(); }

void SessionClipboard::shutDown() {
    // The push is stopped before the queue it runs on.
    if (sync_) sync_->stop();
    if (queue_) queue_->stop();
}

void SessionClipboard::startPush(bool pushInitialValue) {
    if (sync_) sync_->start(pushInitialValue);
}

void SessionClipboard::stopPush() {
    if (sync_) sync_->stop();
}

void SessionClipboard::waitForPush() {
    // The queue runs its jobs in order, so once this empty job has run, the jobs queued before it
    // are finished.
    if (queue_) queue_->sync([] {});
}

void SessionClipboard::sendValue(const ControlMessage& message, DidadivuClipboard::ClipboardPushReason reason) {
    const std::string requestID = uuidText(message.requestID());
    try {
        client_.sendControl(message);
    } catch (const std::exception& error) {
        printer_.print(Events::clipboardValueSendFailed(requestID, error.what()));
        // Returning here keeps a failed send from also being reported as sent.
        return;
    }
    printer_.print(Events::clipboardValueSent(requestID, std::to_string(message.clipboardByteCount().value_or(0)),
                                              DidadivuClipboard::rawValue(reason)));
}

void SessionClipboard::handleClipboardGet(const ControlMessage& message) {
    std::string text;
    if (clipboard_) {
        try {
            // No text and a failed read both leave `text` empty, so the client still gets an
            // answer to its request.
            text = clipboard_->readText().value_or(std::string());
        } catch (const std::exception&) {
            // An unreadable clipboard reads as an empty one.
        }
    }
    const std::string requestID = uuidText(message.requestID());
    // The size is taken before the cut, so the truncation line can report the original length in
    // bytes.
    const auto fullByteCount = static_cast<std::int64_t>(text.size());
    auto [cut, truncated] = DidadivuClipboard::ClipboardTextLimits::truncatingToLimit(text);
    if (truncated) {
        printer_.print(
            Events::clipboardTruncated(requestID, std::to_string(fullByteCount),
                                       std::to_string(DidadivuClipboard::ClipboardTextLimits::maxTextBytes)));
    }
    // The count describes the cut text that is really sent, and must be taken before that text is
    // moved into the fields.
    const auto byteCount = static_cast<std::uint32_t>(cut.size());
    try {
        ControlMessageFields fields;
        fields.type = ControlMessageType::clipboardValue;
        // The reply repeats the request's ID, which ties it to the get it answers.
        fields.requestID = message.requestID();
        fields.clipboardText = std::move(cut);
        fields.clipboardByteCount = byteCount;
        client_.sendControl(ControlMessage(std::move(fields)));
    } catch (const std::exception& error) {
        printer_.print(Events::clipboardValueSendFailed(requestID, error.what()));
        return;
    }
    printer_.print(Events::clipboardValueSent(requestID, std::to_string(byteCount), "clipboard_get"));
}

void SessionClipboard::handleClipboardSet(const ControlMessage& message) {
    // Without a clipboard (no X display) there is nothing to write to.
    if (!clipboard_) return;
    // A message without text writes an empty string. The push object is handed to the writer along
    // with the clipboard.
    DidadivuClipboard::writeClipboardText(*clipboard_, sync_.get(), message.clipboardText().value_or(""));
    // The logged count is the one the message states, or 0 when it has none; it is not measured
    // from the written text.
    printer_.print(
        Events::clipboardSet(uuidText(message.requestID()), std::to_string(message.clipboardByteCount().value_or(0))));
}

}  // namespace DidadivuHost::Session
