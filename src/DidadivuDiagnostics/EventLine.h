#pragma once

#include <string>
#include <utility>
#include <vector>

namespace DidadivuDiagnostics {

// Which printer writes a line: the usual one (every value a JSON string,
// escaped here) or the verbatim one (values are JSON text already).
enum class EventLineForm { strings, verbatim };

// Whether a line is written always or only while the verbose switch is on.
enum class EventVerbosity { always, verbose };

// One line of the event catalogue, ready for EventLinePrinter.
struct EventLine {
    using Field = std::pair<std::string, std::string>;

    std::string event;
    std::vector<Field> fields;
    EventLineForm form = EventLineForm::strings;
    EventVerbosity verbosity = EventVerbosity::always;

    // The whole line without its line end.
    std::string render() const;

    friend bool operator==(const EventLine&, const EventLine&) = default;
};

// The verbatim form: {"event":"<event>","k":v,...}. Neither the event name nor
// the keys are escaped (they are fixed identifiers of the program); the
// values are written as they are.
std::string renderRawEvent(const std::string& event, const std::vector<EventLine::Field>& rawFields);

}  // namespace DidadivuDiagnostics
