/*
 * Sends log lines straight to the standard-error descriptor and results through buffered stdout,
 * which needs flushOutput to be sure of leaving the process.
 */
#include "Ghostpane/Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace Ghostpane {

void logStderr(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        // Interrupted before a byte was written, so the same remainder is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

void StandardConsole::logError(std::string_view message) { logStderr(message); }

void StandardConsole::writeOutput(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void StandardConsole::flushOutput() { std::fflush(stdout); }

}  // namespace Ghostpane
