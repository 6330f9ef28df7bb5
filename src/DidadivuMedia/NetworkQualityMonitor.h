#pragma once

#include <cstdint>
#include <optional>

#include "DidadivuMedia/AdaptiveQualityLevel.h"
#include "DidadivuMedia/NetworkQualityDecision.h"
#include "Support/Clock.h"

namespace DidadivuMedia {

// Turns the client's telemetry (round-trip time, packet loss) into quality
// level changes: smooths both values, steps down quickly under congestion
// and up slowly after a healthy stretch, with a minimum time between
// changes. A plain value: the owner serializes calls and supplies the time
// (steady clock).
struct NetworkQualityMonitor {
    using TimePoint = Support::Clock::TimePoint;

    static constexpr double smoothingWeight = 0.3;
    static constexpr double severeRttMs = 300;
    static constexpr double severeLossPercent = 10;
    static constexpr double congestedRttMs = 200;
    static constexpr double congestedLossPercent = 5;
    static constexpr double healthyRttMs = 150;
    static constexpr double healthyLossPercent = 2;
    static constexpr std::int64_t congestedSamplesForStepDown = 5;
    static constexpr std::int64_t healthySamplesForStepUp = 12;
    static constexpr std::chrono::seconds stepDownHoldOff{5};
    static constexpr std::chrono::seconds stepUpHoldOff{15};

    AdaptiveQualityLevel level = AdaptiveQualityLevel::high;
    std::optional<double> smoothedRTTMs;
    std::optional<double> smoothedLossPercent;
    std::int64_t congestedSamples = 0;
    std::int64_t healthySamples = 0;
    // None stands for the distant past: the first change is never held back.
    std::optional<TimePoint> lastChangeAt;

    void reset() { *this = NetworkQualityMonitor{}; }

    // Feeds one report; returns a decision only when the level changes.
    std::optional<NetworkQualityDecision> record(std::optional<std::uint32_t> rttMs,
                                                 std::optional<double> packetLossPercent, TimePoint now);

    friend bool operator==(const NetworkQualityMonitor&, const NetworkQualityMonitor&) = default;

private:
    bool heldBack(TimePoint now, std::chrono::seconds holdOff) const;
    NetworkQualityDecision changeTo(AdaptiveQualityLevel newLevel, const char* reason, TimePoint now);
};

}  // namespace DidadivuMedia
