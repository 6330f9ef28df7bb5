/*
 * Runs the listener's main loop on the calling thread until a signal or the deadline ends it, and
 * returns the reason as text. Each pass first empties the control messages, then takes a limited
 * number of file chunks, runs the sink's housekeeping and waits if nothing calls for another pass
 * at once. Errors while polling are reported and do not end the loop.
 */
#include "DidadivuHost/cli/ListenPollLoop.h"

#include <algorithm>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/cli/ControlReceivedLine.h"
#include "DidadivuTransport/ControlFrameDecodeError.h"
#include "DidadivuTransport/TransportError.h"

namespace DidadivuHost::CLI {

namespace {

// The error's case name with its values, as the poll-error line shows it.
std::string debugForm(const std::exception& error) {
    if (const auto* transport = dynamic_cast<const DidadivuTransport::TransportError*>(&error)) {
        using Kind = DidadivuTransport::TransportError::Kind;
        switch (transport->kind()) {
        case Kind::invalidPort: return "invalidPort(" + std::to_string(transport->port()) + ")";
        case Kind::msquicUnavailable: return "msquicUnavailable(\"" + transport->detail() + "\")";
        case Kind::notListening: return "notListening";
        case Kind::datagramDisabled: return "datagramDisabled";
        case Kind::congested: return "congested(\"" + transport->detail() + "\")";
        }
    }
    return error.what();
}

}  // namespace

ListenPollLoop::ListenPollLoop(Source source, Sink sink, const ListenerSignalState& signals,
                               DidadivuDiagnostics::EventLinePrinter& printer, std::shared_ptr<Support::Clock> clock,
                               std::optional<Support::Clock::TimePoint> deadline, Wait wait)
    : source_(std::move(source)),
      sink_(std::move(sink)),
      signals_(signals),
      printer_(printer),
      clock_(std::move(clock)),
      deadline_(deadline),
      wait_(std::move(wait)) {}

void ListenPollLoop::reportPollError(const std::string& text, std::optional<std::uint64_t> generation) {
    // The same error again from the same connection prints once.
    if (lastPollError_ && lastPollError_->first == text && lastPollError_->second == generation) return;
    // Only the latest error is remembered, so the sequence A, B, A prints three lines while A, A
    // prints one.
    lastPollError_.emplace(text, generation);
    const auto line = DidadivuDiagnostics::HostEvents::pollError(text);
    if (generation && sink_.printOfConnection) return sink_.printOfConnection(line, *generation);
    printer_.print(line);
}

Support::Clock::Duration ListenPollLoop::nextTimeout() const {
    Support::Clock::Duration timeout = housekeepingInterval;
    // The wait never runs past the deadline: with 300 ms left and a longer housekeeping interval
    // it is 300 ms. A deadline already passed gives zero instead of a negative time.
    if (deadline_) timeout = std::min(timeout, std::max(Support::Clock::Duration::zero(), *deadline_ - clock_->now()));
    return timeout;
}

std::string ListenPollLoop::run() {
    if (signals_.exitRequested()) return "sigint";
    int failedInRow = 0;
    for (;;) {
        if (deadline_ && clock_->now() >= *deadline_) return "duration_elapsed";
        bool failed = false;
        bool stopped = false;
        try {
            while (auto received = source_.receiveControl()) {
                // Counted even when not verbose, so the number printed later is still the
                // message's true position.
                ++controlReceived_;
                if (printer_.isVerbose()) printer_.print(ControlReceivedLine::make(received->first, controlReceived_));
                sink_.handle(received->first, received->second);
            }
        } catch (const DidadivuTransport::ControlFrameDecodeError& error) {
            reportPollError(error.what(), error.generation());
            failed = true;
        } catch (const DidadivuTransport::TransportError& error) {
            reportPollError(debugForm(error));
            failed = true;
            // A stopped listener would fail again immediately, so this case goes straight to the
            // wait.
            stopped = error.kind() == DidadivuTransport::TransportError::Kind::notListening;
        } catch (const std::exception& error) {
            reportPollError(debugForm(error));
            failed = true;
        }
        bool chunksLeft = false;
        if (!failed) {
            int taken = 0;
            for (; taken < maxFileChunksPerPass; ++taken) {
                auto chunk = source_.receiveFileChunk();
                if (!chunk) break;
                sink_.handleUploadChunk(*chunk);
            }
            // Reaching the limit means more chunks may be ready. The next pass then starts without
            // a wait, but control messages get their turn first.
            chunksLeft = taken == maxFileChunksPerPass;
            // Checked on each pass without a failure; reportPollError keeps the repeats down to
            // one line.
            if (!source_.isListening()) reportPollError(debugForm(DidadivuTransport::TransportError::notListening()));
        }
        if (sink_.afterPass) sink_.afterPass();
        if (signals_.exitRequested()) return "sigint";
        failedInRow = failed ? failedInRow + 1 : 0;
        // Failures are retried at once only up to a limit. If it were 3, the first and second
        // failure in a row would repeat immediately and the third would wait, which keeps a
        // lasting error from spinning the loop.
        const bool passAgain = chunksLeft || (failed && !stopped && failedInRow < maxFailedPassesWithoutWait);
        if (!passAgain) {
            failedInRow = 0;
            wait_(nextTimeout());
            // A signal may have arrived during the wait, and it should end the loop before more
            // messages are handled.
            if (signals_.exitRequested()) return "sigint";
        }
    }
}

}  // namespace DidadivuHost::CLI
