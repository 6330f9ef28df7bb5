#pragma once

#include <cstdint>
#include <string_view>

#include "DidadivuDiagnostics/EventLine.h"
#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/files/FileTransferPort.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Files {

// The replies and event lines that downloads, uploads and file operations
// share. Nothing here throws: failures to build or send a reply are dropped.
class FileTransferReplies {
public:
    FileTransferReplies(FileTransferPort& port, DidadivuDiagnostics::EventLinePrinter& printer)
        : port_(port), printer_(printer) {}

    FileTransferPort& port() const { return port_; }
    void print(const DidadivuDiagnostics::EventLine& line) const { printer_.print(line); }

    // Builds and sends `fields`; a failure to build or send is ignored.
    void sendQuietly(std::uint64_t generation, DidadivuProtocol::ControlMessage::Fields fields) const;

    // Prints "didadivu_file_transfer_error" and sends FILE_TRANSFER_ERROR
    // with "<code>: <message>".
    void sendFileTransferError(std::uint64_t generation, const Support::Uuid& transferID, std::string_view code,
                               std::string_view message) const;

    // FILE_TRANSFER_COMPLETE with the byte count and status "ok".
    void sendTransferComplete(std::uint64_t generation, const Support::Uuid& transferID,
                              std::uint64_t bytesTransferred) const;

private:
    FileTransferPort& port_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
};

}  // namespace DidadivuHost::Files
