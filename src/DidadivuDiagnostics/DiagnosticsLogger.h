#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "DidadivuDiagnostics/DiagnosticsError.h"

namespace DidadivuDiagnostics {

// Writes values as compact JSON files: keys of every object sorted byte-wise,
// "/" not escaped, no white space. Values are built as nlohmann::json (with
// to_json for records); dates and byte strings go in through dateValue() and
// dataValue() so they take the file's forms.
class DiagnosticsLogger {
public:
    // Seconds since 2001-01-01 00:00:00 UTC, the file's date form.
    static nlohmann::json dateValue(std::chrono::system_clock::time_point date);
    // Base64 text, the file's form for byte strings.
    static nlohmann::json dataValue(std::span<const std::uint8_t> bytes);

    // The JSON text. A number that is not finite is an encoding error; text
    // that is not valid UTF-8 is repaired with U+FFFD.
    static std::string encode(const nlohmann::json& value);

    // Encodes, creates the containing folder chain, then replaces the file
    // atomically with a file of mode 0600. Nothing is written when encoding fails; the old file stays
    // whole when the write fails.
    void writeJSON(const nlohmann::json& value, const std::filesystem::path& path) const;
};

}  // namespace DidadivuDiagnostics
