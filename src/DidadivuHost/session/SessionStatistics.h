#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/media/ClientTelemetry.h"
#include "DidadivuHost/session/HostResourceMonitor.h"
#include "DidadivuInput/InputLatencySample.h"
#include "DidadivuInput/InputLatencyStats.h"
#include "DidadivuMedia/AdaptiveQualityLevel.h"
#include "DidadivuMedia/NetworkQualityMonitor.h"
#include "DidadivuMedia/VideoEncoderConfig.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "Support/Clock.h"

namespace DidadivuHost::Session {

// The session's counters and figures of the connection served: whether a
// client is being served at all, the messages handled, the frames, bytes
// and datagrams sent, the input latency, the network quality and its level,
// the client's own telemetry and the host's resource use; and the
// "didadivu_stats" line made of them every 2 seconds.
//
// Locks: one lock guards every field; it is held only to read or change
// them, never while calling a hook or printing.
class SessionStatistics {
public:
    static constexpr std::int64_t inputLatencyWindow = 240;

    // What the line needs from the rest of the session; called with no lock held.
    struct Hooks {
        std::function<DidadivuMedia::VideoEncoderConfig()> effectiveVideoConfig;
        // Frames lost to a congested connection.
        std::function<std::int64_t()> droppedFrameCount;
        // Video frames and datagrams the client has not acknowledged yet; empty: 0.
        std::function<std::int64_t()> outstandingDatagramCount;
    };

    SessionStatistics(Hooks hooks, DidadivuDiagnostics::EventLinePrinter& printer,
                      std::shared_ptr<Support::Clock> clock);
    SessionStatistics(const SessionStatistics&) = delete;
    SessionStatistics& operator=(const SessionStatistics&) = delete;

    // ---- the connection served ----
    // A new client is served: its counts, latency, telemetry and resource
    // figures start afresh.
    void beginSession();
    // No client is served any more: the line is not written until the next.
    void endSession();
    bool sessionActive() const;

    // ---- counting ----
    void countControlMessage();
    // A video frame of `wireBytes` was sent; gives the datagrams sent so far.
    std::int64_t countSentFrame(std::int64_t wireBytes);
    void countAudioDatagram(std::int64_t wireBytes);
    void recordInputLatency(const DidadivuInput::InputLatencySample& sample);
    // Merges a TELEMETRY_REPORT into the client's figures and feeds the
    // network-quality monitor; gives its decision, if any.
    std::optional<DidadivuMedia::NetworkQualityDecision> recordTelemetry(const DidadivuProtocol::ControlMessage& report,
                                                                         Support::Clock::TimePoint now);

    // ---- adaptive quality ----
    DidadivuMedia::AdaptiveQualityLevel qualityLevel() const;
    void setQualityLevel(DidadivuMedia::AdaptiveQualityLevel level);
    // Back to high quality with a fresh network-quality monitor.
    void resetQuality();

    // ---- reading ----
    std::int64_t sentDatagramCount() const;
    std::int64_t controlMessagesHandled() const;

    // The statistics line, every 2 seconds while a client is connected.
    void emit();

private:
    // What the client reported of itself so far on this connection.
    Media::ClientTelemetry clientTelemetry() const;

    const Hooks hooks_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    const std::shared_ptr<Support::Clock> clock_;

    // ---- guarded by mutex_ ----
    mutable std::mutex mutex_;
    std::int64_t sentDatagramCount_ = 0;
    bool sessionActive_ = false;
    // Counts beginSession(): a resource sample of an earlier session is not stored back.
    std::uint64_t sessionNumber_ = 0;
    std::int64_t controlMessagesHandled_ = 0;
    std::int64_t videoFramesInWindow_ = 0;
    std::int64_t videoBytesInWindow_ = 0;
    std::int64_t audioBytesInWindow_ = 0;
    DidadivuInput::InputLatencyStats inputLatencyStats_{inputLatencyWindow};
    DidadivuMedia::NetworkQualityMonitor qualityMonitor_;
    DidadivuMedia::AdaptiveQualityLevel qualityLevel_ = DidadivuMedia::AdaptiveQualityLevel::high;
    HostResourceMonitor resourceMonitor_;
    Media::ClientTelemetry clientTelemetry_;
};

}  // namespace DidadivuHost::Session
