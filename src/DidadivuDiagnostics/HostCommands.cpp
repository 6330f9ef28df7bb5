/*
 * Converts host commands between typed values and single-line JSON text, in both directions. On
 * the way in, parse checks the UTF-8, trims, reads the JSON without exceptions and builds the
 * struct that matches "command", with the member helpers turning a missing or mistyped value into
 * nullopt. On the way out, line visits the variant and writes the same keys. A member added to a
 * command has to be added to both functions, or the round trip loses it.
 */
#include "DidadivuDiagnostics/HostCommands.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "Support/Utf8.h"

namespace DidadivuDiagnostics::HostCommands {

namespace {

using Json = nlohmann::json;

// Length of the UTF-8 sequence whose lead byte is `lead` (1 for anything else).
std::size_t sequenceLength(unsigned char lead) {
    // Tested from the highest range down, because 0xF0 would also pass the lower tests. 0xE2 fails
    // the first test and gives 3.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Joins the payload bits of one sequence. The caller must make sure that at + length stays inside
// the text. The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space. The cast to
// unsigned char keeps bytes above 0x7F from turning negative where char is signed.
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    default:
        return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    }
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // Tested first because is_number_integer is also true for unsigned values. Without the range
    // check, 9223372036854775808 would wrap to a negative number. A number such as 30.0 is stored
    // as floating point and gives nullopt.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// Strict about the type: 1 or "true" in place of true gives nullopt.
std::optional<bool> booleanMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    // Leading characters, one UTF-8 sequence at a time.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = sequenceLength(static_cast<unsigned char>(text[begin]));
        // The length test comes first, so that a sequence cut off by the end of the text is not
        // decoded past it.
        if (begin + length > text.size() || !Support::isUnicodeWhiteSpace(decodeAt(text, begin, length))) break;
        begin += length;
    }
    // Trailing characters: step back to each sequence's lead byte.
    std::size_t end = text.size();
    // For "a" followed by C2 A0, lead steps back from 2 to 1, the length 2 matches the lead byte,
    // and end becomes 1. Text made of white space alone leaves begin at the end, so this loop does
    // not run and the result is empty.
    while (end > begin) {
        std::size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0u) == 0x80u) --lead;
        const std::size_t length = end - lead;
        if (length != sequenceLength(static_cast<unsigned char>(text[lead])) ||
            !Support::isUnicodeWhiteSpace(decodeAt(text, lead, length)))
            break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

std::optional<Command> parse(std::string_view line) {
    // Must come before trimmed, which decodes sequences and expects valid UTF-8.
    if (!Support::isValidUtf8(line)) return std::nullopt;
    const std::string_view text = trimmed(line);
    if (text.empty()) return std::nullopt;

    const Json object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded() || !object.is_object() || object.empty()) return std::nullopt;
    const auto name = textMember(object, "command");
    if (!name) return std::nullopt;

    if (*name == Name::setVirtualDisplays) {
        const auto count = integerMember(object, "count");
        if (!count) return std::nullopt;
        // A count out of range is clamped, not refused: 9 becomes 4 and -2 becomes 0.
        return SetVirtualDisplays{std::clamp<std::int64_t>(*count, 0, maxVirtualDisplays)};
    }
    if (*name == Name::setVideoConfig) {
        auto codec = textMember(object, "codec");
        const auto width = integerMember(object, "width");
        const auto height = integerMember(object, "height");
        const auto fps = integerMember(object, "fps");
        const auto bitrate = integerMember(object, "bitrateBps");
        // The five members are required together, so a partial configuration is dropped. Their
        // ranges are not checked here.
        if (!codec || !width || !height || !fps || !bitrate) return std::nullopt;
        return SetVideoConfig{std::move(*codec), *width, *height, *fps, *bitrate};
    }
    if (*name == Name::setVerbose) {
        const auto enabled = booleanMember(object, "enabled");
        if (!enabled) return std::nullopt;
        return SetVerbose{*enabled};
    }
    if (*name == Name::pairingRespond) {
        auto requestId = textMember(object, "requestId");
        const auto approve = booleanMember(object, "approve");
        if (!requestId || !approve) return std::nullopt;
        return PairingRespond{std::move(*requestId), *approve};
    }
    if (*name == Name::reloadCertificate) return ReloadCertificate{};
    if (*name == Name::disconnectClient) {
        auto reason = textMember(object, "reason");
        // The reason is optional: a missing or non-text one falls back to the default and the
        // command still goes through.
        return DisconnectClient{reason ? std::move(*reason) : std::string(defaultDisconnectReason)};
    }
    return std::nullopt;
}

std::string line(const Command& command) {
    Json object = Json::object();
    std::visit(
        [&object](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, SetVirtualDisplays>) {
                object["command"] = Name::setVirtualDisplays;
                object["count"] = c.count;
            } else if constexpr (std::is_same_v<T, SetVideoConfig>) {
                object["command"] = Name::setVideoConfig;
                object["codec"] = c.codec;
                object["width"] = c.width;
                object["height"] = c.height;
                object["fps"] = c.fps;
                object["bitrateBps"] = c.bitrateBps;
            } else if constexpr (std::is_same_v<T, SetVerbose>) {
                object["command"] = Name::setVerbose;
                object["enabled"] = c.enabled;
            } else if constexpr (std::is_same_v<T, PairingRespond>) {
                object["command"] = Name::pairingRespond;
                object["requestId"] = c.requestId;
                object["approve"] = c.approve;
            } else if constexpr (std::is_same_v<T, ReloadCertificate>) {
                object["command"] = Name::reloadCertificate;
            } else {
                // Stops the build if Command gains an alternative that has no branch of its own
                // above.
                static_assert(std::is_same_v<T, DisconnectClient>);
                object["command"] = Name::disconnectClient;
                object["reason"] = c.reason;
            }
        },
        command);
    // Text that is not UTF-8 cannot reach the host as it is: it is written
    // with U+FFFD, as every JSON text of the system.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace DidadivuDiagnostics::HostCommands
