#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DidadivuHost/files/FilePathRules.h"
#include "DidadivuHost/files/FileTransferReplies.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"
#include "Support/Clock.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Files {

// The open uploads of the host: accepting FILE_UPLOAD_REQUEST, writing the
// client's chunks in arrival order, finishing, failing and aborting. An
// upload never writes past its announced size, at most 16 are open at once
// and one that receives nothing for 60 seconds is aborted. A failed or
// aborted upload leaves no file behind. Requests and chunks come from the
// poll queue; the aborts may come from any thread.
class FileUploadWriter {
public:
    static constexpr std::size_t maxOpenUploads = 16;
    static constexpr std::chrono::seconds idleTimeout{60};

    FileUploadWriter(const FilePathRules& rules, const FileTransferReplies& replies,
                     std::shared_ptr<Support::Clock> clock);
    // Aborts what is still open.
    ~FileUploadWriter();
    FileUploadWriter(const FileUploadWriter&) = delete;
    FileUploadWriter& operator=(const FileUploadWriter&) = delete;

    void handleFileUploadRequest(const DidadivuProtocol::ControlMessage& request, std::uint64_t generation);
    // Chunks of unknown transfers, or of another connection's, are dropped.
    void handleUploadChunk(const DidadivuProtocol::FileChunk& chunk, std::uint64_t generation);
    // Fails every upload idle for 60 seconds (the client is told) and aborts
    // those of connections that are no longer current (it is not).
    void expireIdleUploads();
    // Aborts every open upload: partial files are removed, one
    // "didadivu_file_upload_aborted" line each, nothing is sent.
    void abortUploads();
    // The same for the uploads of one connection.
    void abortUploads(std::uint64_t generation);

private:
    struct UploadState;
    using UploadPointer = std::shared_ptr<UploadState>;

    void finishUpload(const UploadPointer& upload, bool success, std::optional<std::string> reason);
    void abort(const UploadPointer& upload);
    // Call with the upload's `io` held.
    static void removePartialFile(const UploadState& upload);
    void refuse(std::uint64_t generation, const Support::Uuid& transferID, std::string_view code,
                const std::string& message) const;

    const FilePathRules& rules_;
    const FileTransferReplies& replies_;
    const std::shared_ptr<Support::Clock> clock_;
    mutable std::mutex lock_;
    std::map<Support::Uuid, UploadPointer> activeUploads_;
};

}  // namespace DidadivuHost::Files
