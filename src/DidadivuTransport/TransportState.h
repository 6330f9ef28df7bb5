#pragma once

namespace DidadivuTransport {

// Where a transport is in its life: idle (created, never started),
// listening on a port, or stopped.
class TransportState {
public:
    enum class Kind { idle, listening, stopped };

    static TransportState idle() { return TransportState(Kind::idle, 0); }
    static TransportState listening(int port) { return TransportState(Kind::listening, port); }
    static TransportState stopped() { return TransportState(Kind::stopped, 0); }

    Kind kind() const { return kind_; }
    bool isListening() const { return kind_ == Kind::listening; }
    // The port listened on; 0 unless listening.
    int port() const { return port_; }

    friend bool operator==(const TransportState&, const TransportState&) = default;

private:
    TransportState(Kind kind, int port) : kind_(kind), port_(port) {}

    Kind kind_;
    int port_;
};

}  // namespace DidadivuTransport
