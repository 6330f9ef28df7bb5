/*
 * Turns text into JSON string content in two steps: repair ill-formed UTF-8 when the check fails,
 * then escape byte by byte.
 */
#include "DidadivuDiagnostics/JSONEscaping.h"

#include "Support/Utf8.h"

namespace DidadivuDiagnostics {

namespace {

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without this cast they
        // would pass the below-0x20 test and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
}

}  // namespace

std::string escapeJSONText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    if (Support::isValidUtf8(text)) {
        appendEscaped(out, text);
    } else {
        appendEscaped(out, Support::repairUtf8(text));
    }
    return out;
}

std::string quotedJSONText(std::string_view text) {
    std::string out;
    // Two more than escapeJSONText reserves, for the quotes.
    out.reserve(text.size() + 10);
    out += '"';
    out += escapeJSONText(text);
    out += '"';
    return out;
}

}  // namespace DidadivuDiagnostics
