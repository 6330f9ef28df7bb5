#pragma once

#include <chrono>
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

// The listen mode's poll loop: it takes the received control messages and up
// to 64 upload chunks from the transport, hands them to the session, and then
// waits until the transport says more was queued, an exit is requested or the
// next timer falls due (the deadline; the upload housekeeping at least once a
// second), so an idle host does not wake. While chunks remain it passes again
// at once. Receive errors never end it; each different error text is printed
// once (a control frame that does not decode through `printOfConnection`,
// which counts such lines per connection).
class ListenPollLoop {
public:
    static constexpr int maxFileChunksPerPass = 64;
    // The longest wait: idle uploads and due line counts are checked at
    // least this often (their time-outs are counted in seconds).
    static constexpr std::chrono::seconds housekeepingInterval{1};
    // A receive error other than notListening may leave messages queued
    // behind it: the next pass follows at once, but after this many failed
    // passes in a row the loop waits as usual, so an error that repeats
    // itself never spins.
    static constexpr int maxFailedPassesWithoutWait = 64;

    // Returns once woken (the transport's inbound notice, an exit request)
    // or after `timeout`, whichever is first; a wake that came while the
    // loop was busy ends the next wait at once.
    using Wait = std::function<void(Support::Clock::Duration timeout)>;

    struct Source {
        // The next received control message with the generation of the
        // connection it arrived on. Throws when receiving fails
        // (TransportError::notListening when stopped; ControlFrameDecodeError,
        // naming its connection, for a frame that does not decode).
        std::function<std::optional<std::pair<DidadivuProtocol::ControlMessage, std::uint64_t>>()> receiveControl;
        std::function<std::optional<DidadivuProtocol::FileChunk>()> receiveFileChunk;
        std::function<bool()> isListening;
    };
    struct Sink {
        // Takes each message with the generation of its connection.
        std::function<void(const DidadivuProtocol::ControlMessage&, std::uint64_t generation)> handle;
        std::function<void(const DidadivuProtocol::FileChunk&)> handleUploadChunk;
        // Called once at the end of every pass, also after a receive error
        // (upload housekeeping); may be empty.
        std::function<void()> afterPass = {};
        // Prints a line caused by the connection `generation`; empty: printed at once.
        std::function<void(const DidadivuDiagnostics::EventLine&, std::uint64_t generation)> printOfConnection = {};
    };

    ListenPollLoop(Source source, Sink sink, const ListenerSignalState& signals,
                   DidadivuDiagnostics::EventLinePrinter& printer, std::shared_ptr<Support::Clock> clock,
                   std::optional<Support::Clock::TimePoint> deadline, Wait wait);

    // Runs until it ends; returns the exit reason: "sigint" or "duration_elapsed".
    std::string run();

    std::int64_t controlReceived() const { return controlReceived_; }

private:
    // `generation`: the connection whose frame failed, if the error names one.
    void reportPollError(const std::string& text, std::optional<std::uint64_t> generation = std::nullopt);
    // The wait after a pass: the housekeeping interval, or less when the
    // deadline comes first.
    Support::Clock::Duration nextTimeout() const;

    Source source_;
    Sink sink_;
    const ListenerSignalState& signals_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    std::shared_ptr<Support::Clock> clock_;
    std::optional<Support::Clock::TimePoint> deadline_;
    Wait wait_;
    std::int64_t controlReceived_ = 0;
    std::optional<std::pair<std::string, std::optional<std::uint64_t>>> lastPollError_;
};

}  // namespace DidadivuHost::CLI
