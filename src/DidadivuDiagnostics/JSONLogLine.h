#pragma once

#include <string>
#include <utility>
#include <vector>

namespace DidadivuDiagnostics {

// One event line: the event name and its members in output order, every
// value a text. render() gives a one-line JSON object with "event" first and
// every value as a JSON string; no line end is added.
struct JSONLogLine {
    using Field = std::pair<std::string, std::string>;

    std::string event;
    std::vector<Field> fields;  // keys need not be unique; order is kept

    std::string render() const;

    friend bool operator==(const JSONLogLine&, const JSONLogLine&) = default;
};

}  // namespace DidadivuDiagnostics
