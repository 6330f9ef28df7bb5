#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuDiagnostics/HostCommands.h"

namespace DidadivuHost::CLI {

// The application's commands in the bytes of standard input: bytes are split
// at line feeds, each line is parsed (DidadivuDiagnostics::HostCommands::parse)
// and handed to its handler, one after another in line order. A line dropped
// by the parser gets no answer. At the end of input the
// "didadivu_stdin_closed" line is written once, a partial last line is
// dropped, and onEndOfFile runs; bytes after it are ignored.
//
// A line longer than maxLineBytes is dropped whole (the bytes up to its line
// feed are skipped), so a writer that never ends its line cannot make the
// buffer grow without bound. Not for concurrent callers.
class StdinCommandLines {
public:
    static constexpr std::size_t maxLineBytes = 1 << 20;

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

    StdinCommandLines(Handlers handlers, DidadivuDiagnostics::EventLinePrinter& printer);

    // Bytes as they arrive; an empty view is the end of input.
    void receive(std::string_view bytes);
    void endOfInput();
    // Whether the end of input was seen.
    bool ended() const { return ended_; }

private:
    void processLine(std::string_view line);
    void dispatch(const DidadivuDiagnostics::HostCommands::Command& command);

    Handlers handlers_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    std::string buffer_;
    bool skippingOverlongLine_ = false;
    std::atomic<bool> ended_{false};
};

}  // namespace DidadivuHost::CLI
