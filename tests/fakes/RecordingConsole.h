#pragma once

#include <string>
#include <vector>

#include "Ghostpane/Console.h"

namespace Fakes {

// Keeps the log lines and what standard output would have shown.
class RecordingConsole final : public Ghostpane::Console {
public:
    void logError(std::string_view message) override { errors.emplace_back(message); }
    void writeOutput(std::string_view text) override { pending.append(text); }
    void flushOutput() override {
        flushed.append(pending);
        pending.clear();
        ++flushes;
    }

    std::vector<std::string> errors;
    std::string pending;  // written, not flushed yet
    std::string flushed;
    int flushes = 0;
};

}  // namespace Fakes
