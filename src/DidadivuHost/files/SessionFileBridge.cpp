/*
 * Passes file requests and upload chunks on to the file service, stamped with the connection's
 * generation. The generation is asked for anew on each of these calls rather than stored, so it
 * follows a change of connection. Expiry and abort do not ask for it and so also work when no
 * connection is known.
 */
#include "DidadivuHost/files/SessionFileBridge.h"

#include <utility>

namespace DidadivuHost::Files {

using DidadivuProtocol::ControlMessage;

SessionFileBridge::SessionFileBridge(FileTransferPort* port, DidadivuDiagnostics::EventLinePrinter& printer,
                                     std::optional<FileServiceEnvironment> environment,
                                     ConnectionGeneration connectionGeneration)
    : connectionGeneration_(std::move(connectionGeneration)) {
    if (port != nullptr) {
        // Only one branch is evaluated: the current user's environment is not looked up when one
        // was passed in.
        files_ = std::make_unique<FileService>(
            *port, printer, environment ? std::move(*environment) : FileServiceEnvironment::currentUser());
    }
}

void SessionFileBridge::handleFileListRequest(const ControlMessage& message) {
    if (!files_) return;
    // This tests whether a generation exists, not its number, so generation 0 is served.
    if (const auto generation = connectionGeneration_()) files_->handleFileListRequest(message, *generation);
}

void SessionFileBridge::handleFileDownloadRequest(const ControlMessage& message) {
    if (!files_) return;
    if (const auto generation = connectionGeneration_()) files_->handleFileDownloadRequest(message, *generation);
}

void SessionFileBridge::handleFileUploadRequest(const ControlMessage& message) {
    if (!files_) return;
    if (const auto generation = connectionGeneration_()) files_->handleFileUploadRequest(message, *generation);
}

void SessionFileBridge::handleFileOperationRequest(const ControlMessage& message) {
    if (!files_) return;
    if (const auto generation = connectionGeneration_()) files_->handleFileOperationRequest(message, *generation);
}

// A chunk carries the generation current on its arrival. If an upload began under 4 and the
// connection is now 5, its late chunk is passed on as 5 and does not match the upload.
void SessionFileBridge::handleUploadChunk(const DidadivuProtocol::FileChunk& chunk) {
    if (!files_) return;
    if (const auto generation = connectionGeneration_()) files_->handleUploadChunk(chunk, *generation);
}

void SessionFileBridge::expireIdleUploads() {
    if (files_) files_->expireIdleUploads();
}

void SessionFileBridge::abortUploads() {
    if (files_) files_->abortUploads();
}

}  // namespace DidadivuHost::Files
