/*
 * Renders an event line as text: the verbatim form is joined here, the other is left to
 * JSONLogLine.
 */
#include "DidadivuDiagnostics/EventLine.h"

#include "DidadivuDiagnostics/JSONLogLine.h"

namespace DidadivuDiagnostics {

std::string renderRawEvent(const std::string& event, const std::vector<EventLine::Field>& rawFields) {
    std::string line = "{\"event\":\"";
    line += event;
    line += '"';
    // The event "ping" with the field n = 3 becomes {"event":"ping","n":3}, the 3 without quotes.
    for (const auto& [key, value] : rawFields) {
        line += ",\"";
        line += key;
        line += "\":";
        line += value;
    }
    line += '}';
    return line;
}

std::string EventLine::render() const {
    if (form == EventLineForm::verbatim) return renderRawEvent(event, fields);
    return JSONLogLine{event, fields}.render();
}

}  // namespace DidadivuDiagnostics
