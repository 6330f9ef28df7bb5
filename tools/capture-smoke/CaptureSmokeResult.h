#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CaptureSmoke {

// What a capture self-test found. Encodes as one compact JSON object with
// sorted keys: "datagram_count", "encoded_bytes", "error_code" (left out when
// none), "frame_count", "result".
struct CaptureSmokeResult {
    std::int64_t datagramCount = 0;
    std::int64_t encodedBytes = 0;
    std::optional<std::string> errorCode;
    std::int64_t frameCount = 0;
    std::string result;

    static CaptureSmokeResult captured(std::int64_t frames, std::int64_t datagrams, std::int64_t bytes);
    static CaptureSmokeResult noFrames();
    static CaptureSmokeResult permissionDenied();
    static CaptureSmokeResult failed(std::string description);
    static CaptureSmokeResult timedOut();

    std::string jsonText() const;
    // None when the text is not such an object (wrong JSON, a missing or
    // mistyped field).
    static std::optional<CaptureSmokeResult> fromJson(std::string_view text);

    friend bool operator==(const CaptureSmokeResult&, const CaptureSmokeResult&) = default;
};

}  // namespace CaptureSmoke
