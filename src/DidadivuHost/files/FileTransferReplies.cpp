/*
 * Builds the transfer replies and passes each through sendQuietly, which swallows standard
 * exceptions, so a caller can't tell from the return whether the client got one.
 */
#include "DidadivuHost/files/FileTransferReplies.h"

#include <exception>
#include <string>

#include "DidadivuDiagnostics/HostEvents.h"
#include "Support/Utf8.h"

namespace DidadivuHost::Files {

namespace HostEvents = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;

void FileTransferReplies::sendQuietly(std::uint64_t generation, ControlMessage::Fields fields) const {
    try {
        port_.sendControl(generation, ControlMessage(std::move(fields)));
    } catch (const std::exception&) {
        // The client is gone or the reply cannot be built: nothing more to do.
    }
}

void FileTransferReplies::sendFileTransferError(std::uint64_t generation, const Support::Uuid& transferID,
                                                std::string_view code, std::string_view message) const {
    // File names in a message can hold arbitrary bytes, so the text is repaired once and used for
    // both the event line and the reply.
    const std::string text = Support::repairUtf8(message);
    // Printed before the send, so the line appears even when the client is gone. For code
    // "NO_SPACE" and text "full" the client reads "NO_SPACE: full".
    printer_.print(HostEvents::fileTransferError(transferID.string(), code, text));
    sendQuietly(generation, {.type = ControlMessageType::fileTransferError,
                             .requestID = transferID,
                             .errorMessage = std::string(code) + ": " + text});
}

void FileTransferReplies::sendTransferComplete(std::uint64_t generation, const Support::Uuid& transferID,
                                               std::uint64_t bytesTransferred) const {
    sendQuietly(generation, {.type = ControlMessageType::fileTransferComplete,
                             .requestID = transferID,
                             .bytesTransferred = bytesTransferred,
                             .transferStatus = std::string("ok")});
}

}  // namespace DidadivuHost::Files
