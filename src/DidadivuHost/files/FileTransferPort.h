#pragma once

#include <cstdint>
#include <stdexcept>

#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"

namespace DidadivuHost::Files {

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

// Serves the port from a transport with the QUIC server's operations
// (currentConnection() with its generation, sendControl, openFileStream,
// isFileStreamReady, sendChannelTag, sendFileChunk). Work of a connection
// that is no longer current fails before it reaches the transport.
template <typename Transport>
class FileTransferPortAdapter final : public FileTransferPort {
public:
    explicit FileTransferPortAdapter(Transport& transport) : transport_(transport) {}

    bool isCurrentConnection(std::uint64_t generation) const override {
        const auto connection = transport_.currentConnection();
        return connection && connection->generation == generation;
    }
    void sendControl(std::uint64_t generation, const DidadivuProtocol::ControlMessage& message) override {
        requireCurrent(generation);
        transport_.sendControl(message);
    }
    bool isFileStreamReady(std::uint64_t generation) const override {
        return isCurrentConnection(generation) && transport_.isFileStreamReady();
    }
    void openFileStream(std::uint64_t generation) override {
        requireCurrent(generation);
        transport_.openFileStream();
    }
    void sendChannelTag(std::uint64_t generation, std::uint8_t tag) override {
        requireCurrent(generation);
        transport_.sendChannelTag(tag);
    }
    void sendFileChunk(std::uint64_t generation, const DidadivuProtocol::FileChunk& chunk) override {
        requireCurrent(generation);
        transport_.sendFileChunk(chunk);
    }

private:
    void requireCurrent(std::uint64_t generation) const {
        if (!isCurrentConnection(generation)) throw std::runtime_error("connection is no longer current");
    }

    Transport& transport_;
};

}  // namespace DidadivuHost::Files
