#pragma once

#include <chrono>
#include <memory>

#include "DidadivuClipboard/ClipboardPushSync.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "Platform/TextClipboard.h"
#include "Support/Clock.h"
#include "Support/SerialQueue.h"

namespace DidadivuHost::Session {

class SessionTransport;

// The clipboard as the client sees it: CLIPBOARD_GET and CLIPBOARD_SET, and
// the push of every new clipboard text to the client. Without a clipboard
// (no X display) a get answers an empty text, a set does nothing and there
// is no push.
//
// Threads: the requests run on the poll queue; the push polls and sends on
// a queue of its own. Holds no lock of its own.
class SessionClipboard {
public:
    static constexpr const char* queueLabel = "didadivu.transport.clipboard-push";
    static constexpr std::chrono::milliseconds pollInterval{250};

    SessionClipboard(std::shared_ptr<Platform::TextClipboard> clipboard, SessionTransport& client,
                     DidadivuDiagnostics::EventLinePrinter& printer, std::shared_ptr<Support::Clock> clock);
    // Stops the push (see shutDown).
    ~SessionClipboard();
    SessionClipboard(const SessionClipboard&) = delete;
    SessionClipboard& operator=(const SessionClipboard&) = delete;

    void handleClipboardGet(const DidadivuProtocol::ControlMessage& message);
    void handleClipboardSet(const DidadivuProtocol::ControlMessage& message);

    // Starts pushing new texts, optionally the text there is now first.
    void startPush(bool pushInitialValue);
    void stopPush();
    // Waits until a text being pushed now has been sent or dropped.
    void waitForPush();
    // Stops the push and its queue for good (waiting for the job in progress).
    void shutDown();

private:
    // A new clipboard text found by the push, sent to the client.
    void sendValue(const DidadivuProtocol::ControlMessage& message, DidadivuClipboard::ClipboardPushReason reason);

    const std::shared_ptr<Platform::TextClipboard> clipboard_;
    SessionTransport& client_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    // Declared last: stopped first.
    std::shared_ptr<Support::SerialQueue> queue_;
    std::shared_ptr<DidadivuClipboard::ClipboardPushSync> sync_;
};

}  // namespace DidadivuHost::Session
