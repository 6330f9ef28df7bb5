#pragma once

#include <cstdint>

#include "DidadivuDiagnostics/StatsLine.h"
#include "DidadivuMedia/VideoEncoderConfig.h"

// The host's side of the "didadivu_stats" line: the session counts over a
// 2-second window and fills the shared StatsFields with these conversions.
namespace DidadivuHost::Session {

inline constexpr double statsWindowRateFactor = 0.5;  // per 2-second window -> per second

// A count of one window as a rate per second.
double perSecond(std::int64_t countInWindow);
// The bytes of one window as bits per second, truncated toward zero,
// saturating instead of overflowing.
std::int64_t bitsPerSecond(std::int64_t bytesInWindow);
// The configuration in force as the line's "quality" members.
void setQuality(DidadivuDiagnostics::HostEvents::StatsFields& fields, const DidadivuMedia::VideoEncoderConfig& config);

}  // namespace DidadivuHost::Session
