#pragma once

#include <cstdint>
#include <optional>

#include "DidadivuProtocol/ControlMessage.h"

namespace DidadivuHost::Media {

// The client's own figures from its telemetry reports, as the statistics
// line shows them. Each stays absent until a report carries it and keeps its
// last value while later reports leave it out.
struct ClientTelemetry {
    std::optional<std::int64_t> jitterMs;
    std::optional<std::int64_t> droppedFrames;  // the report's dropped_incomplete_count
    std::optional<std::int64_t> decodeLatencyMs;
    std::optional<std::int64_t> renderLatencyMs;
    std::optional<double> renderedFps;
    std::optional<double> receivedFps;

    // Copies every figure `report` carries (counts beyond the 64-bit signed
    // range are kept at its limit).
    void merge(const DidadivuProtocol::ControlMessage& report);
    void reset() { *this = ClientTelemetry{}; }

    friend bool operator==(const ClientTelemetry&, const ClientTelemetry&) = default;
};

}  // namespace DidadivuHost::Media
