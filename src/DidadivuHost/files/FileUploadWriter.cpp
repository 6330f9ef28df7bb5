/*
 * Receives uploaded files: a request checks the target folder, creates the file and enters an
 * UploadState in activeUploads_; chunks append to it until the end-of-file chunk, an error, an
 * idle timeout or an abort ends it. lock_ guards the table and lastActivity, each upload's io its
 * file and phase, and the two are never held together. Handlers take a shared pointer under lock_
 * and use it after releasing, so an upload may leave the table while a handler still holds it.
 * Whoever first moves the phase away from open settles the outcome; later callers return without
 * reply or event line.
 */
#include "DidadivuHost/files/FileUploadWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "DidadivuDiagnostics/HostEvents.h"
#include "DidadivuHost/files/FileNameRules.h"
#include "DidadivuHost/files/FileServiceError.h"
#include "DidadivuHost/files/FileSpace.h"
#include "DidadivuHost/files/HeldFolder.h"
#include "Support/UniqueFd.h"

namespace DidadivuHost::Files {

namespace HostEvents = DidadivuDiagnostics::HostEvents;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;
using DidadivuProtocol::FileChunk;
using DidadivuProtocol::FileChunkFlags;

namespace {
constexpr int createAttempts = 8;
}

// One open upload. The table and the handlers share it; `io` guards the file
// and the phase, so an abort never closes a descriptor under a write.
struct FileUploadWriter::UploadState {
    // An upload leaves open once and never returns to it; that keeps the file from being closed or
    // removed twice.
    enum class Phase { open, completed, failed, aborted };

    Support::Uuid transferID;
    std::string destinationPath;
    std::uint64_t generation = 0;
    std::uint64_t totalBytes = 0;
    Support::Clock::TimePoint lastActivity;  // guarded by the table's lock

    std::mutex io;
    // The folder the file was created in and its name there; the removal of
    // a partial file goes through them, never through a path.
    std::optional<HeldFolder> folder;
    std::string fileName;
    Support::UniqueFd handle;
    // Never more than totalBytes, which the remaining-size subtraction in handleUploadChunk relies
    // on.
    std::uint64_t received = 0;
    Phase phase = Phase::open;
};

FileUploadWriter::FileUploadWriter(const FilePathRules& rules, const FileTransferReplies& replies,
                                   std::shared_ptr<Support::Clock> clock)
    : rules_(rules), replies_(replies), clock_(std::move(clock)) {}

// Open uploads lose their partial files here and an event line is printed for each, so the printer
// behind replies_ must still exist.
FileUploadWriter::~FileUploadWriter() { abortUploads(); }

void FileUploadWriter::refuse(std::uint64_t generation, const Support::Uuid& transferID, std::string_view code,
                              const std::string& message) const {
    replies_.sendFileTransferError(generation, transferID, code, message);
}

void FileUploadWriter::handleFileUploadRequest(const ControlMessage& request, std::uint64_t generation) {
    // A request lacking any of the four fields is dropped without a reply.
    if (!request.directoryPath() || !request.fileName() || !request.totalBytes() || !request.requestID()) return;
    const Support::Uuid transferID = *request.requestID();
    const std::uint64_t totalBytes = *request.totalBytes();

    std::string name;
    try {
        // A NUL anywhere in the name as sent is refused, not cut off with the folder part.
        if (FilePathRules::holdsNul(*request.fileName())) throw FileOperationError::refused("NUL in name");
        name = FileNameRules::sanitizedName(FileNameRules::lastPathComponent(*request.fileName()));
    } catch (const FileOperationError&) {
        return refuse(generation, transferID, "INVALID_NAME", "invalid file name: " + *request.fileName());
    }
    const std::string folder = rules_.resolveFilePath(*request.directoryPath());
    // A first check on the path alone, which answers the client early; the decisive one is made on
    // the held folder below.
    if (!rules_.isWithinHome(folder)) {
        return refuse(generation, transferID, "READ_ONLY", "홈 폴더 밖은 읽기 전용입니다: " + folder);
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return refuse(generation, transferID, "NO_SUCH_DIR", "no such directory: " + folder);
    }
    if (totalBytes > 0) {
        // An unknown capacity does not refuse the upload; a full disk then shows up as a write
        // error in handleUploadChunk. An empty file skips the check.
        const std::optional<std::int64_t> capacity = FileSpace::availableCapacity(folder);
        if (capacity && !FileSpace::hasRoomFor(*capacity, totalBytes)) {
            return refuse(generation, transferID, "NO_SPACE", "디스크 여유 공간이 부족합니다");
        }
    }
    // Creating an entry needs both write and search permission; AT_EACCESS tests the effective
    // user, as openat does.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return refuse(generation, transferID, "NOT_WRITABLE", "directory is not writable: " + folder);
    }
    {
        std::lock_guard guard(lock_);
        // A repeated identifier takes over its old slot, so it passes even when the table is full.
        const bool replacing = activeUploads_.count(transferID) != 0;
        if (!replacing && activeUploads_.size() >= maxOpenUploads) {
            return refuse(generation, transferID, "UPLOAD_FAILED",
                          "too many open uploads (at most " + std::to_string(maxOpenUploads) + ")");
        }
    }

    // The folder is held from here on, and judged again as what it is now:
    // a link or a rename since the checks above cannot carry the file
    // elsewhere.
    std::optional<HeldFolder> held = HeldFolder::open(folder);
    if (!held) return refuse(generation, transferID, "NO_SUCH_DIR", "no such directory: " + folder);
    if (!rules_.isWithinHome(*held)) {
        return refuse(generation, transferID, "READ_ONLY", "홈 폴더 밖은 읽기 전용입니다: " + folder);
    }

    // The name is chosen free and then created exclusively; should another
    // process take it in between, the next free name is chosen.
    std::string fileName;
    Support::UniqueFd file;
    for (int attempt = 0; attempt < createAttempts && !file; ++attempt) {
        fileName = FileNameRules::uniqueDestinationName(*held, name);
        // O_EXCL never opens an existing file, so an upload can't overwrite one; the umask narrows
        // mode 0666.
        file = Support::UniqueFd(
            ::openat(held->fd(), fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        // Only a name collision leads to another try; other errors go straight to the
        // CREATE_FAILED reply.
        if (!file && errno != EEXIST) break;
    }
    const std::string destination = FileNameRules::joinPath(folder, fileName);
    if (!file) return refuse(generation, transferID, "CREATE_FAILED", "cannot create " + destination);

    auto upload = std::make_shared<UploadState>();
    upload->transferID = transferID;
    upload->destinationPath = destination;
    upload->generation = generation;
    upload->totalBytes = totalBytes;
    upload->lastActivity = clock_->now();
    upload->folder = std::move(held);
    upload->fileName = fileName;
    upload->handle = std::move(file);

    UploadPointer replaced;
    {
        std::lock_guard guard(lock_);
        // A new identifier gets an empty slot, leaving `replaced` null. The exchange happens under
        // one lock, so a chunk finds either the old upload or the new one.
        UploadPointer& slot = activeUploads_[transferID];
        replaced = std::move(slot);
        slot = upload;
    }
    // A repeated identifier: the earlier upload cannot receive chunks any
    // more, so its partial file goes.
    if (replaced) abort(replaced);

    replies_.print(HostEvents::fileUploadStarted(transferID.string(), destination, std::to_string(totalBytes)));
    // Sent after the table holds the upload, so chunks that follow the reply find it. filePath
    // carries the name actually chosen, which may differ from the requested one.
    replies_.sendQuietly(generation, {.type = ControlMessageType::fileUploadBegin,
                                      .requestID = transferID,
                                      .filePath = destination,
                                      .totalBytes = totalBytes,
                                      .direction = std::string("upload")});
}

void FileUploadWriter::handleUploadChunk(const FileChunk& chunk, std::uint64_t generation) {
    UploadPointer upload;
    {
        std::lock_guard guard(lock_);
        const auto found = activeUploads_.find(chunk.transferID);
        // Late chunks of a finished upload, and chunks from another connection, are dropped
        // without a reply.
        if (found == activeUploads_.end() || found->second->generation != generation) return;
        upload = found->second;
        upload->lastActivity = clock_->now();
    }
    if (chunk.flags.contains(FileChunkFlags::error)) {
        return finishUpload(upload, false, "client aborted the transfer");
    }

    std::optional<std::string> failure;
    bool complete = false;
    {
        std::lock_guard io(upload->io);
        // The upload may have ended between the table lookup and this lock.
        if (upload->phase != UploadState::Phase::open) return;
        const std::uint64_t size = chunk.payload.size();
        // Compared with what is left, so the test cannot overflow: with 8 of 10 bytes received, 3
        // more fail as "got 11 of 10" and nothing of the chunk is written.
        if (size > upload->totalBytes - upload->received) {
            failure = "size mismatch: got " + std::to_string(upload->received + size) + " of " +
                      std::to_string(upload->totalBytes);
        } else {
            std::size_t written = 0;
            while (written < chunk.payload.size()) {
                const ssize_t n =
                    ::write(upload->handle.get(), chunk.payload.data() + written, chunk.payload.size() - written);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    failure = systemErrorText(errno);
                    break;
                }
                written += static_cast<std::size_t>(n);
            }
            upload->received += written;
        }
        // Missing bytes can be judged only once the end is flagged. An empty file completes with
        // total 0 and one empty chunk carrying the flag.
        if (!failure && chunk.flags.contains(FileChunkFlags::endOfFile)) {
            if (upload->received == upload->totalBytes) {
                complete = true;
            } else {
                failure = "size mismatch: got " + std::to_string(upload->received) + " of " +
                          std::to_string(upload->totalBytes);
            }
        }
    }
    // Called with io released, because finishUpload locks it again and std::mutex is not
    // recursive.
    if (failure) return finishUpload(upload, false, std::move(failure));
    if (complete) finishUpload(upload, true, std::nullopt);
}

void FileUploadWriter::finishUpload(const UploadPointer& upload, bool success, std::optional<std::string> reason) {
    {
        std::lock_guard guard(lock_);
        const auto found = activeUploads_.find(upload->transferID);
        // The pointers are compared because a repeated identifier may have put a newer upload
        // under the same key, which must stay.
        if (found != activeUploads_.end() && found->second == upload) activeUploads_.erase(found);
    }
    std::uint64_t received = 0;
    {
        std::lock_guard io(upload->io);
        if (upload->phase != UploadState::Phase::open) return;
        upload->phase = success ? UploadState::Phase::completed : UploadState::Phase::failed;
        // Runs before the resets, since it needs both the open file and the held folder.
        if (!success) removePartialFile(*upload);
        upload->handle.reset();
        upload->folder.reset();
        received = upload->received;
    }
    if (success) {
        replies_.print(HostEvents::fileUploadCompleted(upload->transferID.string(), upload->destinationPath,
                                                       std::to_string(received)));
        replies_.sendTransferComplete(upload->generation, upload->transferID, received);
        return;
    }
    replies_.sendFileTransferError(upload->generation, upload->transferID, "UPLOAD_FAILED",
                                   reason.value_or("upload failed"));
}

void FileUploadWriter::removePartialFile(const UploadState& upload) {
    if (!upload.folder || !upload.handle) return;
    // Only while the name in the folder it was made in is still the file
    // this upload created and holds open; whatever took the name since (the
    // client may rename in that folder) is left alone.
    struct stat own {};
    struct stat named {};
    if (::fstat(upload.handle.get(), &own) != 0 || !upload.folder->entryStatus(upload.fileName, named)) return;
    // Device and inode together identify a file, and the open descriptor keeps that inode number
    // from being reused meanwhile.
    if (own.st_dev != named.st_dev || own.st_ino != named.st_ino) return;
    ::unlinkat(upload.folder->fd(), upload.fileName.c_str(), 0);
}

// Ends an upload like a failed finishUpload, but sends the client nothing and leaves the table
// alone, so callers take the entry out first.
void FileUploadWriter::abort(const UploadPointer& upload) {
    {
        std::lock_guard io(upload->io);
        if (upload->phase != UploadState::Phase::open) return;
        upload->phase = UploadState::Phase::aborted;
        removePartialFile(*upload);
        upload->handle.reset();
        upload->folder.reset();
    }
    replies_.print(HostEvents::fileUploadAborted(upload->transferID.string(), upload->destinationPath));
}

void FileUploadWriter::abortUploads() {
    std::map<Support::Uuid, UploadPointer> taken;
    {
        std::lock_guard guard(lock_);
        // Emptying the table under the lock lets the aborts, which do file work and wait for io,
        // run without it.
        taken.swap(activeUploads_);
    }
    for (const auto& [id, upload] : taken) abort(upload);
}

void FileUploadWriter::abortUploads(std::uint64_t generation) {
    std::vector<UploadPointer> taken;
    {
        std::lock_guard guard(lock_);
        for (auto it = activeUploads_.begin(); it != activeUploads_.end();) {
            if (it->second->generation == generation) {
                taken.push_back(it->second);
                it = activeUploads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const UploadPointer& upload : taken) abort(upload);
}

void FileUploadWriter::expireIdleUploads() {
    const Support::Clock::TimePoint now = clock_->now();
    // A snapshot, so that the port is asked and uploads are ended without holding lock_, which
    // finishUpload takes itself.
    std::vector<std::pair<UploadPointer, bool>> uploads;  // with "idle"
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, upload] : activeUploads_) {
            uploads.emplace_back(upload, now - upload->lastActivity >= idleTimeout);
        }
    }
    for (const auto& [upload, idle] : uploads) {
        // A stale connection is checked before idleness: its client can no longer receive an
        // error, so the upload is aborted, not failed.
        if (!replies_.port().isCurrentConnection(upload->generation)) {
            {
                std::lock_guard guard(lock_);
                const auto found = activeUploads_.find(upload->transferID);
                if (found != activeUploads_.end() && found->second == upload) activeUploads_.erase(found);
            }
            abort(upload);
        } else if (idle) {
            // The client is still connected, so it gets UPLOAD_FAILED with the reason.
            finishUpload(upload, false, "no data received for " + std::to_string(idleTimeout.count()) + " seconds");
        }
    }
}

}  // namespace DidadivuHost::Files
