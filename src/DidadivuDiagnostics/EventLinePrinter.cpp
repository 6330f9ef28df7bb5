/*
 * Hands each line to the target printer if there is one, and otherwise renders it for the writer.
 * Only EventLine objects pass the verbosity check and the gate.
 */
#include "DidadivuDiagnostics/EventLinePrinter.h"

namespace DidadivuDiagnostics {

void EventLinePrinter::print(const EventLine& line) {
    // Comes before the gate, so a dropped verbose line never reaches a gate that counts.
    if (line.verbosity == EventVerbosity::verbose && !isVerbose()) return;
    if (gate_ && !gate_(line)) return;
    if (target_ != nullptr) return target_->print(line);
    writer_->writeLine(line.render());
}

void EventLinePrinter::print(const JSONLogLine& line) {
    if (target_ != nullptr) return target_->print(line);
    writer_->writeLine(line.render());
}

void EventLinePrinter::printRawEvent(const std::string& event, const std::vector<EventLine::Field>& rawFields) {
    if (target_ != nullptr) return target_->printRawEvent(event, rawFields);
    writer_->writeLine(renderRawEvent(event, rawFields));
}

void EventLinePrinter::printFixed(std::string_view text) {
    if (target_ != nullptr) return target_->printFixed(text);
    writer_->writeLine(text);
}

EventLinePrinter& EventLinePrinter::standardOutput() {
    // Created on the first call; C++ makes this initialisation thread-safe.
    static EventLinePrinter printer(LineWriter::standardOutput());
    return printer;
}

}  // namespace DidadivuDiagnostics
