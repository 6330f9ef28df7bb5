#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostCommands.h"

namespace DidadivuHost::CLI {

// Reads the application's commands from standard input: bytes are split at
// line feeds, each line is parsed (DidadivuDiagnostics::HostCommands::parse) and handed to its
// handler, one after another in line order on the reading thread. A line
// dropped by the parser gets no answer. At the end of input the
// "didadivu_stdin_closed" line is written once, a partial last line is
// dropped, and onEndOfFile runs.
//
// A line longer than maxLineBytes is dropped whole (the bytes up to its line
// feed are skipped), so a writer that never ends its line cannot make the
// buffer grow without bound.
class StdinCommandReader {
public:
    static constexpr std::size_t maxLineBytes = 1 << 20;
    static constexpr const char* threadLabel = "didadivu.host-cli.stdin";

    // Empty handlers ignore their command.
    struct Handlers {
        std::function<void(std::int64_t count)> onSetVirtualDisplays;  // count already clamped to 0...4
        std::function<void(const DidadivuDiagnostics::HostCommands::SetVideoConfig& command)> onVideoConfig;
        std::function<void(bool enabled)> onSetVerbose;
        std::function<void(const std::string& requestId, bool approve)> onPairingRespond;
        std::function<void()> onReloadCertificate;
        std::function<void(const std::string& reason)> onDisconnectClient;
        std::function<void()> onEndOfFile;
    };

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

    // The reading step itself, for the thread and for tests: bytes as they
    // arrive; an empty view is the end of input. Not for concurrent callers.
    void receive(std::string_view bytes);
    void endOfInput();

private:
    void processLine(std::string_view line);
    void dispatch(const DidadivuDiagnostics::HostCommands::Command& command);
    void readLoop(int fd, int stopFd);

    Handlers handlers_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    std::string buffer_;
    bool skippingOverlongLine_ = false;
    std::atomic<bool> ended_{false};

    std::mutex threadMutex_;
    std::thread thread_;
    int stopWriteFd_ = -1;
    int stopReadFd_ = -1;
};

}  // namespace DidadivuHost::CLI
