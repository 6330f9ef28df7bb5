/*
 * Turns client requests into path checks, disk work and replies, dividing the work between the
 * calling thread and two serial queues. A listing is read and encoded on the caller and usually
 * sent from the reply queue; downloads are prepared on the caller and streamed from the transfer
 * queue, which also runs file operations. Uploads are passed straight to their writer. The
 * connection's generation travels with each request, and queued work checks it before starting, so
 * nothing is begun for a client that has been replaced. Two atomic counters limit the waiting
 * work, and each count taken must be given back once.
 */
#include "DidadivuHost/files/FileService.h"

#include <exception>
#include <string>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/files/FileListing.h"
#include "DidadivuHost/files/FileServiceError.h"
#include "DidadivuHost/files/HeldFolder.h"
#include "DidadivuProtocol/Constants.h"
#include "DidadivuProtocol/ControlCodec.h"
#include "DidadivuProtocol/WireEnum.h"
#include "Support/Utf8.h"

namespace DidadivuHost::Files {

namespace HostEvents = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;

namespace {

// The largest control frame body the transport carries.
constexpr std::size_t maxControlFrameBytes = DidadivuProtocol::maxControlFrameLength;
// The encoder's result includes these bytes while the limit covers the body alone, so they are
// added when comparing and subtracted when reporting the size.
constexpr std::size_t frameLengthBytes = 4;

}  // namespace

// Members are initialized in the order the class declares them. The parameter is moved from first,
// so everything later reads `environment_`; the rules, replies and trash exist before the objects
// that are given them.
FileService::FileService(FileTransferPort& port, DidadivuDiagnostics::EventLinePrinter& printer,
                         FileServiceEnvironment environment)
    : port_(port),
      printer_(printer),
      environment_(std::move(environment)),
      rules_(environment_.homePath, environment_.privateFolders),
      collator_(environment_.collationLocale),
      replies_(port_, printer_),
      trash_(environment_.dataHomePath, environment_.clock),
      operations_(rules_, trash_),
      download_(rules_, replies_, environment_.sleep),
      uploads_(rules_, replies_, environment_.clock),
      listReplyQueue_("didadivu.file-list-reply"),
      fileTransferQueue_("didadivu.host-cli.file-transfer") {}

// The flag is set before the queues are stopped, because a running download is handed it and can
// end at its next chunk instead of streaming the whole file.
FileService::~FileService() {
    stopping_.store(true);
    fileTransferQueue_.stop();
    listReplyQueue_.stop();
    uploads_.abortUploads();
}

// A request without a path or an ID is dropped silently, since a reply could not be matched to it.
// Otherwise the path is judged by name, then again on the opened folder, and the finished listing
// is handed over for sending.
void FileService::handleFileListRequest(const ControlMessage& request, std::uint64_t generation) {
    if (!request.directoryPath() || !request.requestID()) return;
    const Support::Uuid requestID = *request.requestID();
    const std::string path = rules_.resolveFilePath(*request.directoryPath());
    // Reports one failure twice: as an event line, which gets the path separately, and as an error
    // reply to the client. Callers return right after it, so a request gets one answer.
    const auto fail = [&](const std::string& clientMessage, const std::string& lineMessage) {
        printer_.print(HostEvents::fileListFailed(path, lineMessage));
        replies_.sendQuietly(
            generation,
            {.type = ControlMessageType::fileListError, .requestID = requestID, .errorMessage = clientMessage});
    };
    if (!rules_.isListablePath(path)) {
        const std::string message = "listing blocked for protected system path: " + path;
        return fail(message, message);
    }
    std::optional<ControlMessage> response;
    try {
        // The folder that is read is the one judged: held, then judged again
        // on what it is now.
        const std::optional<HeldFolder> folder = HeldFolder::open(path);
        // errno is read straight after the failed open, before another call can overwrite it.
        if (!folder) throw FileSystemError::fromErrno(errno);
        if (!rules_.isListable(*folder)) {
            const std::string message = "listing blocked for protected system path: " + path;
            return fail(message, message);
        }
        response.emplace(ControlMessage({.type = ControlMessageType::fileListResponse,
                                         .requestID = requestID,
                                         .directoryPath = path,
                                         .fileEntries = FileListing::listDirectory(*folder, collator_)}));
        // A reply too large for one control frame would be refused by the
        // transport after blocking the stream: fail it here instead.
        const std::size_t frameBytes = DidadivuProtocol::ControlCodec::encode(*response).size();
        // With a body limit of N, an encoded size of N + 4 still passes and N + 5 is refused.
        if (frameBytes > maxControlFrameBytes + frameLengthBytes) {
            throw FileSystemError::limit(
                FileSystemError::responseTooLarge,
                "directory listing response of " + std::to_string(frameBytes - frameLengthBytes) +
                    " bytes exceeds the " + std::to_string(maxControlFrameBytes) +
                    "-byte control frame limit; refusing to send an oversized response that could block the "
                    "control stream");
        }
    } catch (const std::exception& error) {
        // The response may already be filled when the size check throws; returning here keeps it
        // from being sent.
        return fail("cannot list " + path + ": " + error.what(), error.what());
    }
    // The closure owns its message and path because it may run after this handler has returned.
    // The connection is checked again at that moment, as it may have been replaced while the reply
    // waited.
    auto send = [this, generation, path, message = std::move(*response)] {
        if (!port_.isCurrentConnection(generation)) return;
        try {
            port_.sendControl(generation, message);
        } catch (const std::exception& error) {
            // A failed send is only printed. Catching it here also lets the callers below reach
            // the line that lowers the pending count.
            printer_.print(HostEvents::fileListSendFailed(path, error.what()));
        }
    };
    // Replies are sent off the poll queue; when they pile up, the poll queue
    // sends itself and so slows the requests down instead of queueing more.
    if (pendingListReplies_.fetch_add(1) >= maxPendingListReplies) {
        // fetch_add returns the count before this reply: with a limit of 8, the ninth sees 8 and
        // is sent here. It can overtake replies still in the queue, so order is not kept between
        // them; each carries its request ID.
        send();
        pendingListReplies_.fetch_sub(1);
        return;
    }
    listReplyQueue_.async([this, send = std::move(send)] {
        send();
        // Lowered only after the send, so the count covers the reply being sent as well as those
        // waiting.
        pendingListReplies_.fetch_sub(1);
    });
}

// The limit test and the increment must act as one step, or two threads could both take the last
// slot. When the exchange fails it reloads `queued`, so the limit is tested again on the fresh
// value: 63 may become 64, while 64 is refused.
bool FileService::reserveTransferSlot() {
    std::size_t queued = queuedTransfers_.load();
    do {
        if (queued >= maxQueuedTransfers) return false;
    } while (!queuedTransfers_.compare_exchange_weak(queued, queued + 1));
    return true;
}

// Call once for each successful reservation and no more; the counter is unsigned and would wrap
// below zero, after which every request would be refused.
void FileService::releaseTransferSlot() { queuedTransfers_.fetch_sub(1); }

// The slot is taken before the file is prepared, so a request beyond the limit costs no file work.
// From then on each way out gives the slot back, here or at the end of the job.
void FileService::handleFileDownloadRequest(const ControlMessage& request, std::uint64_t generation) {
    if (!request.filePath() || !request.requestID()) return;
    if (!reserveTransferSlot()) {
        return replies_.sendFileTransferError(generation, *request.requestID(), "BUSY",
                                              "too many queued file transfers");
    }
    std::optional<PreparedDownload> prepared = download_.prepare(request, generation);
    if (!prepared) return releaseTransferSlot();
    // A shared pointer lets the queued closure be copied without copying the prepared download.
    auto job = std::make_shared<PreparedDownload>(std::move(*prepared));
    fileTransferQueue_.async([this, job] {
        if (!port_.isCurrentConnection(job->generation)) {
            // The client that asked is gone: nothing is read or sent.
            printer_.print(HostEvents::fileTransferError(job->transferID.string(), "SEND_FAILED",
                                                         "connection is no longer current"));
        } else {
            download_.stream(*job, stopping_);
        }
        // The file is let go before the slot, so a newly admitted download does not add to a file
        // this finished job still holds.
        job->file.reset();
        releaseTransferSlot();
    });
}

// Uploads take no transfer slot and do not wait behind queued downloads or operations.
void FileService::handleFileUploadRequest(const ControlMessage& request, std::uint64_t generation) {
    uploads_.handleFileUploadRequest(request, generation);
}

void FileService::handleUploadChunk(const DidadivuProtocol::FileChunk& chunk, std::uint64_t generation) {
    uploads_.handleUploadChunk(chunk, generation);
}

void FileService::expireIdleUploads() { uploads_.expireIdleUploads(); }

void FileService::abortUploads() { uploads_.abortUploads(); }

void FileService::abortUploads(std::uint64_t generation) { uploads_.abortUploads(generation); }

// Shares its slots and its queue with downloads, so a long download delays the operations behind
// it. A refusal is answered as an ordinary operation result with status "error", in place of the
// transfer error a download gets.
void FileService::handleFileOperationRequest(const ControlMessage& request, std::uint64_t generation) {
    if (!request.requestID() || !request.fileOperation()) return;
    if (!reserveTransferSlot()) {
        const std::string message = "too many queued file operations";
        const std::string operation(DidadivuProtocol::wireName(*request.fileOperation()));
        printer_.print(HostEvents::fileOperationFailed(request.requestID()->string(), operation, "0", message));
        return replies_.sendQuietly(generation, {.type = ControlMessageType::fileOperationResult,
                                                 .requestID = *request.requestID(),
                                                 .errorMessage = message,
                                                 .transferStatus = std::string("error"),
                                                 .fileOperation = *request.fileOperation()});
    }
    // The request is captured by copy, because the caller's reference need not outlive this call.
    fileTransferQueue_.async([this, request, generation] {
        performOperation(request, generation);
        releaseTransferSlot();
    });
}

// Runs on the transfer queue and reads the ID and operation without testing them, relying on the
// handler's check. A current connection gets one result, "ok" or "error"; for a replaced one just
// the event line is printed.
void FileService::performOperation(const ControlMessage& request, std::uint64_t generation) {
    const Support::Uuid requestID = *request.requestID();
    const DidadivuProtocol::FileOperation operation = *request.fileOperation();
    const std::string operationName(DidadivuProtocol::wireName(operation));
    // Work for a connection that is gone is dropped, not done.
    if (!port_.isCurrentConnection(generation)) {
        printer_.print(
            HostEvents::fileOperationFailed(requestID.string(), operationName, "0", "connection is no longer current"));
        return;
    }
    std::vector<std::string> completed;
    std::string message;
    try {
        std::vector<std::string> results = operations_.performFileOperation(operation, request);
        // The count is printed before the results are moved into the reply, which leaves the
        // vector without its contents.
        printer_.print(
            HostEvents::fileOperationCompleted(requestID.string(), operationName, std::to_string(results.size())));
        return replies_.sendQuietly(generation, {.type = ControlMessageType::fileOperationResult,
                                                 .requestID = requestID,
                                                 .transferStatus = std::string("ok"),
                                                 .fileOperation = operation,
                                                 .resultPaths = std::move(results)});
    } catch (const FileOperationError& error) {
        // This error also carries the paths finished before the failure, so it has its own
        // handler; other exceptions supply only a text and leave `completed` empty.
        message = error.message();
        completed = error.completed();
    } catch (const std::exception& error) {
        message = error.what();
    }
    // File names on Linux are plain bytes and may not be valid UTF-8, and they can appear in error
    // texts too. Both are repaired before they go into the event line and the reply.
    message = Support::repairUtf8(message);
    for (std::string& path : completed) path = Support::repairUtf8(path);
    printer_.print(
        HostEvents::fileOperationFailed(requestID.string(), operationName, std::to_string(completed.size()), message));
    ControlMessage::Fields fields{.type = ControlMessageType::fileOperationResult,
                                  .requestID = requestID,
                                  .errorMessage = message,
                                  .transferStatus = std::string("error"),
                                  .fileOperation = operation};
    // With nothing completed the field stays unset instead of holding an empty list. If two paths
    // were finished before the failure, the reply has status "error" and still lists both, so the
    // client can tell what has changed.
    if (!completed.empty()) fields.resultPaths = std::move(completed);
    replies_.sendQuietly(generation, std::move(fields));
}

}  // namespace DidadivuHost::Files
