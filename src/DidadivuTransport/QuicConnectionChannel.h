#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DidadivuTransport/TransportError.h"
#include "Support/BigEndian.h"

namespace DidadivuTransport {

// What the host knows about one established connection.
struct QuicConnectionInfo {
    std::uint64_t generation = 0;
    std::optional<std::string> remoteAddress;               // "1.2.3.4:5678" or "[::1]:5678"
    std::optional<Support::Bytes> peerCertificateDER;       // what the client presented, if anything
    std::optional<std::string> peerCertificateFingerprint;  // its SHA-256, display form
};

// One complete length-prefixed frame received on a stream.
struct QuicInboundFrame {
    enum class Kind { control, fileChunk };
    Kind kind = Kind::control;
    std::int64_t streamId = -1;
    Support::Bytes bytes;  // length prefix included
};

// Bounds of the buffers a channel keeps for one connection.
struct QuicChannelLimits {
    std::uint64_t controlUnacknowledgedBytes = 16u << 20;
    std::uint64_t videoUnacknowledgedBytes = 8u << 20;
    std::uint64_t fileUnacknowledgedBytes = 4u << 20;
    std::size_t datagramQueueEntries = 64;
};

enum class QuicOutboundStream { control, video, file };

// The meeting point of the host's threads and the endpoint's I/O thread for
// one connection. Host threads queue outgoing bytes and take received frames;
// the I/O thread moves the queued bytes into the QUIC streams, reports
// acknowledgements and delivers frames. Every queue is bounded: outgoing
// stream bytes count until the peer acknowledges them, received frames are
// bounded by the flow-control credit that is given back only as the host
// takes them, and the datagram queue drops its oldest entry when full.
class QuicConnectionChannel {
public:
    using Wake = std::function<void()>;

    // `onInbound` is told (on the I/O thread, no lock held) after each
    // delivered frame or receive error.
    QuicConnectionChannel(QuicConnectionInfo info, QuicChannelLimits limits, Wake wake, Wake onInbound = {});
    QuicConnectionChannel(const QuicConnectionChannel&) = delete;
    QuicConnectionChannel& operator=(const QuicConnectionChannel&) = delete;

    const QuicConnectionInfo& info() const { return info_; }
    std::uint64_t generation() const { return info_.generation; }

    // ---- host side, any thread; failures are TransportError ----
    void sendControl(Support::Bytes frame);
    // Fails as congested when the video bytes not yet acknowledged would pass
    // the bound; the caller drops the frame.
    void sendVideo(Support::Bytes frame);
    // Queues one datagram; a full queue drops its oldest entry. Returns the
    // number of entries dropped (0 or 1).
    std::size_t sendDatagram(Support::Bytes payload, std::string_view label);
    void openFileStream();
    // Queues bytes on the file stream even while its start is pending.
    void sendFileTag(std::uint8_t tag);
    // Waits up to maxWait for room on the ready file stream, then queues.
    void sendFileBytes(Support::Bytes bytes, std::chrono::milliseconds maxWait);
    void closeFileStream();
    std::optional<QuicInboundFrame> takeFrame(QuicInboundFrame::Kind kind);
    std::optional<TransportError> pendingReceiveError() const;
    std::optional<TransportError> takeReceiveError();
    // Closes this connection (only this one) with CONNECTION_CLOSE.
    void requestClose(std::string reason);

    bool isControlStreamReady() const;
    bool isVideoStreamReady() const;
    bool isFileStreamOpen() const;
    bool isFileStreamReady() const;
    bool isGone() const;
    std::size_t outstandingDatagramCount() const;
    std::uint64_t unacknowledgedBytes(QuicOutboundStream stream) const;

    // ---- I/O thread ----
    // The file stream's operations in call order: a new stream (ending the
    // previous one after its bytes), bytes, or the end of the stream.
    struct FileCommand {
        enum class Kind { open, bytes, close };
        Kind kind = Kind::bytes;
        Support::Bytes bytes;
        std::uint64_t serial = 0;  // open: the number that later reports name
    };
    struct Pending {
        std::deque<Support::Bytes> control, video, datagrams;
        std::deque<FileCommand> file;
        std::vector<std::pair<std::int64_t, std::uint64_t>> consumed;  // credit to give back
        std::optional<std::string> closeReason;
    };
    // Moves everything queued by the host into `out` (appending).
    void collect(Pending& out);
    void setControlStreamReady(bool ready);
    void setVideoStreamReady(bool ready);
    // The file stream opened as `serial` has started, or is gone; reports on
    // a stream the host has since replaced are ignored.
    void setFileStreamReady(std::uint64_t serial);
    void setFileStreamClosed(std::uint64_t serial);
    void setPeerDatagramLimit(std::size_t maxPayload);
    void acknowledged(QuicOutboundStream stream, std::uint64_t bytes);
    void datagramsSent(std::size_t count);
    void datagramsFinished(std::size_t count);
    void deliver(QuicInboundFrame frame);
    void deliverError(TransportError error);
    // The connection is closing or closed: every wait ends, sends fail.
    void markGone();

private:
    enum class FileState { none, opening, ready };

    void wakeEndpoint();
    std::uint64_t& unacked(QuicOutboundStream stream);

    const QuicConnectionInfo info_;
    const QuicChannelLimits limits_;
    const Wake wake_;
    const Wake onInbound_;

    mutable std::mutex mutex_;
    std::condition_variable fileRoom_;
    Pending pending_;
    bool hasPending_ = false;
    std::uint64_t controlUnacked_ = 0, videoUnacked_ = 0, fileUnacked_ = 0;
    bool controlReady_ = false, videoReady_ = false;
    FileState fileState_ = FileState::none;
    std::uint64_t fileSerial_ = 0;
    std::size_t peerDatagramLimit_ = 0;
    std::size_t datagramsInFlight_ = 0;
    std::deque<QuicInboundFrame> controlFrames_, fileFrames_;
    std::optional<TransportError> receiveError_;
    bool gone_ = false;
};

}  // namespace DidadivuTransport
