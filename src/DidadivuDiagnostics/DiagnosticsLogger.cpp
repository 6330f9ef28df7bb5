/*
 * Turns JSON values into compact text and puts that text in a file. writeJSON encodes first, then
 * creates the folder, then replaces the file, so a value that cannot be encoded leaves the disk
 * untouched. Failures of these three steps are rethrown as DiagnosticsError with a kind for each
 * step.
 */
#include "DidadivuDiagnostics/DiagnosticsLogger.h"

#include <cmath>
#include <system_error>

#include "Support/AtomicFile.h"

namespace DidadivuDiagnostics {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr std::int64_t referenceDateUnixSeconds = 978307200;

// Walks the value depth first and builds a path for the message: an infinite second element of the
// array "a" is reported at "/a/1".
void rejectNonFinite(const nlohmann::json& value, const std::string& where) {
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        if (!std::isfinite(value.get<double>())) {
            throw DiagnosticsError(
                DiagnosticsError::Kind::encodingFailed,
                "number that is not finite at " + (where.empty() ? std::string("top level") : where));
        }
        break;
    case nlohmann::json::value_t::object:
        for (const auto& [key, member] : value.items()) rejectNonFinite(member, where + "/" + key);
        break;
    case nlohmann::json::value_t::array: {
        std::size_t index = 0;
        for (const auto& element : value) rejectNonFinite(element, where + "/" + std::to_string(index++));
        break;
    }
    default: break;
    }
}

}  // namespace

nlohmann::json DiagnosticsLogger::dateValue(std::chrono::system_clock::time_point date) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
    // Subtracts as integers before dividing, so no microseconds are lost to rounding in a large
    // double. 1.5 s after the reference date gives 1500000 / 1e6 = 1.5; earlier dates come out
    // negative.
    return static_cast<double>(micros - referenceDateUnixSeconds * 1'000'000) / 1e6;
}

nlohmann::json DiagnosticsLogger::dataValue(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One or two bytes are left, padded with zero bits and "=". The single byte 0x4D gives the
    // indexes 19 and 16, hence "TQ==".
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= std::uint32_t(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string DiagnosticsLogger::encode(const nlohmann::json& value) {
    // Checked beforehand because dump would write such a number as null instead of failing.
    rejectNonFinite(value, "");
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& error) {
        throw DiagnosticsError(DiagnosticsError::Kind::encodingFailed, error.what());
    }
}

void DiagnosticsLogger::writeJSON(const nlohmann::json& value, const std::filesystem::path& path) const {
    const std::string text = encode(value);
    const auto folder = path.parent_path();
    // A bare file name has no parent path, and there is then no folder to create.
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            throw DiagnosticsError(DiagnosticsError::Kind::folderCreationFailed,
                                   folder.string() + ": " + error.message());
        }
    }
    try {
        // Diagnostics carry the log and the host's address: the owner's alone.
        Support::atomicReplaceFile(path, text, 0600);
    } catch (const std::system_error& error) {
        throw DiagnosticsError(DiagnosticsError::Kind::writeFailed, path.string() + ": " + error.what());
    }
}

}  // namespace DidadivuDiagnostics
