/*
 * Parses one line of JSON text and pulls typed figures out of it. Both readers go through
 * jsonObject, which refuses anything but an object, then look up each key with member and hand the
 * result to the converter for its type. A missing key, a null or an unusable value leaves only
 * that figure empty, so one odd member does not spoil the rest of the line.
 */
#include "DidadivuDiagnostics/StatsLine.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "Support/NumericCast.h"

namespace DidadivuDiagnostics::HostEvents {

namespace {

using nlohmann::json;

// The pointer refers into the document, which must outlive it. A null pointer means the key is
// missing; a JSON null gives a pointer to a null value, which the converters turn into none as
// well.
const json* member(const json& object, std::string_view key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "[+-]digits[.digits][e[+-]digits]" or "[+-].digits[e[+-]digits]".
bool isDecimalText(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    // Digits may be missing on one side of the point but not on both: "5." and ".5" pass, "."
    // fails.
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t fraction = 0;
        while (i < text.size() && isDigit(text[i])) ++i, ++fraction;
        if (digits == 0 && fraction == 0) return false;
    } else if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < text.size() && isDigit(text[i])) ++i, ++exponent;
        // An exponent mark needs digits after it, so "1e" and "1e+" fail.
        if (exponent == 0) return false;
    }
    // Trailing characters, spaces included, fail the whole text: "12 " stops at 2 of 3.
    return i == text.size();
}

bool isIntegerText(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Refuses the empty text and a lone sign.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i])) return false;
    }
    return true;
}

// std::from_chars accepts a leading minus but not a plus, so the plus is dropped once the text has
// passed its check.
std::string_view withoutPlus(std::string_view text) {
    return !text.empty() && text.front() == '+' ? text.substr(1) : text;
}

// A non-negative integer beyond the signed range is read as the double it is
// nearest to, as any other number too large for an integer.
double numberAsDouble(const json& value) {
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    return value.get<double>();
}

std::optional<std::int64_t> exactInteger(const json& value) {
    // Tested first because nlohmann's is_number_integer is also true for unsigned values. Without
    // the bound below, 9223372036854775808 would come out of the cast as a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> doubleFigure(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return numberAsDouble(*value);
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        // The shape is checked first because std::from_chars would also take words such as "inf"
        // and "nan".
        if (!isDecimalText(text)) return std::nullopt;
        const std::string_view digits = withoutPlus(text);
        double number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // A well-formed text can still be out of range: "1e999" sets the error and gives none.
        if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(number)) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerFigure(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) {
        // Integers are returned directly, since a detour through double loses digits above 2^53:
        // 9007199254740993 would become 9007199254740992.
        if (auto integer = exactInteger(*value)) return integer;
        // A fraction is cut toward zero (2.9 gives 2, -2.9 gives -2).
        return Support::checkedIntegral<std::int64_t>(numberAsDouble(*value));
    }
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        // Unlike a JSON number, a text with a fraction is not cut: 2.9 gives 2, but "2.9" gives
        // none.
        if (!isIntegerText(text)) return std::nullopt;
        const std::string_view digits = withoutPlus(text);
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Digits alone do not guarantee a fit: "9223372036854775808" is one past the largest value
        // and gives none.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// A text as it is, a number as its decimal text, a boolean as "1" or "0".
std::optional<std::string> textFigure(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return std::string(value->get<bool>() ? "1" : "0");
    if (value->is_number()) {
        if (auto integer = exactInteger(*value)) return std::to_string(*integer);
        const double number = numberAsDouble(*value);
        // A whole decimal loses its point, so 264.0 gives "264".
        if (Support::isWholeIn<std::int64_t>(number)) return std::to_string(static_cast<std::int64_t>(number));
        char buffer[32];
        // Without a precision, std::to_chars writes the shortest text that reads back as the same
        // double, at most 24 characters, so 32 suffice: 2.5 gives "2.5".
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
        if (error != std::errc()) return std::nullopt;
        return std::string(buffer, end);
    }
    return std::nullopt;
}

VideoQualityReading readVideoQuality(const json& object) {
    namespace F = VideoQualityField;
    VideoQualityReading q;
    q.codec = textFigure(member(object, F::codec));
    q.width = integerFigure(member(object, F::width));
    q.height = integerFigure(member(object, F::height));
    q.fps = doubleFigure(member(object, F::fps));
    q.bitrateBps = integerFigure(member(object, F::bitrateBps));
    return q;
}

std::optional<json> jsonObject(std::string_view line) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw, so a
    // bad line ends as none.
    json document = json::parse(line, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    return document;
}

}  // namespace

std::optional<StatsReading> readStatsLine(std::string_view line) {
    const auto document = jsonObject(line);
    if (!document) return std::nullopt;
    const json& o = *document;
    namespace F = StatsField;
    StatsReading r;
    r.fps = doubleFigure(member(o, F::fps));
    r.videoBitrateBps = integerFigure(member(o, F::videoBitrateBps));
    r.audioBitrateBps = integerFigure(member(o, F::audioBitrateBps));
    r.datagramsSent = integerFigure(member(o, F::datagramsSent));
    r.datagramsOutstanding = integerFigure(member(o, F::datagramsOutstanding));
    r.droppedFrames = integerFigure(member(o, F::droppedFrames));
    r.controlMessages = integerFigure(member(o, F::controlMessages));
    r.inputLatencyAvgMs = doubleFigure(member(o, F::inputLatencyAvgMs));
    r.inputLatencyP95Ms = doubleFigure(member(o, F::inputLatencyP95Ms));
    r.inputLatencyCount = integerFigure(member(o, F::inputLatencyCount));
    r.rttMs = doubleFigure(member(o, F::rttMs));
    r.lossPct = doubleFigure(member(o, F::lossPct));
    r.jitterMs = doubleFigure(member(o, F::jitterMs));
    r.clientDroppedFrames = integerFigure(member(o, F::clientDroppedFrames));
    r.clientDecodeMs = doubleFigure(member(o, F::clientDecodeMs));
    r.clientRenderMs = doubleFigure(member(o, F::clientRenderMs));
    r.clientRenderedFps = doubleFigure(member(o, F::clientRenderedFps));
    r.clientReceivedFps = doubleFigure(member(o, F::clientReceivedFps));
    r.hostCpuPercent = doubleFigure(member(o, F::hostCpuPercent));
    r.hostMemMB = doubleFigure(member(o, F::hostMemMB));
    // A quality of another kind is skipped, leaving r.quality empty; an empty object still gives a
    // reading, with all its members none.
    if (const json* quality = member(o, F::quality); quality != nullptr && quality->is_object()) {
        r.quality = readVideoQuality(*quality);
    }
    return r;
}

std::optional<VideoQualityReading> readVideoQualityLine(std::string_view line) {
    const auto document = jsonObject(line);
    if (!document) return std::nullopt;
    // Here the members sit at the top level of the line, not inside a quality object.
    return readVideoQuality(*document);
}

}  // namespace DidadivuDiagnostics::HostEvents
