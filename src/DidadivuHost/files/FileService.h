#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "DidadivuDiagnostics/EventLinePrinter.h"
#include "DidadivuHost/files/FileDownload.h"
#include "DidadivuHost/files/FileNameCollator.h"
#include "DidadivuHost/files/FileOperations.h"
#include "DidadivuHost/files/FilePathRules.h"
#include "DidadivuHost/files/FileServiceEnvironment.h"
#include "DidadivuHost/files/FileTransferPort.h"
#include "DidadivuHost/files/FileTransferReplies.h"
#include "DidadivuHost/files/FileTrash.h"
#include "DidadivuHost/files/FileUploadWriter.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"
#include "Support/SerialQueue.h"

namespace DidadivuHost::Files {

// The host's file service for the client session: browsing, downloads,
// uploads and file operations. The session calls the handlers on its poll
// queue with the generation of the connection the message came from;
// listings, download checks, uploads and upload chunks are handled right
// there, while downloads and file operations run one at a time on the
// service's own file-transfer queue. Replies go through the port.
class FileService {
public:
    // Downloads and operations waiting on the file-transfer queue at most;
    // more are refused at once.
    static constexpr std::size_t maxQueuedTransfers = 64;
    // Listing replies waiting to be sent at most.
    static constexpr std::size_t maxPendingListReplies = 8;

    FileService(FileTransferPort& port, DidadivuDiagnostics::EventLinePrinter& printer,
                FileServiceEnvironment environment = FileServiceEnvironment::currentUser());
    // Stops the queues (a running job ends at its next chunk) and aborts
    // every open upload.
    ~FileService();
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;

    // FILE_LIST_REQUEST: FILE_LIST_RESPONSE or FILE_LIST_ERROR.
    void handleFileListRequest(const DidadivuProtocol::ControlMessage& request, std::uint64_t generation);
    // FILE_DOWNLOAD_REQUEST: checks and FILE_DOWNLOAD_BEGIN here, the file's
    // chunks later from the file-transfer queue.
    void handleFileDownloadRequest(const DidadivuProtocol::ControlMessage& request, std::uint64_t generation);
    // FILE_UPLOAD_REQUEST: FILE_UPLOAD_BEGIN or a transfer error.
    void handleFileUploadRequest(const DidadivuProtocol::ControlMessage& request, std::uint64_t generation);
    // One chunk the client sent on an upload file stream.
    void handleUploadChunk(const DidadivuProtocol::FileChunk& chunk, std::uint64_t generation);
    // FILE_OPERATION_REQUEST: FILE_OPERATION_RESULT from the file-transfer queue.
    void handleFileOperationRequest(const DidadivuProtocol::ControlMessage& request, std::uint64_t generation);

    // Call periodically (the poll loop does): fails uploads idle for 60 s
    // and aborts those of connections that are no longer current.
    void expireIdleUploads();
    // The client went away: every open upload is aborted and its partial
    // file removed. Safe on any thread.
    void abortUploads();
    // The connection `generation` was replaced or closed.
    void abortUploads(std::uint64_t generation);

private:
    bool reserveTransferSlot();
    void releaseTransferSlot();
    void performOperation(const DidadivuProtocol::ControlMessage& request, std::uint64_t generation);

    FileTransferPort& port_;
    DidadivuDiagnostics::EventLinePrinter& printer_;
    FileServiceEnvironment environment_;
    FilePathRules rules_;
    FileNameCollator collator_;
    FileTransferReplies replies_;
    FileTrash trash_;
    FileOperations operations_;
    FileDownload download_;
    FileUploadWriter uploads_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> queuedTransfers_{0};
    std::atomic<std::size_t> pendingListReplies_{0};
    // Last members: stopped first, while everything their jobs use exists.
    Support::SerialQueue listReplyQueue_;
    Support::SerialQueue fileTransferQueue_;
};

}  // namespace DidadivuHost::Files
