/*
 * Builds the outcome of a capture run and carries it to JSON text and back. Named factories pair
 * each outcome word with its counts and error text, jsonText writes them, and fromJson accepts the
 * same shape or returns none. Only permissionDenied and failed set an error.
 */
#include "capture-smoke/CaptureSmokeResult.h"

#include <nlohmann/json.hpp>

#include "Support/Utf8.h"

namespace CaptureSmoke {

CaptureSmokeResult CaptureSmokeResult::captured(std::int64_t frames, std::int64_t datagrams, std::int64_t bytes) {
    // Values go in by member order, not parameter order: captured(90, 400, 50000) stores 400
    // datagrams, 50000 bytes and 90 frames. Swapped counts would still compile.
    return {datagrams, bytes, std::nullopt, frames, "captured"};
}
CaptureSmokeResult CaptureSmokeResult::noFrames() { return {0, 0, std::nullopt, 0, "no_frames"}; }
CaptureSmokeResult CaptureSmokeResult::permissionDenied() {
    return {0, 0, std::string("SCREEN_RECORDING_PERMISSION_DENIED"), 0, "permission_denied"};
}
CaptureSmokeResult CaptureSmokeResult::failed(std::string description) {
    return {0, 0, std::move(description), 0, "failed"};
}
CaptureSmokeResult CaptureSmokeResult::timedOut() { return {0, 0, std::nullopt, 0, "timed_out"}; }

std::string CaptureSmokeResult::jsonText() const {
    // The default json object keeps its keys sorted, so insertion order does not affect the text.
    nlohmann::json object = nlohmann::json::object();
    object["datagram_count"] = datagramCount;
    object["encoded_bytes"] = encodedBytes;
    // Error texts come from libraries; keep the JSON valid whatever they hold.
    if (errorCode) object["error_code"] = Support::repairUtf8(*errorCode);
    object["frame_count"] = frameCount;
    object["result"] = Support::repairUtf8(result);
    return object.dump();
}

std::optional<CaptureSmokeResult> CaptureSmokeResult::fromJson(std::string_view text) {
    // With exceptions turned off, malformed text yields a discarded value instead of throwing.
    const auto object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = object.find(key);
        // A number such as 3.0 is a float to the parser and is refused.
        if (it == object.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    const auto datagrams = integer("datagram_count");
    const auto bytes = integer("encoded_bytes");
    const auto frames = integer("frame_count");
    const auto result = object.find("result");
    if (!datagrams || !bytes || !frames || result == object.end() || !result->is_string()) return std::nullopt;
    CaptureSmokeResult decoded{*datagrams, *bytes, std::nullopt, *frames, result->get<std::string>()};
    // A null error code counts as absent; any other non-string rejects the whole object.
    if (auto code = object.find("error_code"); code != object.end() && !code->is_null()) {
        if (!code->is_string()) return std::nullopt;
        decoded.errorCode = code->get<std::string>();
    }
    return decoded;
}

}  // namespace CaptureSmoke
