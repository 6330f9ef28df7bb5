#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/cli/ListenerSignalState.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"
#include "Support/Clock.h"

namespace DidadivuHost::CLI {

// The listen mode's poll loop: every 5 ms it takes the received control
// messages and up to 64 upload chunks from the transport and hands them to
// the session, until the deadline passes or an exit is requested. Receive
// errors never end it; each different error text is printed once (a control
// frame that does not decode through `printOfConnection`, which counts such
// lines per connection).
class ListenPollLoop {
public:
    static constexpr std::chrono::milliseconds pause{5};
    static constexpr int maxFileChunksPerPass = 64;

    struct Source {
        // Throws when receiving fails (TransportError::notListening when stopped).
        std::function<std::optional<DidadivuProtocol::ControlMessage>()> receiveControl;
        // When set, used instead of receiveControl: each message with the
        // generation of the connection it arrived on.
        std::function<std::optional<std::pair<DidadivuProtocol::ControlMessage, std::uint64_t>>()>
            receiveControlMessage = {};
        std::function<std::optional<DidadivuProtocol::FileChunk>()> receiveFileChunk;
        std::function<bool()> isListening;
    };
    struct Sink {
        std::function<void(const DidadivuProtocol::ControlMessage&)> handle;
        std::function<void(const DidadivuProtocol::FileChunk&)> handleUploadChunk;
        // Called once at the end of every pass, also after a receive error
        // (upload housekeeping); may be empty.
        std::function<void()> afterPass = {};
        // Takes the messages of receiveControlMessage with their generation.
        std::function<void(const DidadivuProtocol::ControlMessage&, std::uint64_t generation)> handleFrom = {};
        // Prints a line caused by the connection `generation`; empty: printed at once.
        std::function<void(const DidadivuDiagnostics::EventLine&, std::uint64_t generation)> printOfConnection = {};
    };

    ListenPollLoop(Source source, Sink sink, const ListenerSignalState& signals,
                   DidadivuDiagnostics::EventLinePrinter& printer, std::shared_ptr<Support::Clock> clock,
                   std::optional<Support::Clock::TimePoint> deadline,
                   std::function<void(Support::Clock::Duration)> sleep = {});

    // Runs until it ends; returns the exit reason: "sigint" or "duration_elapsed".
    std::string run();

    std::int64_t controlReceived() const { return controlReceived_; }

private:
    // `generation`: the connection whose frame failed, if the error names one.
    void reportPollError(const std::string& text, std::optional<std::uint64_t> generation = std::nullopt);

    Source source_;
    Sink sink_;
    const ListenerSignalState& signals_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    std::shared_ptr<Support::Clock> clock_;
    std::optional<Support::Clock::TimePoint> deadline_;
    std::function<void(Support::Clock::Duration)> sleep_;
    std::int64_t controlReceived_ = 0;
    std::optional<std::string> lastPollError_;
};

}  // namespace DidadivuHost::CLI
