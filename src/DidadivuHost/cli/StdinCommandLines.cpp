/*
 * Turns input pieces of any size into whole lines and calls the handler that fits each parsed
 * command. Bytes gather in one buffer across calls until a line feed completes them, and that line
 * is parsed and dispatched before the bytes after it are looked at. The end of input is a final
 * state: once it is set, later calls return at once.
 */
#include "DidadivuHost/cli/StdinCommandLines.h"

#include <type_traits>

#include "DidadivuDiagnostics/HostEvents.h"

namespace DidadivuHost::CLI {

namespace HostEvents = DidadivuDiagnostics::HostEvents;
namespace HostCommands = DidadivuDiagnostics::HostCommands;

StdinCommandLines::StdinCommandLines(Handlers handlers, DidadivuDiagnostics::EventLinePrinter& printer)
    : handlers_(std::move(handlers)), printer_(printer) {}

void StdinCommandLines::receive(std::string_view bytes) {
    if (ended_) return;
    if (bytes.empty()) {
        endOfInput();
        return;
    }
    // After "ab" and then "c\nd", the line "abc" is processed and "d" waits in the buffer for the
    // next call.
    while (!bytes.empty()) {
        const auto feed = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, feed);
        if (skippingOverlongLine_) {
            // The rest of a dropped line.
        } else if (buffer_.size() + piece.size() > maxLineBytes) {
            // The line feed does not count: with 1048570 bytes held, a piece of 6 still fits and a
            // piece of 7 drops the line.
            buffer_.clear();
            skippingOverlongLine_ = true;
        } else {
            buffer_.append(piece);
        }
        if (feed == std::string_view::npos) return;
        bytes.remove_prefix(feed + 1);
        if (skippingOverlongLine_) {
            skippingOverlongLine_ = false;
        } else {
            const std::string line = std::move(buffer_);
            buffer_.clear();
            processLine(line);
        }
        // The handler just run may have ended the input; the remaining bytes are then dropped.
        if (ended_) return;
    }
}

void StdinCommandLines::endOfInput() {
    if (ended_) return;
    // Set before the event line and the handler, so that a nested call from onEndOfFile returns at
    // once.
    ended_ = true;
    buffer_.clear();  // a partial last line is not processed
    printer_.print(HostEvents::stdinClosed());
    if (handlers_.onEndOfFile) handlers_.onEndOfFile();
}

void StdinCommandLines::processLine(std::string_view line) {
    if (auto command = HostCommands::parse(line)) dispatch(*command);
}

void StdinCommandLines::dispatch(const HostCommands::Command& command) {
    std::visit(
        [this](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, HostCommands::SetVirtualDisplays>) {
                if (handlers_.onSetVirtualDisplays) handlers_.onSetVirtualDisplays(c.count);
            } else if constexpr (std::is_same_v<T, HostCommands::SetVideoConfig>) {
                if (handlers_.onVideoConfig) handlers_.onVideoConfig(c);
            } else if constexpr (std::is_same_v<T, HostCommands::SetVerbose>) {
                if (handlers_.onSetVerbose) handlers_.onSetVerbose(c.enabled);
            } else if constexpr (std::is_same_v<T, HostCommands::PairingRespond>) {
                if (handlers_.onPairingRespond) handlers_.onPairingRespond(c.requestId, c.approve);
            } else if constexpr (std::is_same_v<T, HostCommands::ReloadCertificate>) {
                if (handlers_.onReloadCertificate) handlers_.onReloadCertificate();
            } else {
                // Takes whatever the branches above leave over, so a further command type needs
                // its own branch before this one.
                if (handlers_.onDisconnectClient) handlers_.onDisconnectClient(c.reason);
            }
        },
        command);
}

}  // namespace DidadivuHost::CLI
