#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/NetworkInterfaceList.h"
#include "Platform/PairingAddresses.h"

namespace DidadivuHost::Pairing {

// The pairing QR code that listen mode prints on the terminal ("--terminal-qr")
// with the host's addresses, port and certificate fingerprint.
namespace TerminalPairingQR {

inline constexpr int quietZone = 2;
inline constexpr std::string_view unavailableText = "Didadivu terminal QR unavailable";

// Where the code's facts come from; tests pass their own.
struct Sources {
    std::function<std::vector<Platform::NetworkInterfaceAddress>()> interfaces = Platform::listNetworkInterfaces;
    // Output of "/sbin/ifconfig" (none when it cannot be run).
    std::function<std::optional<std::string>()> ifconfigOutput = runIfconfig;
    // The computer's name for people; empty falls back to the host name.
    std::function<std::string()> computerName;

    static std::optional<std::string> runIfconfig();
};

// The address rules shared with the application's pairing code.
using Platform::PairingAddresses::isSkippedInterface;
using Platform::PairingAddresses::isTailscaleIPv4Address;
using Platform::PairingAddresses::preferredLocalIPv4Address;
using Platform::PairingAddresses::tailscaleIPv4FromInterfaces;
using Platform::PairingAddresses::tailscaleIPv4FromText;

// Everything that print() writes: a line feed, the caption "Didadivu Android
// QR <address>:<port>", a line feed, the code, a line feed; or the
// unavailable text and a line feed when the code cannot be made.
std::string text(std::int64_t listenPort, std::string_view fingerprint, const Sources& sources = {});
// Writes text() to `output` (standard error in listen mode) and flushes it.
void print(std::int64_t listenPort, std::string_view fingerprint, std::FILE* output, const Sources& sources = {});

}  // namespace TerminalPairingQR
}  // namespace DidadivuHost::Pairing
