#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "DidadivuHost/files/FilePathRules.h"
#include "DidadivuHost/files/FileServiceEnvironment.h"
#include "DidadivuHost/files/FileTransferReplies.h"
#include "Support/UniqueFd.h"
#include "Support/Uuid.h"

namespace DidadivuHost::Files {

// One accepted download between its announcement and its streaming: the
// file is already open, so what is streamed is what was checked and
// announced.
struct PreparedDownload {
    std::uint64_t generation = 0;
    Support::Uuid transferID;
    std::string path;
    Support::UniqueFd file;
    std::uint64_t totalBytes = 0;
};

// Downloads: the checks and the announcement (poll queue), then the
// streaming of the file's chunks on the download file stream (file-transfer
// queue). Every failure reaches the client as a transfer error.
class FileDownload {
public:
    static constexpr std::size_t chunkSize = 262144;
    static constexpr int readinessChecks = 1000;
    static constexpr std::chrono::milliseconds readinessInterval{5};

    FileDownload(const FilePathRules& rules, const FileTransferReplies& replies, FileServiceEnvironment::Sleeper sleep)
        : rules_(rules), replies_(replies), sleep_(std::move(sleep)) {}

    // Checks a FILE_DOWNLOAD_REQUEST, opens the file, announces it with
    // FILE_DOWNLOAD_BEGIN and returns the download to stream; nothing when
    // the request was refused (the client got its error) or ignored.
    std::optional<PreparedDownload> prepare(const DidadivuProtocol::ControlMessage& request,
                                            std::uint64_t generation) const;

    // Streams the file: opens and tags the file stream when needed, sends
    // chunks of up to 262144 bytes until the announced size, then
    // FILE_TRANSFER_COMPLETE. Stops early when `stopping` becomes true.
    void stream(PreparedDownload& download, const std::atomic<bool>& stopping) const;

private:
    bool startFileStream(const PreparedDownload& download) const;

    const FilePathRules& rules_;
    const FileTransferReplies& replies_;
    FileServiceEnvironment::Sleeper sleep_;
};

}  // namespace DidadivuHost::Files
