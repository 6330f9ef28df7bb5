#pragma once

#include <string_view>

// The member keys of the host's event lines that the application reads, and
// the values it matches: the host's writers (HostEvents, StatsLine) and the
// application's readers use these names, so both sides of a line agree by
// construction.
namespace DidadivuDiagnostics::HostEvents {

namespace Field {
// Every line.
inline constexpr std::string_view event = "event";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view reason = "reason";
inline constexpr std::string_view enabled = "enabled";
// Listener and connections.
inline constexpr std::string_view fingerprint = "fingerprint";
// Device names a connection line may carry, in the order they are read.
inline constexpr std::string_view deviceName = "deviceName";
inline constexpr std::string_view deviceNameSnakeCase = "device_name";
inline constexpr std::string_view clientName = "client_name";
// Pairing.
inline constexpr std::string_view requestId = "requestId";
inline constexpr std::string_view fingerprintVerified = "fingerprintVerified";
inline constexpr std::string_view remoteAddress = "remoteAddress";
inline constexpr std::string_view approved = "approved";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view unanswered = "unanswered";
inline constexpr std::string_view windowSeconds = "window_seconds";
// Virtual displays.
inline constexpr std::string_view displayIds = "display_ids";
}  // namespace Field

// The reasons of "didadivu_pairing_result".
namespace PairingReason {
inline constexpr std::string_view pinMismatch = "pinMismatch";
inline constexpr std::string_view approved = "approved";
inline constexpr std::string_view blocked = "blocked";
inline constexpr std::string_view trusted = "trusted";
inline constexpr std::string_view rejected = "rejected";
inline constexpr std::string_view timeout = "timeout";
inline constexpr std::string_view replaced = "replaced";  // the asking connection was replaced
inline constexpr std::string_view closed = "closed";      // the asking connection closed first
inline constexpr std::string_view cooldown = "cooldown";  // refused without asking
}  // namespace PairingReason

// The reason of "didadivu_quic_shutdown" and "didadivu_client_disconnected"
// for a connection replaced by a newer one (whose session goes on).
inline constexpr std::string_view replacedConnectionReason = "replaced";

}  // namespace DidadivuDiagnostics::HostEvents
