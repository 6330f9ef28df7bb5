#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The commands the application writes to the host's standard input, one JSON
// object per line, chosen by its "command" member (names compared exactly).
// Both programs use this one definition: the application builds each line
// with `line`, the host reads it with `parse`. Together with the catalogue of
// event lines (HostEvents) it is the whole contract between the two.
namespace DidadivuDiagnostics::HostCommands {

namespace Name {
inline constexpr std::string_view setVirtualDisplays = "setVirtualDisplays";
inline constexpr std::string_view setVideoConfig = "setVideoConfig";
inline constexpr std::string_view setVerbose = "setVerbose";
inline constexpr std::string_view pairingRespond = "pairingRespond";
inline constexpr std::string_view reloadCertificate = "reloadCertificate";
inline constexpr std::string_view disconnectClient = "disconnectClient";
}  // namespace Name

inline constexpr std::int64_t maxVirtualDisplays = 4;
inline constexpr std::string_view defaultDisconnectReason = "host_requested";

struct SetVirtualDisplays {
    std::int64_t count = 0;  // clamped to 0...4
    friend bool operator==(const SetVirtualDisplays&, const SetVirtualDisplays&) = default;
};
struct SetVideoConfig {
    std::string codec;  // as written; validated by the session
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::int64_t bitrateBps = 0;
    friend bool operator==(const SetVideoConfig&, const SetVideoConfig&) = default;
};
struct SetVerbose {
    bool enabled = false;
    friend bool operator==(const SetVerbose&, const SetVerbose&) = default;
};
struct PairingRespond {
    std::string requestId;
    bool approve = false;
    friend bool operator==(const PairingRespond&, const PairingRespond&) = default;
};
struct ReloadCertificate {
    friend bool operator==(const ReloadCertificate&, const ReloadCertificate&) = default;
};
struct DisconnectClient {
    std::string reason{defaultDisconnectReason};
    friend bool operator==(const DisconnectClient&, const DisconnectClient&) = default;
};

using Command =
    std::variant<SetVirtualDisplays, SetVideoConfig, SetVerbose, PairingRespond, ReloadCertificate, DisconnectClient>;

// One line without its line feed. Gives nothing for a line that is to be
// dropped silently: not UTF-8, empty after trimming white space (Unicode
// white space included), not a JSON object, no "command" text, an unknown
// command, or a required member missing or of the wrong JSON type. Integers
// are JSON numbers without a fraction part that fit a signed 64-bit integer.
std::optional<Command> parse(std::string_view line);

// The line for `command`, without its line feed: a JSON object with "command"
// and the command's members (keys sorted). parse(line(c)) gives c back for
// every command whose values are in range.
std::string line(const Command& command);

// `text` without white space and line ends at either end (valid UTF-8 expected).
std::string_view trimmed(std::string_view text);

}  // namespace DidadivuDiagnostics::HostCommands
