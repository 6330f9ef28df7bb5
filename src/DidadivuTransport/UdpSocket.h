#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace DidadivuTransport {

// A socket address with its length.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// "1.2.3.4:5678" for IPv4, "[::1]:5678" for IPv6, nothing for other families.
std::optional<std::string> formatSocketAddress(const sockaddr* address);

// A non-blocking UDP socket bound to one IPv4 address and port. Sends use
// generic segmentation offload when the kernel has it, so one system call
// carries a whole batch of equal-sized packets.
class UdpSocket {
public:
    // Throws TransportError::msquicUnavailable naming the failed call.
    UdpSocket(const std::string& ipv4Address, int port);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    const SocketAddress& localAddress() const { return local_; }

    // Receives one datagram; nothing when none is waiting.
    std::optional<std::size_t> receive(std::uint8_t* buffer, std::size_t capacity, SocketAddress& from);
    // Sends `size` bytes as packets of `segmentSize` bytes (the last may be
    // shorter); segmentSize 0 sends one packet. Waits briefly when the
    // socket's buffer is full; a packet that still cannot go is dropped (QUIC
    // recovers it as a loss).
    void send(const sockaddr* to, socklen_t toLength, const std::uint8_t* data, std::size_t size,
              std::size_t segmentSize);

private:
    bool sendOnce(const sockaddr* to, socklen_t toLength, const std::uint8_t* data, std::size_t size,
                  std::size_t segmentSize);

    int fd_ = -1;
    SocketAddress local_;
    bool segmentationOffload_ = true;
};

}  // namespace DidadivuTransport
