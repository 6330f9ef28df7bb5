#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuInput/InputEventInjecting.h"
#include "DidadivuInput/InputLatencySample.h"
#include "DidadivuInput/TextFocusCheckFolding.h"
#include "DidadivuProtocol/FileChunk.h"
#include "DidadivuProtocol/VideoStreamFrame.h"
#include "DidadivuSecurity/HostCertificate.h"
#include "DidadivuTransport/ConnectionDiagnosticSummary.h"
#include "DidadivuTransport/DidadivuTransport.h"
#include "DidadivuTransport/DidadivuTransportModule.h"
#include "DidadivuTransport/QuicConnectionChannel.h"
#include "DidadivuTransport/QuicDiagnostics.h"
#include "DidadivuTransport/TransportConfiguration.h"
#include "Platform/DisplayFrame.h"
#include "Support/Clock.h"
#include "Support/SerialQueue.h"

namespace DidadivuTransport {

class QuicEndpoint;

// A control message with the generation of the connection it arrived on.
struct ReceivedControlMessage {
    DidadivuProtocol::ControlMessage message;
    std::uint64_t generation = 0;
};

// Settings the host leaves at their defaults and tests shorten.
struct QuicServerTuning {
    std::string bindAddress = "0.0.0.0";
    std::chrono::milliseconds idleTimeout = DidadivuTransportModule::idleTimeout;
    std::chrono::milliseconds keepAliveInterval = DidadivuTransportModule::keepAliveInterval;
    std::chrono::milliseconds handshakeTimeout{10000};
    std::size_t maxHandshakingConnections = 16;
    // Handshakes in progress beyond which a new client must first answer a Retry.
    std::size_t retryThreshold = 4;
    std::size_t maxHandshakingPerAddress = 4;
    QuicChannelLimits limits;
    // How long sendFileChunk() waits for room before failing as congested.
    std::chrono::milliseconds fileRoomWait{30000};
    std::chrono::milliseconds textFocusDelay{80};
    std::chrono::milliseconds disconnectCloseDelay{250};
    // Where diagnostic lines (standard error) and event lines (standard
    // output) go; null means the process's own streams.
    DidadivuDiagnostics::LineWriter* errorLines = nullptr;
    DidadivuDiagnostics::LineWriter* outputLines = nullptr;
    // The wall clock of input-latency measurements.
    std::shared_ptr<Support::Clock> clock;
};

// The host's QUIC server: listens on one IPv4 UDP port with ALPN
// "didadivu", serves one client connection (the newest, unless the host's
// take-over decision keeps the current one), carries control messages,
// video frames, audio datagrams and file chunks, and replays the client's
// input through the input injector when the host allows it.
class QuicServer final : public DidadivuTransport {
public:
    QuicServer(TransportConfiguration configuration, DidadivuSecurity::HostCertificate certificate,
               std::shared_ptr<DidadivuInput::InputEventInjecting> inputInjector = nullptr,
               bool verboseTransportLogging = false, QuicServerTuning tuning = {});
    ~QuicServer() override;
    QuicServer(const QuicServer&) = delete;
    QuicServer& operator=(const QuicServer&) = delete;

    // ---- DidadivuTransport ----
    TransportState state() const override;
    int listenPort() const override { return listenPort_; }
    bool supportsDatagram() const override { return true; }
    // Acts only while idle: a stopped server stays stopped. Throws
    // TransportError::msquicUnavailable and stays idle when the start fails.
    void startListening() override;
    void stop() override;
    void sendControl(const DidadivuProtocol::ControlMessage& message) override;
    void sendVideoDatagram(const DidadivuProtocol::VideoDatagram& datagram) override;
    void sendAudioDatagram(const DidadivuProtocol::AudioDatagram& datagram) override;
    std::optional<DidadivuProtocol::ControlMessage> receiveControl() override;
    // The same, with the generation of the connection the message came on.
    std::optional<ReceivedControlMessage> receiveControlMessage();
    // Datagrams from the client are not kept: always nothing while listening.
    std::optional<DidadivuProtocol::VideoDatagram> receiveVideoDatagram() override;
    void resetInputState() override;
    // Told on the I/O thread for frames, receive errors and a change of the
    // current connection; on the caller's thread for start and stop.
    void setOnInbound(std::function<void()> notify) override;

    // ---- beyond the interface ----
    // Fails as TransportError::congested when the video bytes the client has
    // not acknowledged would pass their bound; the caller drops the frame.
    void sendVideoFrame(const DidadivuProtocol::VideoStreamFrame& frame);
    std::size_t outstandingDatagramCount() const;
    void openFileStream();
    bool isFileStreamReady() const;
    void sendChannelTag(std::uint8_t tag);
    // Waits for room on the file stream instead of buffering without bound.
    void sendFileChunk(const DidadivuProtocol::FileChunk& chunk);
    void closeFileStream();
    std::optional<DidadivuProtocol::FileChunk> receiveFileChunk();
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame> frame);
    void setVerboseLogging(bool verbose);
    // Writes the counts of per-address diagnostic lines whose interval has
    // passed (the host calls it on each pass of its poll loop).
    void writeDueDiagnosticCounts() { diagnostics_->writeDueCounts(); }
    // The connection the host serves: from the first call on, every send
    // (control, video, audio, file) reaches only the connection of this
    // generation and fails while another one is current, so a newer
    // connection gets nothing of the session of an older one until the host
    // has ended that session and serves the newer connection.
    void serveConnection(std::uint64_t generation);
    // Sends DISCONNECT with the reason, then closes the connection that was
    // current at the call 0.25 s later (never a newer one).
    void disconnectClient(const std::string& reason);
    // The same for the connection of `generation` only: nothing is sent nor
    // closed while another connection is current (one that has replaced it,
    // or none).
    void disconnectClient(const std::string& reason, std::uint64_t generation);

    // ---- callbacks ----
    // The connection callbacks run one after another on the server's event
    // queue ("didadivu.quic.server-events"), never on the I/O thread.
    void setOnConnectionEstablished(std::function<void(const QuicConnectionInfo& info)> callback);
    void setOnConnectionEnded(std::function<void(std::uint64_t generation, const std::string& reason)> callback);
    // Asked when a client completes its handshake while another connection
    // is current, on the I/O thread (it must answer at once, with no lock
    // that waits for the server): none lets the newcomer replace the current
    // connection; a text turns it away, closed with that reason as the
    // CONNECTION_CLOSE reason phrase, and the current connection goes on
    // untouched. Unset: the newest connection is always served.
    void setTakeOverDecision(
        std::function<std::optional<std::string>(const QuicConnectionInfo& newcomer, const QuicConnectionInfo& current)>
            decide);
    // Told on the I/O thread at the moment a connection becomes the current
    // one (the take-over decision let it through, or nobody was current),
    // before any of its messages can be received; it must return at once.
    void setOnConnectionServed(std::function<void(const QuicConnectionInfo& connection)> callback);
    // A newcomer turned away by the take-over decision, with its reason; on
    // the event queue.
    void setOnConnectionRefused(
        std::function<void(const QuicConnectionInfo& newcomer, const std::string& reason)> callback);
    // Asked before every input injection, on the receiving thread, with the
    // generation of the connection the input came on; absent means inject.
    void setShouldInjectInputFor(std::function<bool(std::uint64_t generation)> callback);
    void setOnInputLatencySample(std::function<void(const DidadivuInput::InputLatencySample& sample)> callback);

    // The current connection: generation, peer address and the certificate
    // the client presented (its fingerprint decides pairing), if any.
    std::optional<QuicConnectionInfo> currentConnection() const;
    std::uint64_t sentAudioPacketCount() const { return sentAudioPackets_.load(); }
    std::uint64_t sentVideoFrameCount() const { return sentVideoFrames_.load(); }
    std::uint64_t droppedDatagramCount() const { return droppedDatagrams_.load(); }
    // The port actually bound (equals listenPort() while listening).
    int boundPort() const;
    // CPU time of the I/O thread so far.
    double ioThreadCPUSeconds() const;
    // Connections the server holds, handshakes and closing ones included.
    std::size_t connectionCount() const;

private:
    struct Callbacks {
        std::function<void(const QuicConnectionInfo&)> established;
        std::function<void(std::uint64_t, const std::string&)> ended;
        std::function<std::optional<std::string>(const QuicConnectionInfo&, const QuicConnectionInfo&)> takeOver;
        std::function<void(const QuicConnectionInfo&, const std::string&)> refused;
        std::function<void(const QuicConnectionInfo&)> served;
        std::function<bool(std::uint64_t)> shouldInject;
        std::function<void(const DidadivuInput::InputLatencySample&)> latency;
    };

    std::shared_ptr<QuicConnectionChannel> guardedChannel() const;
    // The guarded channel when it is the served connection, else null.
    std::shared_ptr<QuicConnectionChannel> sendChannel() const;
    Callbacks callbacks() const;
    void handleInputEvent(const DidadivuProtocol::ControlMessage& message,
                          const std::shared_ptr<QuicConnectionChannel>& channel);
    void scheduleTextFocusCheck(const DidadivuProtocol::ControlMessage& message,
                                const std::shared_ptr<QuicConnectionChannel>& channel);
    void sendTextFocusChangedIfNeeded(const Support::Uuid& sessionID, std::uint64_t generation);
    void recordInputLatency(const DidadivuProtocol::ControlMessage& message, std::uint64_t receiveTimeUs);
    void sendDatagramBytes(Support::Bytes bytes, std::string_view label);
    // Sends DISCONNECT to `channel` (when there is one) and closes it later.
    void disconnectChannel(const std::shared_ptr<QuicConnectionChannel>& channel, const std::string& reason);
    DidadivuDiagnostics::LineWriter& outputLines() const;
    void startEndpoint();
    void notifyInbound() const;

    const int listenPort_;
    const DidadivuSecurity::HostCertificate certificate_;
    const std::shared_ptr<DidadivuInput::InputEventInjecting> inputInjector_;
    const QuicServerTuning tuning_;
    std::shared_ptr<Support::Clock> clock_;
    std::unique_ptr<QuicDiagnostics> diagnostics_;
    // Lines a client can cause per frame or datagram, summarised per connection.
    std::unique_ptr<ConnectionDiagnosticSummary> connectionLines_;

    mutable std::mutex lifecycleMutex_;  // state_ and endpoint_
    TransportState state_ = TransportState::idle();
    std::shared_ptr<QuicEndpoint> endpoint_;

    mutable std::mutex callbacksMutex_;
    Callbacks callbacks_;

    // Taken under the lock and run after it; shared so a frame's notify copies no closure.
    mutable std::mutex inboundMutex_;
    std::shared_ptr<const std::function<void()>> onInbound_;

    std::mutex focusMutex_;
    std::optional<bool> lastTextInputFocused_;

    std::atomic<std::uint64_t> servedGeneration_{0};  // 0: every send goes to the current connection

    std::atomic<std::uint64_t> sentAudioPackets_{0};
    std::atomic<std::uint64_t> sentVideoFrames_{0};
    std::atomic<std::uint64_t> droppedDatagrams_{0};

    // Delayed closes; text-focus checks (each may wait for the accessibility
    // bus) on their own queue; the connection callbacks. Stopped first on
    // destruction.
    std::unique_ptr<Support::SerialQueue> timers_;
    std::unique_ptr<Support::SerialQueue> focusChecks_;
    std::unique_ptr<Support::SerialQueue> events_;
    // The one focus check waiting, on focusChecks_: later requests fold into it.
    std::unique_ptr<DidadivuInput::TextFocusCheckFolding> focusFolding_;
};

}  // namespace DidadivuTransport
