/*
 * Appends JSON tokens to the caller's buffer as they are requested. Two flags carry the state:
 * afterKey_ says that the value belongs directly behind its key, needComma_ that something
 * precedes at this level. No stack of levels is needed, since closing a container leaves its
 * parent with a finished value. Callers must nest the calls correctly, as nothing here checks it.
 */
#include "DidadivuProtocol/ControlJsonWriter.h"

#include <charconv>
#include <cmath>

#include "DidadivuProtocol/ControlJsonError.h"
#include "Support/Utf8.h"

namespace DidadivuProtocol {

// Runs before each value. Array elements get their comma here; object members already got theirs
// in key().
void ControlJsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (needComma_) put(',');
}

void ControlJsonWriter::beginObject() {
    separate();
    put('{');
    needComma_ = false;
}

void ControlJsonWriter::endObject() {
    put('}');
    needComma_ = true;
}

void ControlJsonWriter::beginArray() {
    separate();
    put('[');
    needComma_ = false;
}

void ControlJsonWriter::endArray() {
    put(']');
    needComma_ = true;
}

void ControlJsonWriter::key(std::string_view name) {
    // Keys come from our own tables: lower-case letters and underscores.
    if (needComma_) put(',');
    put('"');
    put(name);
    put("\":");
    afterKey_ = true;
    // Only a view is kept, so the name's storage must last until the value is written, when an
    // error may copy it.
    lastKey_ = name;
}

void ControlJsonWriter::value(std::string_view text) {
    // Checked before separate(), so a refused text adds nothing to the buffer.
    if (!Support::isValidUtf8(text)) throw ControlJsonError(ControlJsonError::Kind::invalidText, std::string(lastKey_));
    separate();
    static constexpr char hex[] = "0123456789abcdef";
    put('"');
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Plain bytes are copied in runs. For a/b the slash flushes a, writes its escape and
        // starts a new run; b goes out after the loop. The unsigned cast makes bytes from 0x80 up
        // count as plain.
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
        put(text.substr(runStart, i - runStart));
        runStart = i + 1;
        switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '/': put("\\/"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        default:
            // Control characters without a short form end here: 0x1F gives the hex digits 1 and f.
            put("\\u00");
            put(hex[c >> 4]);
            put(hex[c & 0xF]);
        }
    }
    put(text.substr(runStart));
    put('"');
    needComma_ = true;
}

void ControlJsonWriter::value(bool flag) {
    separate();
    put(flag ? std::string_view("true") : std::string_view("false"));
    needComma_ = true;
}

void ControlJsonWriter::value(std::uint64_t number) {
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    needComma_ = true;
}

void ControlJsonWriter::value(std::int64_t number) {
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    needComma_ = true;
}

void ControlJsonWriter::value(double number) {
    if (!std::isfinite(number)) throw ControlJsonError(ControlJsonError::Kind::nonFiniteNumber, std::string(lastKey_));
    separate();
    // The shortest text that reads back as exactly this double; never
    // locale-dependent. Forms like "1e+21" and "-0" are valid JSON numbers.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    needComma_ = true;
}

}  // namespace DidadivuProtocol
