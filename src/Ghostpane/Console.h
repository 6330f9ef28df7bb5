#pragma once

#include <string_view>

namespace Ghostpane {

// Where the program's lines go: the log on standard error, the results on
// standard output. Tests use a recording fake.
class Console {
public:
    virtual ~Console() = default;
    // One message as one whole line on standard error, unbuffered.
    virtual void logError(std::string_view message) = 0;
    // Text for standard output; held until flushOutput.
    virtual void writeOutput(std::string_view text) = 0;
    virtual void flushOutput() = 0;
};

// Writes one message and a line feed to the standard-error descriptor in a
// single write; a failing write is ignored.
void logStderr(std::string_view message);

class StandardConsole final : public Console {
public:
    void logError(std::string_view message) override;
    void writeOutput(std::string_view text) override;
    void flushOutput() override;
};

}  // namespace Ghostpane
