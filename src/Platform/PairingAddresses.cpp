/*
 * Chooses addresses from an interface list or from free text. One path picks a local IPv4 address
 * by interface name and state; the others look for an address whose first two numbers lie in
 * 100.64 to 100.127. ifconfigOutput() fetches text through a ToolRunner, in a form that
 * tailscaleIPv4FromText() can search.
 */
#include "Platform/PairingAddresses.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "Platform/ToolRunner.h"
#include "Support/Utf8.h"

namespace Platform::PairingAddresses {

namespace {

// Matched as prefixes: "lo" also covers "lo0", while "br-" with its hyphen leaves "br0" eligible.
constexpr std::array<std::string_view, 12> skippedPrefixes{"lo",  "awdl", "llw",    "utun", "p2p", "gif",
                                                           "stf", "anpi", "docker", "veth", "br-", "virbr"};

bool qualifies(const NetworkInterfaceAddress& entry) { return entry.up && entry.running && !entry.loopback; }

// A decimal integer with an optional sign, nothing else.
std::optional<long long> decimal(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Rejects overflow and leftover characters: "64" gives 64, "64x" gives nothing.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool isSkippedInterface(std::string_view name) {
    for (const auto prefix : skippedPrefixes)
        if (name.starts_with(prefix)) return true;
    return false;
}

// The first usable interface whose name starts with "en" wins at once, wherever it stands;
// otherwise the first usable one of another name is taken. With wlan0 listed before enp3s0 the
// result is enp3s0's address.
std::optional<std::string> preferredLocalIPv4Address(const std::vector<NetworkInterfaceAddress>& interfaces) {
    std::optional<std::string> fallback;
    for (const auto& entry : interfaces) {
        if (entry.address.empty() || isSkippedInterface(entry.name) || !qualifies(entry)) continue;
        if (entry.name.starts_with("en")) return entry.address;
        if (!fallback) fallback = entry.address;
    }
    return fallback;
}

// Goes by address and state only; the skipped name prefixes do not apply, so an address on "utun3"
// can be found.
std::optional<std::string> tailscaleIPv4FromInterfaces(const std::vector<NetworkInterfaceAddress>& interfaces) {
    for (const auto& entry : interfaces)
        if (qualifies(entry) && isTailscaleIPv4Address(entry.address)) return entry.address;
    return std::nullopt;
}

std::optional<std::string> tailscaleIPv4FromText(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end])) ++end;
        if (end > at && isTailscaleIPv4Address(text.substr(at, end - at)))
            return std::string(text.substr(at, end - at));
        at = end;
    }
    return std::nullopt;
}

bool isTailscaleIPv4Address(std::string_view text) {
    std::vector<long long> numbers;
    std::size_t at = 0;
    while (at <= text.size()) {
        // Without a further dot the piece runs to the end of the text; at then becomes size + 1,
        // which ends the loop.
        const std::size_t dot = std::min(text.find('.', at), text.size());
        const std::string_view piece = text.substr(at, dot - at);
        if (!piece.empty())
            if (auto value = decimal(piece)) numbers.push_back(*value);
        at = dot + 1;
    }
    return numbers.size() == 4 && numbers[0] == 100 && numbers[1] >= 64 && numbers[1] <= 127;
}

std::optional<std::string> ifconfigOutput(ToolRunner& runner, std::chrono::milliseconds timeout) {
    const auto result = runner.run("/sbin/ifconfig", {}, timeout, /*captureOutput=*/true);
    // Only a negative status is refused; output that came with a positive exit status is still
    // returned.
    if (!result || result->status < 0 || !Support::isValidUtf8(result->output)) return std::nullopt;
    return result->output;
}

}  // namespace Platform::PairingAddresses
