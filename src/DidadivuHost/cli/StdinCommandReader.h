#pragma once

#include <mutex>
#include <thread>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/cli/StdinCommandLines.h"

namespace DidadivuHost::CLI {

// Reads the application's commands from standard input on a thread of its
// own: what it reads goes to StdinCommandLines (lines, their commands and
// handlers, the end of input), one after another in line order on that
// thread.
class StdinCommandReader {
public:
    static constexpr const char* threadLabel = "didadivu.host-cli.stdin";

    // Empty handlers ignore their command.
    using Handlers = StdinCommandLines::Handlers;

    StdinCommandReader(Handlers handlers, DidadivuDiagnostics::EventLinePrinter& printer);
    // Stops the reading thread (see stop()).
    ~StdinCommandReader();
    StdinCommandReader(const StdinCommandReader&) = delete;
    StdinCommandReader& operator=(const StdinCommandReader&) = delete;

    // Reads `fd` on a thread of its own until the end of input (a read of no
    // bytes, or a read error) or stop(). The descriptor is not closed. Call once.
    void start(int fd);
    // Ends the reading thread without treating it as the end of input and
    // waits for it; a handler in progress finishes first. Must not be called
    // from a handler.
    void stop();

private:
    void readLoop(int fd, int stopFd);

    StdinCommandLines lines_;

    std::mutex threadMutex_;
    std::thread thread_;
    int stopWriteFd_ = -1;
    int stopReadFd_ = -1;
};

}  // namespace DidadivuHost::CLI
