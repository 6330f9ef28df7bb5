#include "DidadivuHost/CLIStreamingSession.h"

// The client's file requests and upload chunks, handed to the file service
// under the generation of the connection being served. Without a file port
// they are not served.

namespace DidadivuHost {

using DidadivuProtocol::ControlMessage;

std::optional<std::uint64_t> CLIStreamingSession::fileGeneration() const {
    if (fileConnectionGeneration_) return fileConnectionGeneration_();
    return connectionGeneration();
}

void CLIStreamingSession::handleFileListRequest(const ControlMessage& message) {
    if (!files_) return;
    if (const auto generation = fileGeneration()) files_->handleFileListRequest(message, *generation);
}

void CLIStreamingSession::handleFileDownloadRequest(const ControlMessage& message) {
    if (!files_) return;
    if (const auto generation = fileGeneration()) files_->handleFileDownloadRequest(message, *generation);
}

void CLIStreamingSession::handleFileUploadRequest(const ControlMessage& message) {
    if (!files_) return;
    if (const auto generation = fileGeneration()) files_->handleFileUploadRequest(message, *generation);
}

void CLIStreamingSession::handleFileOperationRequest(const ControlMessage& message) {
    if (!files_) return;
    if (const auto generation = fileGeneration()) files_->handleFileOperationRequest(message, *generation);
}

void CLIStreamingSession::handleUploadChunk(const DidadivuProtocol::FileChunk& chunk) {
    if (!files_) return;
    // Chunks pass the same admission gate as the control messages.
    if (!admittedUnderGate()) return;
    if (const auto generation = fileGeneration()) files_->handleUploadChunk(chunk, *generation);
}

void CLIStreamingSession::expireIdleUploads() {
    if (files_) files_->expireIdleUploads();
}

}  // namespace DidadivuHost
