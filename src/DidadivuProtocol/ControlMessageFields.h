/*
 * Holds the data of a control message, with one macro list as the source for its optional members.
 * The list is expanded below to declare them and again in ControlMessage to give each a read
 * accessor, so a new row reaches both. The struct checks nothing itself: a caller fills it, and
 * the ControlMessage constructor takes it over and validates it. For sending, the codec passes the
 * message's fields to the JSON writer; for receiving, it builds the message from what the JSON
 * reader returns. A rule for a new field has to be added to the validation by hand.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DidadivuProtocol/Constants.h"
#include "DidadivuProtocol/ControlMessageType.h"
#include "DidadivuProtocol/ErrorCode.h"
#include "DidadivuProtocol/FileEntry.h"
#include "DidadivuProtocol/FileOperation.h"
#include "DidadivuProtocol/InputEventType.h"
#include "DidadivuProtocol/MonitorInfo.h"
#include "Support/Uuid.h"

// The optional fields of a control message, in declaration order, as
// X(field, "json_key", C++ type). `type` and `protocolVersion` come before
// them and are always present. Members, accessors, equality and the JSON
// key tables are all generated from this one list.
#define DIDADIVU_CONTROL_MESSAGE_OPTIONAL_FIELDS(X)                            \
    X(sessionID, "session_id", ::Support::Uuid)                                \
    X(timestampUs, "timestamp_us", std::uint64_t)                              \
    X(clientName, "client_name", std::string)                                  \
    X(supportsDatagram, "supports_datagram", bool)                             \
    X(requestedVideoStreamID, "requested_video_stream_id", std::uint16_t)      \
    X(videoStreamID, "video_stream_id", std::uint16_t)                         \
    X(defaultWidth, "default_width", std::uint16_t)                            \
    X(defaultHeight, "default_height", std::uint16_t)                          \
    X(defaultFPS, "default_fps", std::uint16_t)                                \
    X(targetBitrateBps, "target_bitrate_bps", std::uint32_t)                   \
    X(sampleRate, "sample_rate", std::uint32_t)                                \
    X(channelCount, "channels", std::uint16_t)                                 \
    X(audioEnabled, "audio_enabled", bool)                                     \
    X(privacyEnabled, "privacy_enabled", bool)                                 \
    X(lockScreen, "lock_screen", bool)                                         \
    X(sleepDisplay, "sleep_display", bool)                                     \
    X(streamID, "stream_id", std::uint16_t)                                    \
    X(reason, "reason", std::string)                                           \
    X(lastCompleteFrameID, "last_complete_frame_id", std::uint64_t)            \
    X(completeQueueDepth, "complete_queue_depth", std::uint16_t)               \
    X(inflightFrameCount, "inflight_frame_count", std::uint16_t)               \
    X(droppedIncompleteCount, "dropped_incomplete_count", std::uint64_t)       \
    X(renderedFrameCount, "rendered_frame_count", std::uint64_t)               \
    X(decoderReady, "decoder_ready", bool)                                     \
    X(rttMs, "rtt_ms", std::uint32_t)                                          \
    X(jitterMs, "jitter_ms", std::uint32_t)                                    \
    X(packetLossPercent, "packet_loss_percent", double)                        \
    X(decodeTimeMs, "decode_time_ms", double)                                  \
    X(renderTimeMs, "render_time_ms", double)                                  \
    X(decodeLatencyMs, "decode_latency_ms", std::uint64_t)                     \
    X(renderLatencyMs, "render_latency_ms", std::uint64_t)                     \
    X(renderedFps, "rendered_fps", double)                                     \
    X(receivedFps, "received_fps", double)                                     \
    X(code, "code", ::DidadivuProtocol::ErrorCode)                             \
    X(message, "message", std::string)                                         \
    X(fatal, "fatal", bool)                                                    \
    X(frameID, "frame_id", std::uint64_t)                                      \
    X(sequence, "sequence", std::uint64_t)                                     \
    X(eventType, "event_type", ::DidadivuProtocol::InputEventType)             \
    X(x, "x", double)                                                          \
    X(y, "y", double)                                                          \
    X(button, "button", std::int64_t)                                          \
    X(clickCount, "click_count", std::int64_t)                                 \
    X(keyCode, "key_code", std::int64_t)                                       \
    X(modifierFlags, "modifier_flags", std::int64_t)                           \
    X(scrollDeltaX, "scroll_delta_x", double)                                  \
    X(scrollDeltaY, "scroll_delta_y", double)                                  \
    X(text, "text", std::string)                                               \
    X(deviceName, "device_name", std::string)                                  \
    X(deviceID, "device_id", ::Support::Uuid)                                  \
    X(publicKeyFingerprint, "public_key_fingerprint", std::string)             \
    X(accepted, "accepted", bool)                                              \
    X(textFocused, "text_focused", bool)                                       \
    X(codec, "codec", std::string)                                             \
    X(requestID, "request_id", ::Support::Uuid)                                \
    X(clipboardText, "clipboard_text", std::string)                            \
    X(clipboardByteCount, "clipboard_byte_count", std::uint32_t)               \
    X(errorMessage, "error_message", std::string)                              \
    X(monitorID, "monitor_id", std::string)                                    \
    X(monitorName, "monitor_name", std::string)                                \
    X(monitorWidth, "monitor_width", std::uint32_t)                            \
    X(monitorHeight, "monitor_height", std::uint32_t)                          \
    X(monitorX, "monitor_x", std::int32_t)                                     \
    X(monitorY, "monitor_y", std::int32_t)                                     \
    X(monitorScale, "monitor_scale", double)                                   \
    X(monitorPrimary, "monitor_primary", bool)                                 \
    X(monitorSelected, "monitor_selected", bool)                               \
    X(monitors, "monitors", std::vector<::DidadivuProtocol::MonitorInfo>)      \
    X(directoryPath, "directory_path", std::string)                            \
    X(fileEntries, "file_entries", std::vector<::DidadivuProtocol::FileEntry>) \
    X(filePath, "file_path", std::string)                                      \
    X(fileName, "file_name", std::string)                                      \
    X(totalBytes, "total_bytes", std::uint64_t)                                \
    X(bytesTransferred, "bytes_transferred", std::uint64_t)                    \
    X(direction, "direction", std::string)                                     \
    X(transferStatus, "transfer_status", std::string)                          \
    X(transferCode, "transfer_code", std::string)                              \
    X(fileOperation, "file_operation", ::DidadivuProtocol::FileOperation)      \
    X(sourcePaths, "source_paths", std::vector<std::string>)                   \
    X(destinationPath, "destination_path", std::string)                        \
    X(newName, "new_name", std::string)                                        \
    X(resultPaths, "result_paths", std::vector<std::string>)

namespace DidadivuProtocol {

// The values a control message is built from. Callers fill it with
// designated initializers, e.g.
//   ControlMessage({.type = ControlMessageType::ping, .sessionID = id, .sequence = 7})
// and the message constructor validates it.
struct ControlMessageFields {
    // A set of fields built without a type is a hello, and hello asks for no optional field, so it
    // passes validation. Leaving out .type by mistake therefore raises no error: fields meant for
    // a ping become a hello that carries a sequence. Since type is declared first, it must also
    // come first among the designated initializers.
    ControlMessageType type = ControlMessageType::hello;
    // Callers can leave this out and get version 2. Any other value can be stored here, but
    // turning the fields into a ControlMessage then throws protocolVersionMismatch. The constant
    // needs its full name because this member hides it: a bare protocolVersion on the right would
    // refer to the member being initialized.
    std::uint16_t protocolVersion = ::DidadivuProtocol::protocolVersion;
// Uses the first and third parts of a row and drops the JSON key: the row for sequence becomes
// std::optional<std::uint64_t> sequence, empty at first. Being empty differs from holding 0, false
// or an empty string, and the rules depend on it: clipboardText may be an empty text, but it may
// not be absent. A type with a comma outside parentheses, such as a map, would be split into two
// macro arguments, so it needs an alias.
#define DIDADIVU_DECLARE_FIELD(field, key, T) std::optional<T> field = std::nullopt;
    // Declares the members in the order of the rows. Designated initializers must follow that
    // order, so moving a row can stop callers from compiling. A field name also becomes a member
    // function of ControlMessage, so it must not clash with names used there, such as fields, make
    // or validate. Inside the list, each row but the last needs its trailing backslash, and a //
    // comment would swallow the rows after it, because lines are joined before comments are
    // removed.
    DIDADIVU_CONTROL_MESSAGE_OPTIONAL_FIELDS(DIDADIVU_DECLARE_FIELD)
#undef DIDADIVU_DECLARE_FIELD

    friend bool operator==(const ControlMessageFields&, const ControlMessageFields&) = default;
};

}  // namespace DidadivuProtocol
