/*
 * Defines the kinds of control message and, in a parallel array, the text that stands for each
 * kind on the wire. Enum and array are tied together by position alone, so a new kind needs a name
 * at the same place in the array and a larger array size.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "DidadivuProtocol/WireEnum.h"

namespace DidadivuProtocol {

// The kind of a control message.
enum class ControlMessageType : std::uint8_t {
    // The values count up from 0 without gaps, and each serves as the index of its name. hostWake
    // is 22, and names[22] is "HOST_WAKE".
    hello,
    pairingRequest,
    pairingResponse,
    pairingReject,
    videoConfig,
    audioConfig,
    startVideo,
    stopVideo,
    requestKeyframe,
    telemetryReport,
    ping,
    pong,
    inputEvent,
    textFocusChanged,
    clipboardGet,
    clipboardSet,
    clipboardValue,
    clipboardError,
    monitorList,
    monitorSelect,
    monitorSelected,
    monitorError,
    hostWake,
    error,
    disconnect,
    fileListRequest,
    fileListResponse,
    fileListError,
    fileDownloadRequest,
    fileDownloadBegin,
    fileUploadRequest,
    fileUploadBegin,
    fileTransferComplete,
    fileTransferError,
    fileOperationRequest,
    fileOperationResult,
};

template <>
struct WireNames<ControlMessageType> {
    static constexpr bool listsAllCases = true;
    // The size must match the number of enumerators. Too many names for the size fail to compile,
    // but with too few the remaining elements are silently empty strings; two names swapped also
    // compile.
    static constexpr std::array<std::string_view, 36> names{
        "HELLO",
        "PAIRING_REQUEST",
        "PAIRING_RESPONSE",
        "PAIRING_REJECT",
        "VIDEO_CONFIG",
        "AUDIO_CONFIG",
        "START_VIDEO",
        "STOP_VIDEO",
        "REQUEST_KEYFRAME",
        "TELEMETRY_REPORT",
        "PING",
        "PONG",
        "INPUT_EVENT",
        "TEXT_FOCUS_CHANGED",
        "CLIPBOARD_GET",
        "CLIPBOARD_SET",
        "CLIPBOARD_VALUE",
        "CLIPBOARD_ERROR",
        "MONITOR_LIST",
        "MONITOR_SELECT",
        "MONITOR_SELECTED",
        "MONITOR_ERROR",
        "HOST_WAKE",
        "ERROR",
        "DISCONNECT",
        "FILE_LIST_REQUEST",
        "FILE_LIST_RESPONSE",
        "FILE_LIST_ERROR",
        "FILE_DOWNLOAD_REQUEST",
        "FILE_DOWNLOAD_BEGIN",
        "FILE_UPLOAD_REQUEST",
        "FILE_UPLOAD_BEGIN",
        "FILE_TRANSFER_COMPLETE",
        "FILE_TRANSFER_ERROR",
        "FILE_OPERATION_REQUEST",
        "FILE_OPERATION_RESULT",
    };
};

}  // namespace DidadivuProtocol
