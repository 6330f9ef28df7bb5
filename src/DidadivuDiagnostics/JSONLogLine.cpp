/*
 * Builds the line by appending, passing names, keys and values alike through escapeJSONText.
 */
#include "DidadivuDiagnostics/JSONLogLine.h"

#include "DidadivuDiagnostics/JSONEscaping.h"

namespace DidadivuDiagnostics {

std::string JSONLogLine::render() const {
    std::string line;
    line.reserve(32 + event.size() + fields.size() * 24);
    line += "{\"event\":\"";
    line += escapeJSONText(event);
    line += '"';
    for (const auto& [key, value] : fields) {
        // The comma can lead each field because "event" always precedes it; without fields the
        // object is still well formed.
        line += ",\"";
        line += escapeJSONText(key);
        line += "\":\"";
        line += escapeJSONText(value);
        line += '"';
    }
    line += '}';
    return line;
}

}  // namespace DidadivuDiagnostics
