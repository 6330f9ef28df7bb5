#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace DidadivuTransport {

// The transport module's one error. Values are equal when kind and payload
// are equal; what() is the text the host and the application show.
class TransportError : public std::exception {
public:
    enum class Kind {
        invalidPort,        // port()
        msquicUnavailable,  // detail(): any failure of QUIC, TLS, sockets or streams
        notListening,
        datagramDisabled,
        congested,  // detail(): an outbound bound is reached; the send was not queued
    };

    static TransportError invalidPort(std::int64_t port);
    static TransportError msquicUnavailable(std::string detail);
    static TransportError notListening();
    static TransportError datagramDisabled();
    static TransportError congested(std::string detail);

    Kind kind() const { return kind_; }
    std::int64_t port() const { return port_; }
    const std::string& detail() const { return detail_; }

    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const TransportError& a, const TransportError& b) {
        return a.kind_ == b.kind_ && a.port_ == b.port_ && a.detail_ == b.detail_;
    }

private:
    TransportError(Kind kind, std::int64_t port, std::string detail);

    Kind kind_;
    std::int64_t port_;
    std::string detail_;
    std::string text_;
};

}  // namespace DidadivuTransport
