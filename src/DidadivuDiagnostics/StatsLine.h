#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The statistics line ("didadivu_stats"): its member keys, the figures it
// writes, and its one reader.
// The host writes it with HostEvents::stats every 2 seconds while a client is
// served; the application reads it with readStatsLine.
namespace DidadivuDiagnostics::HostEvents {

namespace StatsField {
inline constexpr std::string_view fps = "fps";
inline constexpr std::string_view videoBitrateBps = "videoBitrateBps";
inline constexpr std::string_view audioBitrateBps = "audioBitrateBps";
inline constexpr std::string_view datagramsSent = "datagramsSent";
inline constexpr std::string_view datagramsOutstanding = "datagramsOutstanding";
inline constexpr std::string_view droppedFrames = "droppedFrames";
inline constexpr std::string_view controlMessages = "controlMessages";
inline constexpr std::string_view inputLatencyAvgMs = "inputLatencyAvgMs";
inline constexpr std::string_view inputLatencyP95Ms = "inputLatencyP95Ms";
inline constexpr std::string_view inputLatencyCount = "inputLatencyCount";
inline constexpr std::string_view rttMs = "rttMs";
inline constexpr std::string_view lossPct = "lossPct";
inline constexpr std::string_view jitterMs = "jitterMs";
inline constexpr std::string_view clientDroppedFrames = "clientDroppedFrames";
inline constexpr std::string_view clientDecodeMs = "clientDecodeMs";
inline constexpr std::string_view clientRenderMs = "clientRenderMs";
inline constexpr std::string_view clientRenderedFps = "clientRenderedFps";
inline constexpr std::string_view clientReceivedFps = "clientReceivedFps";
inline constexpr std::string_view hostCpuPercent = "hostCpuPercent";
inline constexpr std::string_view hostMemMB = "hostMemMB";
inline constexpr std::string_view quality = "quality";
}  // namespace StatsField

// The members of the video configuration in force: the statistics line's
// "quality" object and the members of "didadivu_video_config_changed".
namespace VideoQualityField {
inline constexpr std::string_view codec = "codec";
inline constexpr std::string_view width = "width";
inline constexpr std::string_view height = "height";
inline constexpr std::string_view fps = "fps";
inline constexpr std::string_view bitrateBps = "bitrateBps";
}  // namespace VideoQualityField

// The video configuration as a line reports it; a member the line does not
// carry (or carries as something else than its kind) is none.
struct VideoQualityReading {
    std::optional<std::string> codec;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<double> fps;
    std::optional<std::int64_t> bitrateBps;

    bool operator==(const VideoQualityReading&) const = default;
};

// Every figure of one statistics line as the host writes it (HostEvents::stats):
// decimals with two places, a client figure the client has not reported yet
// as null.
struct StatsFields {
    double fps = 0;
    std::int64_t videoBitrateBps = 0;
    std::int64_t audioBitrateBps = 0;
    std::int64_t datagramsSent = 0;
    std::int64_t datagramsOutstanding = 0;
    std::int64_t droppedFrames = 0;
    std::int64_t controlMessages = 0;
    double inputLatencyAvgMs = 0;
    double inputLatencyP95Ms = 0;
    std::int64_t inputLatencyCount = 0;
    double rttMs = 0;
    double lossPct = 0;
    std::optional<std::int64_t> jitterMs;
    std::optional<std::int64_t> clientDroppedFrames;
    std::optional<std::int64_t> clientDecodeMs;
    std::optional<std::int64_t> clientRenderMs;
    std::optional<double> clientRenderedFps;
    std::optional<double> clientReceivedFps;
    double hostCpuPercent = 0;
    double hostMemMB = 0;
    std::string qualityCodec;  // "h264" or "hevc"
    std::int64_t qualityWidth = 0;
    std::int64_t qualityHeight = 0;
    std::int64_t qualityFps = 0;
    std::int64_t qualityBitrateBps = 0;
};

// Every figure of one statistics line as read: none when the line does not
// carry it as a number. The reading rules (the application's since its
// first version): a number is read as it is written (a fraction read as an
// integer is cut toward zero), a boolean is 1 or 0, a text that is exactly a
// decimal number (an integer for integer figures) is that number, anything
// else (null, an object, other text) is none.
struct StatsReading {
    std::optional<double> fps;
    std::optional<std::int64_t> videoBitrateBps;
    std::optional<std::int64_t> audioBitrateBps;
    std::optional<std::int64_t> datagramsSent;
    std::optional<std::int64_t> datagramsOutstanding;
    std::optional<std::int64_t> droppedFrames;
    std::optional<std::int64_t> controlMessages;
    std::optional<double> inputLatencyAvgMs;
    std::optional<double> inputLatencyP95Ms;
    std::optional<std::int64_t> inputLatencyCount;
    std::optional<double> rttMs;
    std::optional<double> lossPct;
    // The client's own figures (null in the line until it reported them).
    std::optional<double> jitterMs;
    std::optional<std::int64_t> clientDroppedFrames;
    std::optional<double> clientDecodeMs;
    std::optional<double> clientRenderMs;
    std::optional<double> clientRenderedFps;
    std::optional<double> clientReceivedFps;
    std::optional<double> hostCpuPercent;
    std::optional<double> hostMemMB;
    // Only when "quality" is an object.
    std::optional<VideoQualityReading> quality;

    bool operator==(const StatsReading&) const = default;
};

// The figures of a line that is a JSON object (whatever its "event"); none
// for any other line.
std::optional<StatsReading> readStatsLine(std::string_view line);
// The video configuration members of a line that is a JSON object; none for
// any other line.
std::optional<VideoQualityReading> readVideoQualityLine(std::string_view line);

}  // namespace DidadivuDiagnostics::HostEvents
