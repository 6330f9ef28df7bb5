/*
 * Computes the picture size to encode for a given display area. Both shapings reduce the rectangle
 * to its width-to-height ratio, so its absolute size does not matter, and pass the sides they
 * compute through evenSide. A rectangle without a usable ratio leaves the configuration as it is.
 */
#include "DidadivuHost/media/VideoConfigFitting.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Support/NumericCast.h"

namespace DidadivuHost::Media::VideoConfigFitting {

namespace {

// Rounded half away from zero, made even by dropping the remainder, at least 2.
std::int32_t evenSide(double value) {
    // 1081.4 becomes 1081, then 1080; 0.3 becomes 0, then 2.
    std::int64_t side = Support::clampedIntegral<std::int32_t>(std::round(value));
    side -= side % 2;
    return static_cast<std::int32_t>(std::max<std::int64_t>(side, 2));
}

std::optional<double> aspectRatio(const Platform::DisplayRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    const double ratio = static_cast<double>(rect.width) / static_cast<double>(rect.height);
    if (!std::isfinite(ratio) || ratio <= 0) return std::nullopt;
    return ratio;
}

}  // namespace

DidadivuMedia::VideoEncoderConfig fittedTo(const DidadivuMedia::VideoEncoderConfig& config,
                                           const Platform::DisplayRect& rect) {
    const auto a = aspectRatio(rect);
    if (!a) return config;
    const double width = std::max(config.width, 2);
    const double height = std::max(config.height, 2);
    const double c = width / height;
    // 1366 x 768 on a 1920 x 1080 display differs by less than 0.001 and stays as it is.
    if (std::fabs(*a - c) <= 0.01) return config;
    DidadivuMedia::VideoEncoderConfig fitted = config;
    // One side shrinks instead of the other growing: 1920 x 1080 becomes 1920 x 804 on a 3440 x
    // 1440 display and 1350 x 1080 on a 1280 x 1024 one.
    if (c < *a) {
        fitted.width = evenSide(width);
        fitted.height = evenSide(width / *a);
    } else {
        fitted.width = evenSide(*a * height);
        fitted.height = evenSide(height);
    }
    return fitted;
}

DidadivuMedia::VideoEncoderConfig expanded(const DidadivuMedia::VideoEncoderConfig& config,
                                           const Platform::DisplayRect& rect, std::int64_t displayCount) {
    const auto a = aspectRatio(rect);
    if (!a) return config;
    const double base =
        static_cast<double>(std::max(config.width, 2)) * static_cast<double>(std::max(config.height, 2));
    const double total = base * static_cast<double>(std::max<std::int64_t>(displayCount, 1));
    DidadivuMedia::VideoEncoderConfig grown = config;
    // From width x height = total and width / height = a follows width = sqrt(a x total). For 1920
    // x 1080 and two displays spanning 3840 x 1080 this gives 3840, then a height of 1080, and the
    // bit rate doubles.
    grown.width = evenSide(std::sqrt(*a * total));
    grown.height = evenSide(static_cast<double>(grown.width) / *a);
    // Measured from the rounded size, so the bit rate follows the pixels of the final picture, not
    // the display count.
    const double factor = static_cast<double>(grown.width) * static_cast<double>(grown.height) / base;
    grown.targetBitrateBps = scaledBitrate(config.targetBitrateBps, factor);
    return grown;
}

std::int64_t scaledBitrate(std::int64_t bitrateBps, double factor) {
    if (!std::isfinite(factor) || factor <= 1) return bitrateBps;
    return Support::clampedIntegral<std::int64_t>(std::round(factor * static_cast<double>(bitrateBps)));
}

// Takes 64-bit values so that callers can check a request before narrowing it.
bool isAcceptedRequest(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond, std::int64_t bitrateBps) {
    return width >= 2 && width <= maximumWidth && height >= 2 && height <= maximumHeight && framesPerSecond >= 1 &&
           framesPerSecond <= maximumFramesPerSecond && bitrateBps >= 1;
}

}  // namespace DidadivuHost::Media::VideoConfigFitting
