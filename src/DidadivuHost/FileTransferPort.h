#pragma once

#include <cstdint>

#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"

namespace DidadivuHost {

// What the file service needs of the connection it serves. Every call names
// the generation of the connection the work belongs to; an implementation
// fails (throws) when that connection is no longer the current one, so no
// reply or chunk ever reaches a later client. Failures are thrown as
// exceptions whose what() describes them (TransportError in the host).
class FileTransferPort {
public:
    virtual ~FileTransferPort() = default;

    // Whether `generation` is the connection being served now.
    virtual bool isCurrentConnection(std::uint64_t generation) const = 0;
    // Sends one control message on the control stream.
    virtual void sendControl(std::uint64_t generation, const DidadivuProtocol::ControlMessage& message) = 0;
    // Whether the connection's download file stream has started.
    virtual bool isFileStreamReady(std::uint64_t generation) const = 0;
    // Opens the download file stream (replacing an earlier one).
    virtual void openFileStream(std::uint64_t generation) = 0;
    // Writes one byte at the start of the file stream; allowed while its
    // start is pending.
    virtual void sendChannelTag(std::uint64_t generation, std::uint8_t tag) = 0;
    // Sends one chunk on the ready file stream. Waits until the stream has
    // room for it (bounded by the transport), so a download never queues
    // more than the transport's file-stream bound.
    virtual void sendFileChunk(std::uint64_t generation, const DidadivuProtocol::FileChunk& chunk) = 0;
};

}  // namespace DidadivuHost
