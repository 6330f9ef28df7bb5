#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DidadivuHost/NetworkInterfaceList.h"

namespace DidadivuHost {

// The pairing QR code that listen mode prints on the terminal ("--terminal-qr")
// with the host's addresses, port and certificate fingerprint.
namespace TerminalPairingQR {

inline constexpr int quietZone = 2;
inline constexpr std::string_view unavailableText = "Didadivu terminal QR unavailable";

// Where the code's facts come from; tests pass their own.
struct Sources {
    std::function<std::vector<NetworkInterfaceAddress>()> interfaces = listNetworkInterfaces;
    // Output of "/sbin/ifconfig" (none when it cannot be run).
    std::function<std::optional<std::string>()> ifconfigOutput = runIfconfig;
    // The computer's name for people; empty falls back to the host name.
    std::function<std::string()> computerName;

    static std::optional<std::string> runIfconfig();
};

// Interface names that never carry the LAN address: loopback, tunnels,
// peer-to-peer links, containers and virtual bridges.
bool isSkippedInterface(std::string_view name);
// The first qualifying (up, running, not loopback, not skipped) address of an
// interface whose name begins with "en", else the first qualifying one.
std::optional<std::string> preferredLocalIPv4Address(const std::vector<NetworkInterfaceAddress>& interfaces);
// The first address of an up, running, non-loopback interface (any name) in 100.64.0.0/10.
std::optional<std::string> tailscaleIPv4FromInterfaces(const std::vector<NetworkInterfaceAddress>& interfaces);
// The first white-space separated token of the text in 100.64.0.0/10.
std::optional<std::string> tailscaleIPv4FromText(std::string_view text);
// Four dot-separated decimal numbers (empty pieces dropped), the first 100,
// the second 64...127.
bool isTailscaleIPv4Address(std::string_view text);

// Everything that print() writes: a line feed, the caption "Didadivu Android
// QR <address>:<port>", a line feed, the code, a line feed; or the
// unavailable text and a line feed when the code cannot be made.
std::string text(std::int64_t listenPort, std::string_view fingerprint, const Sources& sources = {});
// Writes text() to `output` (standard error in listen mode) and flushes it.
void print(std::int64_t listenPort, std::string_view fingerprint, std::FILE* output, const Sources& sources = {});

}  // namespace TerminalPairingQR
}  // namespace DidadivuHost
