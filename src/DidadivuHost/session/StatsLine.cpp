/*
 * Turns the totals of one window into per-second figures and copies the video configuration into
 * the line's fields, keeping no state.
 */
#include "DidadivuHost/session/StatsLine.h"

#include <string>

#include "Support/NumericCast.h"

namespace DidadivuHost::Session {

double perSecond(std::int64_t countInWindow) { return static_cast<double>(countInWindow) * statsWindowRateFactor; }

// 250,000 bytes are 2,000,000 bits, halved to 1,000,000 per second. Multiplying as double keeps
// the step from overflowing.
std::int64_t bitsPerSecond(std::int64_t bytesInWindow) {
    return Support::clampedIntegral<std::int64_t>(static_cast<double>(bytesInWindow) * 8.0 * statsWindowRateFactor);
}

void setQuality(DidadivuDiagnostics::HostEvents::StatsFields& f, const DidadivuMedia::VideoEncoderConfig& config) {
    f.qualityCodec = std::string(DidadivuMedia::rawValue(config.codec));
    f.qualityWidth = config.width;
    f.qualityHeight = config.height;
    f.qualityFps = config.framesPerSecond;
    f.qualityBitrateBps = config.targetBitrateBps;
}

}  // namespace DidadivuHost::Session
