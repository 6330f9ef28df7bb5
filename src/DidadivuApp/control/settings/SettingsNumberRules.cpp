/*
 * Turns field text into integers through one strict parser; the two field rules differ in that a
 * port out of range is refused while a log size is moved to the nearest bound.
 */
#include "DidadivuApp/control/settings/SettingsNumberRules.h"

#include <algorithm>
#include <charconv>

namespace DidadivuApp::Settings {

std::optional<std::int64_t> parseSettingsInteger(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::string_view body(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    // Also stops a second sign: "+-5" leaves "-5" here, which from_chars would accept.
    for (const char c : body) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the most negative value fits.
    std::string digits = negative ? "-" + std::string(body) : std::string(body);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow ends here: "9223372036854775808" is one above the maximum and gives nullopt.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> validPort(const QString& text) {
    const auto n = parseSettingsInteger(text);
    if (!n || *n < minimumPort || *n > maximumPort) return std::nullopt;
    return n;
}

std::optional<std::int64_t> clampedLogEntries(const QString& text) {
    const auto n = parseSettingsInteger(text);
    if (!n) return std::nullopt;
    // "5" gives 100, "20000" gives 10000 and "-3" gives 100.
    return std::clamp(*n, minimumLogEntries, maximumLogEntries);
}

}  // namespace DidadivuApp::Settings
