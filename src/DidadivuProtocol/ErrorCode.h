/*
 * Defines the error codes and their wire names, matched by position: the name of a code stands in
 * the array at the code's numeric value. Adding or moving a code means changing both lists alike.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "DidadivuProtocol/WireEnum.h"

namespace DidadivuProtocol {

// The code of an ERROR message and of a dropped-frame record.
enum class ErrorCode : std::uint8_t {
    pinMismatch,
    protocolVersionMismatch,
    incompleteFrameDropped,
    requestKeyframe,
    screenRecordingPermissionDenied,
    msquicUnavailable,
};

template <>
struct WireNames<ErrorCode> {
    static constexpr bool listsAllCases = false;
    static constexpr std::array<std::string_view, 6> names{
        "PIN_MISMATCH",     "PROTOCOL_VERSION_MISMATCH",          "INCOMPLETE_FRAME_DROPPED",
        "REQUEST_KEYFRAME", "SCREEN_RECORDING_PERMISSION_DENIED", "MSQUIC_UNAVAILABLE",
    };
};

}  // namespace DidadivuProtocol
