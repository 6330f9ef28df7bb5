/*
 * Serves one file to a client in two steps: the first checks the request, opens the file and
 * announces its size, the second sends the content in chunks. The prepared download carries the
 * open descriptor and the announced size from one to the other, so streaming does not look up the
 * path again. Refusals and failures mostly become error messages with the transfer's id, and a
 * finished transfer ends with a completion message holding the count of bytes sent.
 */
#include "DidadivuHost/files/FileDownload.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/files/FileServiceError.h"
#include "DidadivuHost/files/HeldFolder.h"
#include "DidadivuProtocol/Constants.h"

namespace DidadivuHost::Files {

namespace HostEvents = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;
using DidadivuProtocol::FileChunk;
using DidadivuProtocol::FileChunkFlags;

// Gives a value only once the begin message was sent; after an empty result there is nothing to
// stream. The checks by path give precise error codes, and those on the opened descriptor decide
// what is really sent.
std::optional<PreparedDownload> FileDownload::prepare(const ControlMessage& request, std::uint64_t generation) const {
    // Without an id no error message could be matched to a transfer, so such a request gets no
    // answer.
    if (!request.filePath() || !request.requestID()) return std::nullopt;
    const Support::Uuid transferID = *request.requestID();
    const std::string path = rules_.resolveFilePath(*request.filePath());
    const auto refuse = [&](std::string_view code, const std::string& message) {
        replies_.sendFileTransferError(generation, transferID, code, message);
        return std::nullopt;
    };

    if (!rules_.isListablePath(path)) return refuse("UNREADABLE", "file is not readable: " + path);
    struct stat target {};
    // stat() follows links, so a link to a folder is answered with IS_DIRECTORY.
    if (::stat(path.c_str(), &target) != 0) return refuse("NOT_FOUND", "file not found: " + path);
    if (S_ISDIR(target.st_mode)) return refuse("IS_DIRECTORY", "not a regular file: " + path);
    // AT_EACCESS tests with the effective user and group, the ones that count when the file is
    // opened.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
        return refuse("UNREADABLE", "file is not readable: " + path);
    }

    // Opened beneath its held folder, non-blocking, so that a FIFO or a
    // device cannot hold the queue; only a regular file passes the check on
    // the opened descriptor. A link at the file's own name may lead
    // elsewhere, so what was opened is judged below.
    const auto parent = HeldFolder::openParent(path);
    // Stays empty when the parent folder cannot be held, which then takes the same error branch as
    // a failed open.
    Support::UniqueFd file;
    if (parent)
        file = Support::UniqueFd(
            ::openat(parent->first.fd(), parent->second.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        if (errno == EACCES || errno == EPERM) return refuse("UNREADABLE", "file is not readable: " + path);
        return refuse("READ_FAILED", "cannot open input stream");
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return refuse("READ_FAILED", "cannot open input stream");
    // FIFOs and devices share the IS_DIRECTORY code with folders.
    if (!S_ISREG(opened.st_mode)) return refuse("IS_DIRECTORY", "not a regular file: " + path);
    // Nor may it be a private file under another name (a hard link).
    if (rules_.protectedIdentities().contains(opened)) return refuse("UNREADABLE", "file is not readable: " + path);
    // The file that was opened must pass the browsing rule as well (a link
    // swapped after the check above).
    const std::optional<std::string> real = HeldFolder::descriptorPath(file.get());
    if (!real || !rules_.isListablePath(*real)) return refuse("UNREADABLE", "file is not readable: " + path);

    // Taken from the opened descriptor and not from the earlier stat(), so the size belongs to the
    // file that will be read.
    const auto size = static_cast<std::uint64_t>(opened.st_size);
    try {
        replies_.port().sendControl(generation, ControlMessage({.type = ControlMessageType::fileDownloadBegin,
                                                                .requestID = transferID,
                                                                .filePath = path,
                                                                .totalBytes = size,
                                                                .direction = std::string("download")}));
    } catch (const std::exception& error) {
        // The failure is only printed; the client is sent no error message for it.
        replies_.print(HostEvents::fileDownloadBeginFailed(transferID.string(), path, error.what()));
        return std::nullopt;
    }
    replies_.print(HostEvents::fileDownloadStarted(transferID.string(), path, std::to_string(size)));
    // The descriptor moves into the result, whose owner keeps the file open until stream() is done
    // with it.
    return PreparedDownload{generation, transferID, path, std::move(file), size};
}

// Makes sure that the file stream of this generation can take chunks. A stream that is ready
// already is used as it is, without a second open or tag.
bool FileDownload::startFileStream(const PreparedDownload& download) const {
    FileTransferPort& port = replies_.port();
    if (port.isFileStreamReady(download.generation)) return true;
    try {
        port.openFileStream(download.generation);
    } catch (const std::exception& error) {
        replies_.sendFileTransferError(download.generation, download.transferID, "STREAM_OPEN", error.what());
        return false;
    }
    // Waits at most readinessChecks times readinessInterval and stops early once the stream is
    // ready.
    for (int check = 0; check < readinessChecks && !port.isFileStreamReady(download.generation); ++check) {
        sleep_(readinessInterval);
    }
    // Asked again because the loop also ends when its checks are used up.
    if (!port.isFileStreamReady(download.generation)) {
        replies_.sendFileTransferError(download.generation, download.transferID, "STREAM_NOT_READY",
                                       "file stream did not become ready");
        return false;
    }
    try {
        // The tag goes out on the newly opened stream before stream() sends the first chunk.
        port.sendChannelTag(download.generation, DidadivuProtocol::fileChannelTag);
    } catch (const std::exception& error) {
        replies_.sendFileTransferError(download.generation, download.transferID, "TAG_SEND", error.what());
        return false;
    }
    return true;
}

void FileDownload::stream(PreparedDownload& download, const std::atomic<bool>& stopping) const {
    if (!startFileStream(download)) return;

    FileTransferPort& port = replies_.port();
    std::vector<std::uint8_t> buffer(chunkSize);
    std::uint64_t sent = 0;
    // The announced size bounds the transfer: a file that grew meanwhile is
    // cut there, one that shrank ends early.
    while (sent < download.totalBytes) {
        // Looked at once per chunk, so a stop takes effect after the read and send in progress.
        if (stopping.load()) {
            replies_.sendFileTransferError(download.generation, download.transferID, "SEND_FAILED",
                                           "file service stopped");
            return;
        }
        // With 10 bytes announced and 6 sent, at most 4 are asked for, even if the file has grown.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, download.totalBytes - sent));
        ssize_t got;
        do {
            got = ::read(download.file.get(), buffer.data(), wanted);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error = errno;
            replies_.sendFileTransferError(download.generation, download.transferID, "READ_FAILED",
                                           error != 0 ? systemErrorText(error) : "input stream read failed");
            return;
        }
        // The file is shorter than announced; the completion message then carries the smaller
        // count.
        if (got == 0) break;
        const auto length = static_cast<std::uint64_t>(got);
        // The offset is the position before this chunk. With 10 bytes announced, 6 sent and 4
        // read, 6 + 4 reaches 10 and the chunk is flagged as the last one.
        FileChunk chunk{.transferID = download.transferID,
                        .offset = sent,
                        .totalLength = download.totalBytes,
                        .flags = sent + length >= download.totalBytes ? FileChunkFlags::endOfFile : FileChunkFlags{},
                        .payload = Support::Bytes(buffer.begin(), buffer.begin() + got)};
        try {
            port.sendFileChunk(download.generation, chunk);
        } catch (const std::exception& error) {
            replies_.sendFileTransferError(download.generation, download.transferID, "SEND_FAILED", error.what());
            return;
        }
        // Counted only after the send returned without an error, so `sent` covers no chunk whose
        // send threw.
        sent += length;
    }
    // The loop does not run for an empty file, so one chunk without payload carries the
    // end-of-file flag.
    if (download.totalBytes == 0) {
        try {
            port.sendFileChunk(download.generation, FileChunk{.transferID = download.transferID,
                                                              .offset = 0,
                                                              .totalLength = 0,
                                                              .flags = FileChunkFlags::endOfFile});
        } catch (const std::exception&) {
            // Dropped like the completion message below.
        }
    }
    replies_.sendTransferComplete(download.generation, download.transferID, sent);
    replies_.print(HostEvents::fileDownloadCompleted(download.transferID.string(), std::to_string(sent)));
    // Closes the file at once on success; after the early returns above it stays open until the
    // caller lets go of `download`.
    download.file.reset();
}

}  // namespace DidadivuHost::Files
