#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DidadivuDiagnostics/EventLine.h"
#include "DidadivuDiagnostics/HostEventFields.h"
#include "DidadivuDiagnostics/StatsLine.h"

// The catalogue of every event line the host process writes: each event's
// name, member order, printer and verbosity are defined here and nowhere else
// (the member keys the application reads are in HostEventFields.h, those of
// the statistics line with the figures it writes and its reader in
// StatsLine.h).
// Values of "strings" lines are passed as text (decimals already formatted
// with std::to_string or Support::formatFixed); flags are passed as bool.
// Every value that comes from a client (device names, reasons, paths, texts
// it echoes) is bounded here with Support::boundedClientText.
namespace DidadivuDiagnostics::HostEvents {

namespace Name {
inline constexpr std::string_view hostError = "didadivu_host_error";
inline constexpr std::string_view hostHelp = "didadivu_host_help";
inline constexpr std::string_view hostStarted = "didadivu_host_started";
inline constexpr std::string_view listenerStarted = "didadivu_real_msquic_listener_started";
inline constexpr std::string_view listenerStopped = "didadivu_real_msquic_listener_stopped";
inline constexpr std::string_view pollError = "didadivu_real_msquic_poll_error";
inline constexpr std::string_view controlReceived = "didadivu_real_msquic_control_received";
inline constexpr std::string_view bonjourRegistered = "didadivu_bonjour_registered";
inline constexpr std::string_view bonjourUnavailable = "didadivu_bonjour_unavailable";
inline constexpr std::string_view displayServerLost = "didadivu_display_server_lost";
inline constexpr std::string_view privacyModeUnavailable = "didadivu_privacy_mode_unavailable";
inline constexpr std::string_view stdinClosed = "didadivu_stdin_closed";
inline constexpr std::string_view verboseChanged = "didadivu_verbose_changed";
inline constexpr std::string_view certificateReloaded = "didadivu_certificate_reloaded";
inline constexpr std::string_view certificateReloadFailed = "didadivu_certificate_reload_failed";
inline constexpr std::string_view pairingRequest = "didadivu_pairing_request";
inline constexpr std::string_view pairingResult = "didadivu_pairing_result";
inline constexpr std::string_view pairingResponseIgnored = "didadivu_pairing_response_ignored";
inline constexpr std::string_view pairingAccepted = "didadivu_real_msquic_pairing_accepted";
inline constexpr std::string_view pairingResponseSendFailed = "didadivu_real_msquic_pairing_response_send_failed";
inline constexpr std::string_view pairingRejectSendFailed = "didadivu_real_msquic_pairing_reject_send_failed";
inline constexpr std::string_view pairingRequestsRefused = "didadivu_pairing_requests_refused";
inline constexpr std::string_view connectionAccepted = "didadivu_real_msquic_connection_accepted";
inline constexpr std::string_view connectionRefused = "didadivu_real_msquic_connection_refused";
inline constexpr std::string_view quicShutdown = "didadivu_quic_shutdown";
inline constexpr std::string_view fileUploadAborted = "didadivu_file_upload_aborted";
inline constexpr std::string_view clientDisconnected = "didadivu_client_disconnected";
inline constexpr std::string_view screenLocked = "didadivu_screen_locked";
inline constexpr std::string_view screenLockFailed = "didadivu_screen_lock_failed";
inline constexpr std::string_view displaySlept = "didadivu_display_slept";
inline constexpr std::string_view displaySleepFailed = "didadivu_display_sleep_failed";
inline constexpr std::string_view stats = "didadivu_stats";
inline constexpr std::string_view sessionClientDisconnected = "didadivu_real_msquic_client_disconnected";
inline constexpr std::string_view pongSent = "didadivu_real_msquic_pong_sent";
inline constexpr std::string_view pongSendFailed = "didadivu_real_msquic_pong_send_failed";
inline constexpr std::string_view keyframeRequested = "didadivu_real_msquic_keyframe_requested";
inline constexpr std::string_view videoConfigSent = "didadivu_real_msquic_video_config_sent";
inline constexpr std::string_view videoConfigSendFailed = "didadivu_real_msquic_video_config_send_failed";
inline constexpr std::string_view audioConfigSent = "didadivu_real_msquic_audio_config_sent";
inline constexpr std::string_view audioConfigSendFailed = "didadivu_real_msquic_audio_config_send_failed";
inline constexpr std::string_view videoStreamAlreadyRunning = "didadivu_real_msquic_video_stream_already_running";
inline constexpr std::string_view videoStreamStarted = "didadivu_real_msquic_video_stream_started";
inline constexpr std::string_view videoStreamStartFailed = "didadivu_real_msquic_video_stream_start_failed";
inline constexpr std::string_view frameDropped = "didadivu_real_msquic_frame_dropped";
inline constexpr std::string_view videoFrameSent = "didadivu_real_msquic_video_frame_sent";
inline constexpr std::string_view videoFrameSendFailed = "didadivu_real_msquic_video_frame_send_failed";
inline constexpr std::string_view audioStreamStarted = "didadivu_real_msquic_audio_stream_started";
inline constexpr std::string_view audioStreamUnavailable = "didadivu_real_msquic_audio_stream_unavailable";
inline constexpr std::string_view audioSamplesDropped = "didadivu_real_msquic_audio_samples_dropped";
inline constexpr std::string_view audioDatagramSent = "didadivu_real_msquic_audio_datagram_sent";
inline constexpr std::string_view audioDatagramSendFailed = "didadivu_real_msquic_audio_datagram_send_failed";
inline constexpr std::string_view videoConfigApplied = "didadivu_real_msquic_video_config_applied";
inline constexpr std::string_view qualityChanged = "didadivu_real_msquic_quality_changed";
inline constexpr std::string_view bitrateRetargeted = "didadivu_real_msquic_bitrate_retargeted";
inline constexpr std::string_view bitrateRetargetFailed = "didadivu_real_msquic_bitrate_retarget_failed";
inline constexpr std::string_view videoConfigChanged = "didadivu_video_config_changed";
inline constexpr std::string_view videoConfigChangeFailed = "didadivu_video_config_change_failed";
inline constexpr std::string_view hostWakeSucceeded = "didadivu_real_msquic_host_wake_succeeded";
inline constexpr std::string_view hostWakeFailed = "didadivu_real_msquic_host_wake_failed";
inline constexpr std::string_view clipboardSet = "didadivu_real_msquic_clipboard_set";
inline constexpr std::string_view clipboardValueSent = "didadivu_real_msquic_clipboard_value_sent";
inline constexpr std::string_view clipboardValueSendFailed = "didadivu_real_msquic_clipboard_value_send_failed";
inline constexpr std::string_view clipboardTruncated = "didadivu_real_msquic_clipboard_truncated";
inline constexpr std::string_view fileListFailed = "didadivu_file_list_failed";
inline constexpr std::string_view fileListSendFailed = "didadivu_file_list_send_failed";
inline constexpr std::string_view fileDownloadStarted = "didadivu_file_download_started";
inline constexpr std::string_view fileDownloadBeginFailed = "didadivu_file_download_begin_failed";
inline constexpr std::string_view fileDownloadCompleted = "didadivu_file_download_completed";
inline constexpr std::string_view fileTransferError = "didadivu_file_transfer_error";
inline constexpr std::string_view fileUploadStarted = "didadivu_file_upload_started";
inline constexpr std::string_view fileUploadCompleted = "didadivu_file_upload_completed";
inline constexpr std::string_view fileOperationCompleted = "didadivu_file_operation_completed";
inline constexpr std::string_view fileOperationFailed = "didadivu_file_operation_failed";
inline constexpr std::string_view monitorListSendFailed = "didadivu_real_msquic_monitor_list_send_failed";
inline constexpr std::string_view captureRetargeted = "didadivu_real_msquic_capture_retargeted";
inline constexpr std::string_view audioPreferenceChanged = "didadivu_real_msquic_audio_preference_changed";
inline constexpr std::string_view privacyModeRequested = "didadivu_privacy_mode_requested";
inline constexpr std::string_view virtualDisplaysChanged = "didadivu_virtual_displays_changed";
inline constexpr std::string_view virtualDisplaysFailed = "didadivu_virtual_displays_failed";
inline constexpr std::string_view virtualDisplaysRemoved = "didadivu_virtual_displays_removed";
inline constexpr std::string_view accessibilityPermissionMissing = "didadivu_accessibility_permission_missing";
inline constexpr std::string_view inputInjectionBlocked = "didadivu_input_injection_blocked";
inline constexpr std::string_view inputLatency = "input_latency";
inline constexpr std::string_view inputLatencyUnavailable = "input_latency_unavailable";
inline constexpr std::string_view repeatedLinesSuppressed = "didadivu_repeated_lines_suppressed";
}  // namespace Name

// Lines one connection can make the host print once per message it sends
// (refusals, failures to answer it, its bad input): after the first few of a
// kind they are counted per connection and summarised by
// "didadivu_repeated_lines_suppressed" (DidadivuDiagnostics::ConnectionLineSummary).
// Lines the application acts on are not among them.
inline constexpr std::string_view repeatedPerConnection[] = {
    Name::pollError,
    Name::pairingResult,
    Name::pairingResponseSendFailed,
    Name::pairingRejectSendFailed,
    Name::pongSendFailed,
    Name::videoConfigSendFailed,
    Name::audioConfigSendFailed,
    Name::videoStreamStartFailed,
    Name::audioStreamUnavailable,
    Name::hostWakeFailed,
    Name::clipboardSet,
    Name::clipboardValueSent,
    Name::clipboardValueSendFailed,
    Name::clipboardTruncated,
    Name::fileListFailed,
    Name::fileListSendFailed,
    Name::fileDownloadBeginFailed,
    Name::fileTransferError,
    Name::fileOperationFailed,
    Name::monitorListSendFailed,
    // Media lines that come once per frame or buffer while a client does not
    // read, or cannot take datagrams.
    Name::frameDropped,
    Name::videoFrameSendFailed,
    Name::audioSamplesDropped,
    Name::audioDatagramSendFailed,
};

// Lines any client can make the host print once per connection it opens:
// after the first few of a kind from one IP address they are counted per
// address and summarised by "didadivu_repeated_lines_suppressed" with the
// address (DidadivuDiagnostics::ConnectionLineSummary, AddressLineSummary).
// The served connection's accepted and closing lines still reach the
// application: a left-out accepted line prints late once the connection
// turns out to be served, and a closing line prints whenever the last
// printed lines leave the application believing a client is connected.
inline constexpr std::string_view summarisedPerAddress[] = {
    Name::connectionAccepted,
    Name::connectionRefused,
    Name::quicShutdown,
};

// Fixed texts of the catalogue.
inline constexpr std::string_view warningLevel = "warning";
inline constexpr std::string_view noPendingPairingRequestMessage = "no pending pairing request for this requestId";
inline constexpr std::string_view pairingConnectionReplacedMessage =
    "the connection of this pairing request was replaced by a newer connection; the answer reached nobody";
inline constexpr std::string_view pairingConnectionClosedMessage =
    "the connection of this pairing request closed before the answer; the answer reached nobody";
inline constexpr std::string_view pairingRequestsRefusedMessage =
    "pairing requests of devices without a trusted certificate were refused without asking: too many requests "
    "went unanswered";
inline constexpr std::string_view invalidVideoConfigMessage = "invalid setVideoConfig fields";
inline constexpr std::string_view accessibilityPermissionMissingMessage =
    "Input control is not available: the X server named by DISPLAY has no XTEST extension or cannot be reached. "
    "Run DidadivuHost inside the desktop's X11 session with XTEST enabled.";

using Text = std::string_view;

// ---- the host program's frame ----
EventLine hostError(Text message);
// The help line: {"event":"didadivu_host_help","supported_flags":[...]}.
EventLine hostHelp(const std::vector<std::string>& supportedFlags);
struct HostStartedFields {
    std::string listenPort;
    bool listen = false;
    std::string duration;
    std::string expectedPin;                 // empty when absent
    std::optional<std::string> fingerprint;  // only with --fingerprint-out
};
EventLine hostStarted(const HostStartedFields& fields);
EventLine listenerStarted(Text listenPort, Text duration, Text fingerprint);
EventLine listenerStopped(Text listenPort, Text exitReason, Text controlReceived, Text datagramsReceived,
                          Text datagramsSent);
EventLine pollError(Text message);
struct ControlReceivedFields {
    std::string count, type, sessionId, clientName, supportsDatagram, requestedVideoStreamId, videoStreamId, reason,
        eventType, x, y, button, clickCount, textLength;
};
EventLine controlReceived(const ControlReceivedFields& fields);  // verbose
EventLine bonjourRegistered(Text serviceName, Text serviceType, Text listenPort);
EventLine bonjourUnavailable(Text message);
// The X server went away: streaming and input stop, the host goes on.
EventLine displayServerLost(Text display);
EventLine privacyModeUnavailable(Text requested, Text message);
EventLine stdinClosed();
EventLine verboseChanged(bool enabled);
EventLine certificateReloaded(Text fingerprint);
EventLine certificateReloadFailed(Text message);
// "fingerprintVerified": the fingerprint is that of the certificate the
// client presented in TLS (false: it is only the client's claim);
// "remoteAddress": the asking connection's address ("192.0.2.5:50123",
// "[2001:db8::1]:50123"; empty when unknown).
EventLine pairingRequest(Text requestId, Text deviceName, Text fingerprint, bool fingerprintVerified,
                         Text remoteAddress);
// "requestId" names the request the user was asked about (absent when nobody
// was asked); "fingerprint" is that of the certificate the client presented.
EventLine pairingResult(Text deviceName, bool approved, Text reason, std::optional<Text> requestId = std::nullopt,
                        std::optional<Text> fingerprint = std::nullopt);
EventLine pairingResponseIgnored(Text requestId, Text message = noPendingPairingRequestMessage);
EventLine pairingAccepted(Text deviceName);
EventLine pairingResponseSendFailed(Text message);
EventLine pairingRejectSendFailed(Text message);
// A spell in which `unanswered` requests put before the user had ended
// without the user's answer within `windowSeconds` is over: "refused"
// requests were refused in it without asking (warning).
EventLine pairingRequestsRefused(std::int64_t refused, std::int64_t unanswered, std::int64_t windowSeconds);
EventLine connectionAccepted(Text listenPort, Text remoteAddress);
// A client that completed its handshake was turned away because the host
// serves another device: "reason" is the text the client was closed with,
// "fingerprint" that of the certificate it presented (absent: none).
EventLine connectionRefused(Text listenPort, Text remoteAddress, Text reason,
                            std::optional<Text> fingerprint = std::nullopt);
EventLine quicShutdown(Text reason);
EventLine fileUploadAborted(Text transferId, Text path);
EventLine clientDisconnected(Text reason);  // host-initiated
EventLine screenLocked(Text status);
EventLine screenLockFailed(Text message);
EventLine displaySlept(bool lockedSeparately);
EventLine displaySleepFailed(Text message);

EventLine stats(const StatsFields& fields);  // the statistics line

// ---- the client session and its handlers ----
EventLine sessionClientDisconnected(Text sessionId, Text reason);
// The client's DISCONNECT (verbatim; absent values as empty texts).
EventLine clientDisconnectedByClient(Text sessionId, Text reason);
EventLine pongSent(Text sessionId, Text sequence);  // verbose
EventLine pongSendFailed(Text message);
EventLine keyframeRequested(Text sessionId);                                               // verbose
EventLine videoConfigSent(Text sessionId, Text width, Text height, Text fps, Text codec);  // verbose
EventLine videoConfigSendFailed(Text message);
EventLine audioConfigSent(Text sessionId, Text codec, Text sampleRate, Text channels);  // verbose
EventLine audioConfigSendFailed(Text message);
EventLine videoStreamAlreadyRunning(Text sessionId);                                          // verbose
EventLine videoStreamStarted(Text sessionId, Text width, Text height, Text fps, Text codec);  // verbose
EventLine videoStreamStartFailed(Text sessionId, Text message, Text errorCode);
EventLine frameDropped(Text pending, Text droppedTotal);
EventLine videoFrameSent(Text count, Text sessionId, Text frameId, Text payloadBytes, Text flags);  // verbose
EventLine videoFrameSendFailed(Text sessionId, Text message);
EventLine audioStreamStarted(Text sessionId, Text sampleRate, Text channels);  // verbose
EventLine audioStreamUnavailable(Text sessionId, Text message);
// Captured audio waited too long for the encoder; the oldest was dropped.
EventLine audioSamplesDropped(Text droppedTotal);
EventLine audioDatagramSent(Text sessionId, Text packetId, Text payloadBytes);  // verbose
EventLine audioDatagramSendFailed(Text message);
EventLine videoConfigApplied(Text width, Text height, Text fps, Text bitrateBps, Text codec);  // verbose
EventLine qualityChanged(Text qualityLevel, Text reason, Text width, Text height, Text fps, Text bitrateBps,
                         Text codec);
EventLine bitrateRetargeted(Text sessionId, Text bitrateBps);  // verbose
EventLine bitrateRetargetFailed(Text message);
EventLine videoConfigChanged(Text codec, std::int64_t width, std::int64_t height, std::int64_t fps,
                             std::int64_t bitrateBps);
EventLine videoConfigChangeFailed();
EventLine hostWakeSucceeded();  // verbose
EventLine hostWakeFailed(Text message);
EventLine clipboardSet(Text requestId, Text byteCount);
EventLine clipboardValueSent(Text requestId, Text byteCount, Text reason);
EventLine clipboardValueSendFailed(Text requestId, Text message);
EventLine clipboardTruncated(std::optional<std::string> requestId, Text originalByteCount, Text appliedByteCount);
EventLine fileListFailed(Text path, Text message);
EventLine fileListSendFailed(Text path, Text message);
EventLine fileDownloadStarted(Text transferId, Text path, Text totalBytes);
EventLine fileDownloadBeginFailed(Text transferId, Text path, Text message);
EventLine fileDownloadCompleted(Text transferId, Text bytes);
EventLine fileTransferError(Text transferId, Text code, Text message);
EventLine fileUploadStarted(Text transferId, Text path, Text totalBytes);
EventLine fileUploadCompleted(Text transferId, Text path, Text bytes);
EventLine fileOperationCompleted(Text requestId, Text operation, Text count);
EventLine fileOperationFailed(Text requestId, Text operation, Text completed, Text message);
EventLine monitorListSendFailed(Text message);
EventLine captureRetargeted(Text displayId);
EventLine audioPreferenceChanged(bool enabled);
EventLine privacyModeRequested(bool enabled);
EventLine virtualDisplaysChanged(Text count, Text displayIds);
EventLine virtualDisplaysFailed(Text requested, Text message);
EventLine virtualDisplaysRemoved();

// Lines of kind `repeatedEvent` (an event name) of one connection that were
// left out since the previous such line: "count" of them. "connection_ended":
// the connection ended or was replaced (the count is its last).
EventLine repeatedLinesSuppressed(Text repeatedEvent, std::int64_t count, bool connectionEnded);
// Lines of kind `repeatedEvent` caused by connections from the IP address
// `remoteAddress` (without port; "other" for addresses past the bounded
// table) that were left out since the previous such line: "count" of them.
EventLine repeatedLinesSuppressedFrom(Text remoteAddress, Text repeatedEvent, std::int64_t count);

// ---- lines of the transport and input code ----
EventLine accessibilityPermissionMissing(Text message = accessibilityPermissionMissingMessage);
EventLine inputInjectionBlocked(Text operation);
// Gated by the transport's own verbose switch, not the host's: the caller checks it.
EventLine inputLatency(Text latencyMs, Text type, Text sendTime, Text receiveTime);
EventLine inputLatencyUnavailable(Text type, Text sendTime, Text receiveTime);

}  // namespace DidadivuDiagnostics::HostEvents
