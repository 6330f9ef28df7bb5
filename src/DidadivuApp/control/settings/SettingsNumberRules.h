#pragma once

#include <cstdint>
#include <optional>

#include <QString>

namespace DidadivuApp::Settings {

// A whole text as a signed 64-bit decimal integer: one optional "+" or "-",
// then ASCII digits only. Spaces, groupings, other digits, an empty text and
// overflow are no number.
std::optional<std::int64_t> parseSettingsInteger(const QString& text);

// The port field: valid for 1024 to 65535.
inline constexpr std::int64_t minimumPort = 1024;
inline constexpr std::int64_t maximumPort = 65535;
std::optional<std::int64_t> validPort(const QString& text);

// The log-size field: any number is accepted and clamped to 100..10000.
inline constexpr std::int64_t minimumLogEntries = 100;
inline constexpr std::int64_t maximumLogEntries = 10000;
std::optional<std::int64_t> clampedLogEntries(const QString& text);

}  // namespace DidadivuApp::Settings
