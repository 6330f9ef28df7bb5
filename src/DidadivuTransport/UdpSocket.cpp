/*
 * Opens, reads and writes one bound IPv4 UDP socket for QUIC traffic. The constructor either
 * leaves a bound descriptor with its local address recorded or closes the descriptor before
 * reporting the error. Outgoing batches go through send, which tries segmentation offload first
 * and falls back to one system call per packet. Full buffers and lost packets are not reported to
 * the caller, since QUIC's loss recovery covers them.
 */
#include "DidadivuTransport/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "DidadivuTransport/QuicStatus.h"
#include "DidadivuTransport/TransportError.h"

#ifndef UDP_SEGMENT
// Lets the file build against headers that lack this name; whether the running kernel supports the
// option shows only when a batch is sent.
#define UDP_SEGMENT 103
#endif

namespace DidadivuTransport {

// The port is converted from network byte order. Brackets keep the port apart from the colons of
// an IPv6 address, and an IPv6 scope id is left out of the text.
std::optional<std::string> formatSocketAddress(const sockaddr* address) {
    if (address == nullptr) return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return std::nullopt;
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return std::nullopt;
}

UdpSocket::UdpSocket(const std::string& ipv4Address, int port) {
    const std::string label = "UDP socket " + ipv4Address + ":" + std::to_string(port);
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) ensureQuicStatus(errno, "socket(" + label + ")");

    // Asks for 4 MiB each way. The results are ignored because the kernel may grant less and the
    // socket still works.
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // Loopback and LAN paths: let QUIC's own path MTU probing decide sizes.
    int pmtu = IP_PMTUDISC_PROBE;
    ::setsockopt(fd_, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton does not set errno for malformed text, so EINVAL is given explicitly. The
    // destructor does not run for a constructor that throws, so each failure path closes the
    // descriptor itself.
    if (inet_pton(AF_INET, ipv4Address.c_str(), &address.sin_addr) != 1) {
        ::close(fd_);
        fd_ = -1;
        ensureQuicStatus(EINVAL, "inet_pton(" + ipv4Address + ")");
    }
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first because close may overwrite errno.
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        ensureQuicStatus(error, "bind(" + label + ")");
    }
    // Reads back the address actually bound; with port 0 this is where the port chosen by the
    // kernel appears.
    local_.length = sizeof local_.storage;
    if (::getsockname(fd_, local_.get(), &local_.length) != 0) {
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        ensureQuicStatus(error, "getsockname(" + label + ")");
    }
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> UdpSocket::receive(std::uint8_t* buffer, std::size_t capacity, SocketAddress& from) {
    for (;;) {
        // recvfrom overwrites the length with the sender's address size, so it is set to the full
        // capacity before each attempt.
        from.length = sizeof from.storage;
        ssize_t n = ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT, from.get(), &from.length);
        // An empty datagram gives 0, which differs from the empty optional for nothing waiting.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // EAGAIN: nothing waiting. ICMP errors (ECONNREFUSED) concern one
        // peer and are not the socket's failure: report nothing as well.
        return std::nullopt;
    }
}

// Returns false only for an error that retrying will not cure. A packet or batch dropped because
// the buffer stayed full counts as true, so congestion does not make send give up offload.
bool UdpSocket::sendOnce(const sockaddr* to, socklen_t toLength, const std::uint8_t* data, std::size_t size,
                         std::size_t segmentSize) {
    iovec iov{const_cast<std::uint8_t*>(data), size};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(to);
    message.msg_namelen = toLength;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))]{};
    // The control message tells the kernel where to cut the batch; without it the bytes leave as a
    // single datagram.
    if (segmentSize != 0 && segmentSize < size) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_UDP;
        header->cmsg_type = UDP_SEGMENT;
        header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        std::uint16_t segment = static_cast<std::uint16_t>(segmentSize);
        std::memcpy(CMSG_DATA(header), &segment, sizeof segment);
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        ssize_t n = ::sendmsg(fd_, &message, 0);
        if (n >= 0) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            // Waits up to 5 ms for room. With 20 attempts the thread is held for about 100 ms at
            // most.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 5);
            continue;
        }
        // EIO or EINVAL: the path cannot take this batch; send packet by packet.
        return false;
    }
    return true;  // still full: dropped, the peer's loss detection resends it
}

void UdpSocket::send(const sockaddr* to, socklen_t toLength, const std::uint8_t* data, std::size_t size,
                     std::size_t segmentSize) {
    if (segmentSize != 0 && segmentSize < size && segmentationOffload_) {
        if (sendOnce(to, toLength, data, size, segmentSize)) return;
        // Stays off for the rest of this socket's life. The refused batch is not lost: it
        // continues into the loop below.
        segmentationOffload_ = false;
    }
    if (segmentSize == 0 || segmentSize >= size) {
        sendOnce(to, toLength, data, size, 0);
        return;
    }
    // For 3000 bytes in segments of 1200 this sends 1200, 1200 and 600.
    for (std::size_t offset = 0; offset < size; offset += segmentSize)
        sendOnce(to, toLength, data + offset, std::min(segmentSize, size - offset), 0);
}

}  // namespace DidadivuTransport
