/*
 * Passes data between the host's threads and the connection's I/O thread, with shared state kept
 * under one mutex. Host calls check readiness and limits, add work to `pending_` and wake the
 * endpoint; the I/O side takes that work in one batch through `collect`, then reports
 * acknowledgements, stream readiness and received frames back. Byte counters rise when the host
 * queues data and fall on acknowledgement, which is what bounds the outbound queues. Callbacks run
 * after the lock is released, so they may call back into the channel. Once `markGone` has run,
 * sends throw and the readiness queries return false.
 */
#include "DidadivuTransport/QuicConnectionChannel.h"

#include <utility>

namespace DidadivuTransport {

namespace {

std::string congestionText(std::string_view stream, std::uint64_t unacked, std::uint64_t limit) {
    return std::string(stream) + " stream has " + std::to_string(unacked) + " unacknowledged bytes (limit " +
           std::to_string(limit) + ")";
}

}  // namespace

QuicConnectionChannel::QuicConnectionChannel(QuicConnectionInfo info, QuicChannelLimits limits, Wake wake,
                                             Wake onInbound)
    : info_(std::move(info)), limits_(limits), wake_(std::move(wake)), onInbound_(std::move(onInbound)) {}

void QuicConnectionChannel::wakeEndpoint() {
    if (wake_) wake_();
}

// The caller must hold `mutex_` for as long as it uses the returned reference, because this hands
// out the live counter and takes no lock itself.
std::uint64_t& QuicConnectionChannel::unacked(QuicOutboundStream stream) {
    switch (stream) {
    case QuicOutboundStream::control: return controlUnacked_;
    case QuicOutboundStream::video: return videoUnacked_;
    case QuicOutboundStream::file: break;
    }
    return fileUnacked_;
}

void QuicConnectionChannel::sendControl(Support::Bytes frame) {
    {
        std::lock_guard lock(mutex_);
        if (gone_ || !controlReady_) throw TransportError::msquicUnavailable("control stream is not established yet");
        // A frame is always accepted when nothing is outstanding, so one larger than the whole
        // limit can still go out. With a limit of 100, a 150-byte frame passes at zero; a
        // following 1-byte frame is refused, since 151 exceeds 100.
        if (controlUnacked_ != 0 && controlUnacked_ + frame.size() > limits_.controlUnacknowledgedBytes)
            throw TransportError::congested(
                congestionText("control", controlUnacked_, limits_.controlUnacknowledgedBytes));
        // Counted before the move below, which may leave `frame` empty.
        controlUnacked_ += frame.size();
        pending_.control.push_back(std::move(frame));
        hasPending_ = true;
    }
    wakeEndpoint();
}

void QuicConnectionChannel::sendVideo(Support::Bytes frame) {
    {
        std::lock_guard lock(mutex_);
        if (gone_ || !videoReady_) throw TransportError::msquicUnavailable("video stream is not ready yet");
        // Same rule as for control frames: the limit applies only while earlier video bytes are
        // unacknowledged. A refused frame is not queued, and the caller learns of it by the
        // exception.
        if (videoUnacked_ != 0 && videoUnacked_ + frame.size() > limits_.videoUnacknowledgedBytes)
            throw TransportError::congested(congestionText("video", videoUnacked_, limits_.videoUnacknowledgedBytes));
        videoUnacked_ += frame.size();
        pending_.video.push_back(std::move(frame));
        hasPending_ = true;
    }
    wakeEndpoint();
}

// Returns how many older queued datagrams were discarded to make room. Datagrams are limited by
// number of entries and not by unacknowledged bytes, so a full queue drops its oldest instead of
// throwing.
std::size_t QuicConnectionChannel::sendDatagram(Support::Bytes payload, std::string_view label) {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (gone_) throw TransportError::msquicUnavailable("connection is not established yet");
        if (peerDatagramLimit_ == 0)
            throw TransportError::msquicUnavailable("the client does not accept QUIC datagrams");
        if (payload.size() > peerDatagramLimit_)
            throw TransportError::msquicUnavailable(
                std::string(label) + " datagram of " + std::to_string(payload.size()) +
                " bytes exceeds the client's limit of " + std::to_string(peerDatagramLimit_) + " bytes");
        // With a limit of 8 and 8 entries waiting, one is dropped and the new one becomes the
        // eighth. The empty check ends the loop when the limit is 0, where the newest datagram is
        // still queued.
        while (pending_.datagrams.size() >= limits_.datagramQueueEntries && !pending_.datagrams.empty()) {
            pending_.datagrams.pop_front();
            ++dropped;
        }
        pending_.datagrams.push_back(std::move(payload));
        hasPending_ = true;
    }
    wakeEndpoint();
    return dropped;
}

void QuicConnectionChannel::openFileStream() {
    {
        std::lock_guard lock(mutex_);
        if (gone_) throw TransportError::msquicUnavailable("connection is not established yet");
        // Bytes queued for an earlier file stream stay with it; it ends after them.
        pending_.file.push_back(FileCommand{FileCommand::Kind::open, {}, ++fileSerial_});
        // The stream counts as open from here, but `sendFileBytes` refuses data until
        // `setFileStreamReady` reports this serial.
        fileState_ = FileState::opening;
        fileUnacked_ = 0;
        hasPending_ = true;
    }
    // A sender waiting for room on the previous file stream has to recheck the state, since that
    // stream has been replaced.
    fileRoom_.notify_all();
    wakeEndpoint();
}

void QuicConnectionChannel::sendFileTag(std::uint8_t tag) {
    {
        std::lock_guard lock(mutex_);
        // Unlike `sendFileBytes`, a tag is accepted while the stream is still opening. It adds one
        // byte to the count without checking the limit, so it neither waits nor reports
        // congestion.
        if (gone_ || fileState_ == FileState::none) throw TransportError::msquicUnavailable("file stream is not open");
        fileUnacked_ += 1;
        pending_.file.push_back(FileCommand{FileCommand::Kind::bytes, Support::Bytes{tag}, fileSerial_});
        hasPending_ = true;
    }
    wakeEndpoint();
}

// Blocks the calling thread for up to `maxWait` until the bytes fit. With a limit of 100 and 60
// outstanding, 50 bytes wait until at most 50 remain unacknowledged.
void QuicConnectionChannel::sendFileBytes(Support::Bytes bytes, std::chrono::milliseconds maxWait) {
    {
        std::unique_lock lock(mutex_);
        if (gone_ || fileState_ != FileState::ready)
            throw TransportError::msquicUnavailable("file stream is not ready yet");
        const std::uint64_t size = bytes.size();
        // The condition also turns true when the connection or stream goes away, so a waiter does
        // not sit out the full time. A true result therefore doesn't prove there is room, and both
        // states are tested again below.
        bool room = fileRoom_.wait_for(lock, maxWait, [&] {
            return gone_ || fileState_ != FileState::ready || fileUnacked_ == 0 ||
                   fileUnacked_ + size <= limits_.fileUnacknowledgedBytes;
        });
        if (gone_) throw TransportError::msquicUnavailable("connection is not established yet");
        if (fileState_ != FileState::ready) throw TransportError::msquicUnavailable("file stream is not ready yet");
        if (!room)
            throw TransportError::congested(congestionText("file", fileUnacked_, limits_.fileUnacknowledgedBytes));
        fileUnacked_ += size;
        pending_.file.push_back(FileCommand{FileCommand::Kind::bytes, std::move(bytes), fileSerial_});
        hasPending_ = true;
    }
    wakeEndpoint();
}

void QuicConnectionChannel::closeFileStream() {
    {
        std::lock_guard lock(mutex_);
        // A repeated close, or one after the stream has already ended, queues nothing.
        if (fileState_ == FileState::none) return;
        fileState_ = FileState::none;
        pending_.file.push_back(FileCommand{FileCommand::Kind::close, {}, fileSerial_});
        hasPending_ = true;
    }
    fileRoom_.notify_all();
    wakeEndpoint();
}

std::optional<QuicInboundFrame> QuicConnectionChannel::takeFrame(QuicInboundFrame::Kind kind) {
    std::optional<QuicInboundFrame> frame;
    {
        std::lock_guard lock(mutex_);
        auto& queue = kind == QuicInboundFrame::Kind::control ? controlFrames_ : fileFrames_;
        if (queue.empty()) return std::nullopt;
        frame = std::move(queue.front());
        queue.pop_front();
        if (!gone_) {
            // Tells the I/O thread how many bytes the host has taken from which stream, so that
            // receive credit can be returned to the client.
            pending_.consumed.emplace_back(frame->streamId, frame->bytes.size());
            hasPending_ = true;
        }
    }
    wakeEndpoint();
    return frame;
}

std::optional<TransportError> QuicConnectionChannel::pendingReceiveError() const {
    std::lock_guard lock(mutex_);
    return receiveError_;
}

std::optional<TransportError> QuicConnectionChannel::takeReceiveError() {
    std::lock_guard lock(mutex_);
    std::optional<TransportError> error = std::move(receiveError_);
    // Moving from an optional leaves it engaged, so without the reset the same error would be
    // reported again.
    receiveError_.reset();
    return error;
}

void QuicConnectionChannel::requestClose(std::string reason) {
    {
        std::lock_guard lock(mutex_);
        if (gone_) return;
        pending_.closeReason = std::move(reason);
        hasPending_ = true;
    }
    wakeEndpoint();
}

bool QuicConnectionChannel::isControlStreamReady() const {
    std::lock_guard lock(mutex_);
    return !gone_ && controlReady_;
}

bool QuicConnectionChannel::isVideoStreamReady() const {
    std::lock_guard lock(mutex_);
    return !gone_ && videoReady_;
}

bool QuicConnectionChannel::isFileStreamOpen() const {
    std::lock_guard lock(mutex_);
    return !gone_ && fileState_ != FileState::none;
}

bool QuicConnectionChannel::isFileStreamReady() const {
    std::lock_guard lock(mutex_);
    return !gone_ && fileState_ == FileState::ready;
}

bool QuicConnectionChannel::isGone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

std::size_t QuicConnectionChannel::outstandingDatagramCount() const {
    std::lock_guard lock(mutex_);
    return datagramsInFlight_ + pending_.datagrams.size();
}

std::uint64_t QuicConnectionChannel::unacknowledgedBytes(QuicOutboundStream stream) const {
    std::lock_guard lock(mutex_);
    return const_cast<QuicConnectionChannel*>(this)->unacked(stream);
}

// Moves everything queued into `out`, adding behind whatever the caller still holds from an
// earlier pass, so order within each queue is kept.
void QuicConnectionChannel::collect(Pending& out) {
    std::lock_guard lock(mutex_);
    if (!hasPending_) return;
    auto move = [](auto& from, auto& to) {
        // An empty target just swaps containers, which keeps the time under the lock short.
        if (to.empty()) {
            to.swap(from);
        } else {
            for (auto& bytes : from) to.push_back(std::move(bytes));
            from.clear();
        }
    };
    move(pending_.control, out.control);
    move(pending_.video, out.video);
    move(pending_.datagrams, out.datagrams);
    move(pending_.file, out.file);
    for (auto& entry : pending_.consumed) out.consumed.push_back(entry);
    pending_.consumed.clear();
    if (pending_.closeReason) out.closeReason = std::move(pending_.closeReason);
    pending_.closeReason.reset();
    hasPending_ = false;
}

void QuicConnectionChannel::setControlStreamReady(bool ready) {
    std::lock_guard lock(mutex_);
    controlReady_ = ready;
}

void QuicConnectionChannel::setVideoStreamReady(bool ready) {
    std::lock_guard lock(mutex_);
    videoReady_ = ready;
    // Bytes of a video stream that ended will not count against its successor.
    if (!ready) videoUnacked_ = 0;
}

void QuicConnectionChannel::setFileStreamReady(std::uint64_t serial) {
    {
        std::lock_guard lock(mutex_);
        // The serial rejects late news: if stream 2 was opened meanwhile, readiness of stream 1
        // changes nothing. The state check keeps a stream the host already closed from becoming
        // ready again.
        if (serial == fileSerial_ && fileState_ == FileState::opening) fileState_ = FileState::ready;
    }
    fileRoom_.notify_all();
}

void QuicConnectionChannel::setFileStreamClosed(std::uint64_t serial) {
    {
        std::lock_guard lock(mutex_);
        // The end of an older stream must not close or reset the one that replaced it.
        if (serial == fileSerial_) {
            fileState_ = FileState::none;
            fileUnacked_ = 0;
        }
    }
    fileRoom_.notify_all();
}

void QuicConnectionChannel::setPeerDatagramLimit(std::size_t maxPayload) {
    std::lock_guard lock(mutex_);
    peerDatagramLimit_ = maxPayload;
}

void QuicConnectionChannel::acknowledged(QuicOutboundStream stream, std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        std::uint64_t& count = unacked(stream);
        // Stops at zero because the counter may have been reset while older bytes were still
        // unacknowledged; a plain subtraction would wrap to a huge value and block further sends.
        count = bytes >= count ? 0 : count - bytes;
    }
    if (stream == QuicOutboundStream::file) fileRoom_.notify_all();
}

void QuicConnectionChannel::datagramsSent(std::size_t count) {
    std::lock_guard lock(mutex_);
    datagramsInFlight_ += count;
}

void QuicConnectionChannel::datagramsFinished(std::size_t count) {
    std::lock_guard lock(mutex_);
    datagramsInFlight_ = count >= datagramsInFlight_ ? 0 : datagramsInFlight_ - count;
}

void QuicConnectionChannel::deliver(QuicInboundFrame frame) {
    {
        std::lock_guard lock(mutex_);
        if (frame.kind == QuicInboundFrame::Kind::control)
            controlFrames_.push_back(std::move(frame));
        else
            fileFrames_.push_back(std::move(frame));
    }
    if (onInbound_) onInbound_();
}

void QuicConnectionChannel::deliverError(TransportError error) {
    {
        std::lock_guard lock(mutex_);
        // Only the latest error is kept; a new one replaces one the host has not taken.
        receiveError_ = std::move(error);
    }
    if (onInbound_) onInbound_();
}

// Drops queued work and undelivered frames, but leaves `receiveError_` so the host can still read
// why the connection ended.
void QuicConnectionChannel::markGone() {
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        controlReady_ = videoReady_ = false;
        pending_ = Pending{};
        hasPending_ = false;
        controlFrames_.clear();
        fileFrames_.clear();
        controlUnacked_ = videoUnacked_ = fileUnacked_ = 0;
        datagramsInFlight_ = 0;
    }
    // Releases a thread blocked in `sendFileBytes`, which then sees `gone_` and throws.
    fileRoom_.notify_all();
}

}  // namespace DidadivuTransport
