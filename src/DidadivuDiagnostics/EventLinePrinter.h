#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DidadivuDiagnostics/CLIVerboseState.h"
#include "DidadivuDiagnostics/EventLine.h"
#include "DidadivuDiagnostics/JSONLogLine.h"
#include "DidadivuDiagnostics/LineWriter.h"

namespace DidadivuDiagnostics {

// Writes event lines through a LineWriter (standard output for the host),
// one whole line per write, flushed at once. Verbose-only lines are written
// only while the attached verbose switch is on; without a switch they are
// dropped.
//
// A printer can also stand in front of another one: it hands every line on
// to that target, and asks its gate first about each catalogue line that
// would print (a line the gate turns down is not written).
class EventLinePrinter {
public:
    // Whether a catalogue line is written; called once per line that would print.
    using Gate = std::function<bool(const EventLine& line)>;

    explicit EventLinePrinter(LineWriter& writer, const CLIVerboseState* verbose = nullptr)
        : writer_(&writer), verbose_(verbose) {}
    // Writes through `target` (and its verbose switch); `gate` may be empty.
    EventLinePrinter(EventLinePrinter& target, Gate gate)
        : target_(&target), gate_(std::move(gate)), verbose_(nullptr) {}
    EventLinePrinter(const EventLinePrinter&) = delete;
    EventLinePrinter& operator=(const EventLinePrinter&) = delete;

    // A catalogue line, through the printer its form names.
    void print(const EventLine& line);
    // The usual printer.
    void print(const JSONLogLine& line);
    // The verbatim printer: values are JSON text already.
    void printRawEvent(const std::string& event, const std::vector<EventLine::Field>& rawFields);
    // A line given as literal text.
    void printFixed(std::string_view text);

    bool isVerbose() const {
        if (target_ != nullptr) return target_->isVerbose();
        const CLIVerboseState* verbose = verbose_.load();
        return verbose != nullptr && verbose->isEnabled();
    }

    // The process-wide printer on standard output, without a verbose switch
    // until the host attaches one.
    static EventLinePrinter& standardOutput();
    // The switch must outlive its use by the printer.
    void attachVerboseState(const CLIVerboseState* verbose) { verbose_.store(verbose); }

private:
    // Exactly one of the two: the writer, or the printer lines go on to.
    LineWriter* writer_ = nullptr;
    EventLinePrinter* target_ = nullptr;
    const Gate gate_;
    std::atomic<const CLIVerboseState*> verbose_;
};

}  // namespace DidadivuDiagnostics
