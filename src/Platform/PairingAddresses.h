#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/NetworkInterfaceList.h"

namespace Platform {

class ToolRunner;

// Which of the machine's addresses a pairing QR code offers a client: the
// preferred LAN address and the address on the Tailscale overlay network
// (100.64.0.0/10). The host's terminal code and the application's share them.
namespace PairingAddresses {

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

// The standard output of "/sbin/ifconfig" run through `runner`, waiting at
// most `timeout`; none when it cannot be run, does not end in time or does
// not print UTF-8.
std::optional<std::string> ifconfigOutput(ToolRunner& runner, std::chrono::milliseconds timeout);

}  // namespace PairingAddresses
}  // namespace Platform
