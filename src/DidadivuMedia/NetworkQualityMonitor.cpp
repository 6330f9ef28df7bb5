/*
 * Smooths each telemetry report into running averages, sorts the averages into congested, healthy
 * or in between, and counts consecutive samples of the first two kinds. A level change needs
 * enough samples, or a severe reading, and enough time since the last change. The averages outlive
 * a change, while both counters start again from zero.
 */
#include "DidadivuMedia/NetworkQualityMonitor.h"

#include <cmath>

namespace DidadivuMedia {

namespace {

// Exponential moving average. A missing report leaves the old average in force, so the caller goes
// on judging by it.
void smooth(std::optional<double>& smoothed, std::optional<double> reported) {
    // A non-finite loss figure would poison the average for good.
    if (!reported || !std::isfinite(*reported)) return;
    if (!smoothed) {
        smoothed = *reported;
    } else {
        // An average of 100 and a report of 300 give 0.3 * 300 + 0.7 * 100 = 160, so one spike
        // moves the result by less than a third.
        smoothed = NetworkQualityMonitor::smoothingWeight * *reported +
                   (1.0 - NetworkQualityMonitor::smoothingWeight) * *smoothed;
    }
}

}  // namespace

bool NetworkQualityMonitor::heldBack(TimePoint now, std::chrono::seconds holdOff) const {
    return lastChangeAt && now - *lastChangeAt < holdOff;
}

NetworkQualityDecision NetworkQualityMonitor::changeTo(AdaptiveQualityLevel newLevel, const char* reason,
                                                       TimePoint now) {
    level = newLevel;
    congestedSamples = 0;
    healthySamples = 0;
    lastChangeAt = now;
    return NetworkQualityDecision{newLevel, reason};
}

std::optional<NetworkQualityDecision> NetworkQualityMonitor::record(std::optional<std::uint32_t> rttMs,
                                                                    std::optional<double> packetLossPercent,
                                                                    TimePoint now) {
    smooth(smoothedRTTMs, rttMs ? std::optional<double>(*rttMs) : std::nullopt);
    smooth(smoothedLossPercent, packetLossPercent);
    if (!smoothedRTTMs && !smoothedLossPercent) return std::nullopt;

    const auto& r = smoothedRTTMs;
    const auto& l = smoothedLossPercent;
    const bool severe = (r && *r >= severeRttMs) || (l && *l >= severeLossPercent);
    const bool congested = severe || (r && *r >= congestedRttMs) || (l && *l >= congestedLossPercent);
    const bool healthy = !congested && (!r || *r <= healthyRttMs) && (!l || *l <= healthyLossPercent);

    if (congested) {
        congestedSamples += 1;
        healthySamples = 0;
        // A severe average skips the five-sample wait but still has to pass the hold-off below.
        const bool due = congestedSamples >= congestedSamplesForStepDown || severe;
        if (due && level != AdaptiveQualityLevel::low && !heldBack(now, stepDownHoldOff)) {
            return changeTo(degraded(level, severe), severe ? "severe congestion" : "sustained congestion", now);
        }
        return std::nullopt;
    }
    if (healthy) {
        healthySamples += 1;
        congestedSamples = 0;
        if (healthySamples >= healthySamplesForStepUp && level != AdaptiveQualityLevel::high &&
            !heldBack(now, stepUpHoldOff)) {
            return changeTo(recovered(level), "network recovered", now);
        }
        return std::nullopt;
    }
    // Between the bands, such as a smoothed round trip of 175 ms, both runs are broken and
    // counting starts over.
    congestedSamples = 0;
    healthySamples = 0;
    return std::nullopt;
}

}  // namespace DidadivuMedia
