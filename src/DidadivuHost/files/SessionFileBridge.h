#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/files/FileService.h"
#include "DidadivuHost/files/FileServiceEnvironment.h"
#include "DidadivuHost/files/FileTransferPort.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"

namespace DidadivuHost::Files {

// Hands the file requests and upload chunks of the connection being served
// to the file service, under the generation by which the file port knows
// that connection. Without a file port nothing is served and every call does
// nothing.
//
// Threads: the requests and chunks come from the poll queue, the upload
// expiry from the poll loop and from the taking-on of a new connection, the
// upload abort from wherever a client's departure is handled. It keeps no
// state of its own besides what it is built with; the file service guards
// its own.
class SessionFileBridge {
public:
    // The generation under which the file port knows the current connection;
    // none: no connection is known and the request is not served.
    using ConnectionGeneration = std::function<std::optional<std::uint64_t>()>;

    // `port` null: no file service. `environment` none: the current user's
    // (only looked up when there is a port).
    SessionFileBridge(FileTransferPort* port, DidadivuDiagnostics::EventLinePrinter& printer,
                      std::optional<FileServiceEnvironment> environment, ConnectionGeneration connectionGeneration);
    SessionFileBridge(const SessionFileBridge&) = delete;
    SessionFileBridge& operator=(const SessionFileBridge&) = delete;

    void handleFileListRequest(const DidadivuProtocol::ControlMessage& message);
    void handleFileDownloadRequest(const DidadivuProtocol::ControlMessage& message);
    void handleFileUploadRequest(const DidadivuProtocol::ControlMessage& message);
    void handleFileOperationRequest(const DidadivuProtocol::ControlMessage& message);
    // One chunk of an upload; the caller has let it through the admission gate.
    void handleUploadChunk(const DidadivuProtocol::FileChunk& chunk);

    // Uploads idle too long or of a connection that is no longer current are aborted.
    void expireIdleUploads();
    // The client went away: every open upload is aborted.
    void abortUploads();

private:
    const ConnectionGeneration connectionGeneration_;
    std::unique_ptr<FileService> files_;
};

}  // namespace DidadivuHost::Files
