/*
 * Sets up QUIC servers and clients on the loopback network for tests, with certificates to use, a
 * record of what the server prints and reports, and ways to put load or delay on the path.
 * ServerFixture ties a server to its writers and event callbacks before it starts listening.
 * Callbacks and test code meet in ConnectionEvents, whose lists share a mutex and a condition
 * variable, so a test waits for a count instead of sleeping. The flood and the relay each run a
 * thread of their own, which their destructors stop and join.
 */
#pragma once

#include <arpa/inet.h>
#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuSecurity/HostCertificate.h"
#include "DidadivuSecurity/SelfSignedCertificateGenerator.h"
#include "DidadivuTransport/QuicServer.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "support/Eventually.h"

namespace QuicTestSupport {

using namespace std::chrono_literals;

// The certificate is generated on the first call and copied on later ones, so servers in one
// process share an identity and the key is made once. Initialising a local static is thread-safe.
inline DidadivuSecurity::HostCertificate hostCertificate() {
    static const DidadivuSecurity::HostCertificate certificate =
        DidadivuSecurity::SelfSignedCertificateGenerator::generate("Didadivu Test Host", 30);
    return certificate;
}

// A client identity: certificate DER and its key as PKCS#8 DER.
inline DidadivuTransport::QuicLoopbackClient::Certificate clientCertificate() {
    auto generated = DidadivuSecurity::SelfSignedCertificateGenerator::generate("Didadivu Test Client", 30);
    // The reference points into generated, which has to stay alive until the import below has read
    // the key.
    const auto& representation = *generated.privateKeyRepresentation;
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_privkey_init(&key);
    // After one leading byte come X at 1 to 32, Y at 33 to 64 and the private scalar at 65 to 96,
    // so at least 97 bytes are needed. The const_cast is there because gnutls_datum_t holds a
    // non-const pointer; the import only reads.
    gnutls_datum_t x{const_cast<unsigned char*>(representation.data() + 1), 32};
    gnutls_datum_t y{const_cast<unsigned char*>(representation.data() + 33), 32};
    gnutls_datum_t k{const_cast<unsigned char*>(representation.data() + 65), 32};
    if (gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_SECP256R1, &x, &y, &k) < 0)
        throw std::runtime_error("client key import failed");
    gnutls_datum_t der{nullptr, 0};
    // GNUTLS_PKCS_PLAIN with a null password writes the key unencrypted. GnuTLS allocates the
    // output, so it is copied into keyDER and then released with gnutls_free.
    if (gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &der) < 0)
        throw std::runtime_error("client key export failed");
    Support::Bytes keyDER(der.data, der.data + der.size);
    gnutls_free(der.data);
    gnutls_x509_privkey_deinit(key);
    return {generated.certificateDER, keyDER};
}

// A self-signed client identity whose certificate carries `padding` bytes of
// an extension of no meaning: a client flight too large for one datagram.
inline DidadivuTransport::QuicLoopbackClient::Certificate largeClientCertificate(std::size_t padding) {
    // GnuTLS reports failure as a negative code; this turns it into an exception that names the
    // step and adds the library's own text.
    auto check = [](int rv, const char* what) {
        if (rv < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
    };
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t certificate = nullptr;
    check(gnutls_x509_privkey_init(&key), "key");
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "key generation");
    check(gnutls_x509_crt_init(&certificate), "certificate");
    // Extensions exist only in version 3 certificates, and the padding is one.
    check(gnutls_x509_crt_set_version(certificate, 3), "version");
    const unsigned char serial[] = {1};
    check(gnutls_x509_crt_set_serial(certificate, serial, sizeof serial), "serial");
    const std::string name = "Didadivu Test Client";
    check(gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                        static_cast<unsigned>(name.size())),
          "name");
    const std::time_t now = std::time(nullptr);
    // Starting an hour in the past keeps a small clock difference from making the certificate not
    // yet valid; it ends a day from now.
    check(gnutls_x509_crt_set_activation_time(certificate, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(certificate, now + 86400), "expiration");
    check(gnutls_x509_crt_set_key(certificate, key), "public key");
    // An OCTET STRING of `padding` bytes under a private OID.
    std::vector<unsigned char> value{0x04, 0x82, static_cast<unsigned char>(padding >> 8),
                                     static_cast<unsigned char>(padding & 0xff)};
    // 0x04 is the tag and 0x82 says that two length bytes follow, high byte first. A padding of
    // 3000 is 0x0BB8, so the header is 04 82 0B B8 and value grows to 3004 bytes. Two length bytes
    // reach 65535 and DER uses this form from 256 on, so padding belongs in that range.
    value.resize(value.size() + padding, 0x5a);
    // The final 0 marks the extension as not critical, so a verifier that does not know it may
    // ignore it instead of rejecting the certificate.
    check(gnutls_x509_crt_set_extension_by_oid(certificate, "1.3.6.1.4.1.99999.1", value.data(), value.size(), 0),
          "padding extension");
    // The certificate is its own issuer. Signing comes after all the setters because the signature
    // covers what they set.
    check(gnutls_x509_crt_sign2(certificate, certificate, key, GNUTLS_DIG_SHA256, 0), "signature");
    gnutls_datum_t certificateDER{nullptr, 0};
    gnutls_datum_t keyDER{nullptr, 0};
    check(gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_DER, &certificateDER), "certificate export");
    check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &keyDER),
          "key export");
    DidadivuTransport::QuicLoopbackClient::Certificate identity{
        Support::Bytes(certificateDER.data, certificateDER.data + certificateDER.size),
        Support::Bytes(keyDER.data, keyDER.data + keyDER.size)};
    gnutls_free(certificateDER.data);
    gnutls_free(keyDER.data);
    gnutls_x509_crt_deinit(certificate);
    gnutls_x509_privkey_deinit(key);
    return identity;
}

// A UDP port nothing is bound to right now.
inline int freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, which makes bind pick an unused one, and getsockname reads back which.
    // Closing the socket gives the port up again, so nothing reserves it until the caller binds
    // it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Lines written by the code under test, kept in a temporary file.
class CapturedLines {
public:
    // Members are initialised in declaration order, so file_ is open by the time writer_ receives
    // it.
    CapturedLines() : file_(std::tmpfile()), writer_(file_) {}
    ~CapturedLines() { std::fclose(file_); }
    DidadivuDiagnostics::LineWriter& writer() { return writer_; }
    // Reads the file from its start on each call, so the result holds everything captured so far
    // and not just what is new.
    std::vector<std::string> lines() {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> out;
        char buffer[4096];
        // fgets stores at most 4095 characters at a time, so a longer line comes back in pieces:
        // 5000 characters give an entry of 4095 and one of 905.
        while (std::fgets(buffer, sizeof buffer, file_)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            out.push_back(line);
        }
        // Leaves the position at the end and clears the end-of-file state, so later lines are
        // appended to those already captured.
        std::fseek(file_, 0, SEEK_END);
        return out;
    }
    // Searches each entry by itself, so text that spans a line break is not found.
    bool contains(const std::string& text) {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::FILE* file_;
    DidadivuDiagnostics::LineWriter writer_;
};

// Records the server's connection callbacks and lets a test wait for them.
class ConnectionEvents {
public:
    // The callbacks capture this, so the object must outlive the server's use of them. Each stores
    // its event under the lock before notifying, so a woken waiter sees the new size.
    void attach(DidadivuTransport::QuicServer& server) {
        server.setOnConnectionEstablished([this](const DidadivuTransport::QuicConnectionInfo& info) {
            std::lock_guard lock(mutex_);
            // A connection without a remote address still gets an entry, which keeps the size of
            // accepted_ equal to the number of connections reported.
            accepted_.push_back(info.remoteAddress.value_or("<none>"));
            changed_.notify_all();
        });
        server.setOnConnectionEnded([this](std::uint64_t, const std::string& reason) {
            std::lock_guard lock(mutex_);
            shutdowns_.push_back(reason);
            changed_.notify_all();
        });
    }
    // count is a running total, not the number still to come: after one connection,
    // waitForAccepted(1) returns at once and waitForAccepted(2) waits for one more. The result is
    // false if the total is not reached in time.
    bool waitForAccepted(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return accepted_.size() >= count; });
    }
    bool waitForShutdown(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return shutdowns_.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can go through it while callbacks add
    // entries.
    std::vector<std::string> accepted() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    std::vector<std::string> shutdowns() {
        std::lock_guard lock(mutex_);
        return shutdowns_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> accepted_;
    std::vector<std::string> shutdowns_;
};

using TestSupport::eventually;

// Clients that start handshakes with a server and never finish them, started
// one after another from a list of local addresses on a thread of their own.
// Each lives `lifetime` (resending what it last sent, as a client does) and
// then vanishes without a word.
class HandshakeFlood {
public:
    // addresses needs at least one entry, because run() takes an index modulo its size. If several
    // stall options are set, answerOnlyRetryAfter wins over stallAfterFirstHandshakeDatagram,
    // which wins over stallAfterPackets.
    struct Options {
        std::vector<std::string> addresses;
        // Packets each client reads before it stalls: 1 answers the Retry
        // with its token and goes silent.
        std::size_t stallAfterPackets = 1;
        // Clients answer the Retry, send the first datagram of their
        // Handshake flight and go silent (stallAfterPackets does not apply).
        bool stallAfterFirstHandshakeDatagram = false;
        // Clients answer only the Retry, this long after it came (neither
        // stallAfterPackets nor stallAfterFirstHandshakeDatagram applies).
        std::optional<std::chrono::milliseconds> answerOnlyRetryAfter;
        std::optional<DidadivuTransport::QuicLoopbackClient::Certificate> certificate;
        // One client every 2500 microseconds makes 400 a second; with a lifetime of 3000
        // milliseconds, about 1200 are alive at once if the thread keeps up.
        std::chrono::microseconds interval{2500};
        std::chrono::milliseconds lifetime{3000};
    };

    HandshakeFlood(int port, Options options) : port_(port), options_(std::move(options)) {
        // Started in the body, when the members are initialised, because run() uses the mutex and
        // condition variable straight away.
        thread_ = std::thread([this] { run(); });
    }
    ~HandshakeFlood() { stop(); }
    HandshakeFlood(const HandshakeFlood&) = delete;
    HandshakeFlood& operator=(const HandshakeFlood&) = delete;

    // May be called again after it has returned, as the destructor does after an explicit stop(),
    // since a joined thread is no longer joinable. It returns once run() has abandoned the
    // remaining clients.
    void stop() {
        {
            // Setting the flag under the mutex keeps it from changing between run()'s check and
            // its going to sleep, where the notification would be lost.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    std::size_t started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    struct Running {
        std::chrono::steady_clock::time_point end;
        std::unique_ptr<DidadivuTransport::QuicLoopbackClient> client;
    };

    void run() {
        std::deque<Running> running;
        auto next = std::chrono::steady_clock::now();
        for (std::size_t i = 0;; ++i) {
            {
                std::unique_lock lock(mutex_);
                // Paces the flood; stop() ends the wait at once.
                if (wake_.wait_until(lock, next, [&] { return stopping_; })) break;
            }
            const auto now = std::chrono::steady_clock::now();
            // The lifetime is the same for each client, so they expire in the order they started
            // and checking the front is enough.
            while (!running.empty() && running.front().end <= now) {
                running.front().client->abandon();
                running.pop_front();
            }
            DidadivuTransport::QuicLoopbackClient::Options client;
            // Addresses are used in turn: with three of them, the fourth client binds to the first
            // again.
            client.bindAddress = options_.addresses[i % options_.addresses.size()];
            if (options_.answerOnlyRetryAfter)
                client.answerOnlyRetryAfter = options_.answerOnlyRetryAfter;
            else if (options_.stallAfterFirstHandshakeDatagram)
                client.stallAfterFirstHandshakeDatagram = true;
            else
                client.stallAfterPackets = options_.stallAfterPackets;
            client.certificate = options_.certificate;
            auto started = std::make_unique<DidadivuTransport::QuicLoopbackClient>(client);
            started->startConnecting("127.0.0.1", port_, std::chrono::seconds(30));
            running.push_back({now + options_.lifetime, std::move(started)});
            {
                std::lock_guard lock(mutex_);
                ++started_;
            }
            // Counts from the planned time rather than from now. After a slow start the next wait
            // is already over and returns at once, so the average rate holds.
            next += options_.interval;
        }
        for (auto& entry : running) entry.client->abandon();
    }

    const int port_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::size_t started_ = 0;
    std::thread thread_;
};

// A path with a delay: forwards UDP datagrams between one client and a
// server, each `delay` late in either direction (a round trip of twice the
// delay). The client sends to 127.0.0.1:port(); the server sees the relay's
// address `from`. The first sender is the client.
class DelayRelay {
public:
    DelayRelay(const std::string& from, int serverPort, std::chrono::milliseconds delay) : delay_(delay) {
        front_ = boundSocket("127.0.0.1", 0);
        back_ = boundSocket(from, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(serverPort));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting a UDP socket fixes its peer, so send() needs no address and datagrams from
        // other senders are not delivered to back_.
        if (::connect(back_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            throw std::runtime_error("relay connect failed");
        // run() sleeps in poll, which a condition variable cannot interrupt; a byte in this pipe
        // can.
        if (::pipe(stop_) != 0) throw std::runtime_error("relay pipe failed");
        thread_ = std::thread([this] { run(); });
    }
    ~DelayRelay() {
        // The byte wakes run(), and the join comes before the closing because the thread uses
        // these descriptors until it returns. Datagrams still held are dropped.
        [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : {front_, back_, stop_[0], stop_[1]}) ::close(fd);
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    int port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(front_, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

private:
    struct Held {
        std::chrono::steady_clock::time_point due;
        bool towardsServer;
        std::vector<std::uint8_t> bytes;
    };

    // The caller owns the returned descriptor. Port 0 lets the system choose one, which port()
    // reads back for front_.
    static int boundSocket(const std::string& address, int port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error("relay cannot bind to " + address);
        return fd;
    }

    void run() {
        std::deque<Held> held;  // in order of arrival, so in order of due time
        sockaddr_in client{};
        bool knowClient = false;
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            // A negative timeout makes poll wait without limit, which fits when nothing is held.
            int timeout = -1;
            if (!held.empty()) {
                // Rounded up, so 1.4 ms left becomes a wait of 2 ms; rounding down would give
                // timeouts of 0 and spin through the last fraction. An overdue datagram gives a
                // negative wait, which is raised to 0 because poll would take it as endless.
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(held.front().due - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(wait.count(), 0));
            }
            pollfd fds[3] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(fds, 3, timeout);
            if (fds[2].revents != 0) return;
            const auto now = std::chrono::steady_clock::now();
            // Each round takes at most one datagram per socket. poll reports a socket again while
            // more are queued, so the rest follow in later rounds.
            if (fds[0].revents & POLLIN) {
                sockaddr_in sender{};
                socklen_t length = sizeof sender;
                ssize_t n = ::recvfrom(front_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&sender), &length);
                // Zero is a valid length for a datagram, so an empty one is forwarded too; a
                // negative result means nothing was read.
                if (n >= 0) {
                    if (!knowClient) client = sender;
                    knowClient = true;
                    held.push_back({now + delay_, true, {buffer.begin(), buffer.begin() + n}});
                }
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = ::recv(back_, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n >= 0) held.push_back({now + delay_, false, {buffer.begin(), buffer.begin() + n}});
            }
            while (!held.empty() && held.front().due <= std::chrono::steady_clock::now()) {
                // next refers to the front element itself, so it may be popped only after the
                // send.
                const Held& next = held.front();
                if (next.towardsServer) [[maybe_unused]]
                    ssize_t sent = ::send(back_, next.bytes.data(), next.bytes.size(), 0);
                else if (knowClient) [[maybe_unused]]
                    ssize_t sent = ::sendto(front_, next.bytes.data(), next.bytes.size(), 0,
                                            reinterpret_cast<sockaddr*>(&client), sizeof client);
                held.pop_front();
            }
        }
    }

    const std::chrono::milliseconds delay_;
    int front_ = -1;
    int back_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// A listening server on a free port with short time-outs, its lines captured.
struct ServerFixture {
    explicit ServerFixture(DidadivuTransport::QuicServerTuning tuning = {},
                           std::shared_ptr<DidadivuInput::InputEventInjecting> injector = nullptr)
        : port(freeUdpPort()) {
        // These three settings replace whatever the caller put in tuning; the others pass through
        // unchanged.
        tuning.errorLines = &errorLines.writer();
        tuning.outputLines = &outputLines.writer();
        tuning.bindAddress = "127.0.0.1";
        server = std::make_unique<DidadivuTransport::QuicServer>(DidadivuTransport::TransportConfiguration(port, true),
                                                                 hostCertificate(), std::move(injector), false, tuning);
        // Attached before listening starts, so that no connection can come in unrecorded.
        events.attach(*server);
        server->startListening();
    }

    std::unique_ptr<DidadivuTransport::QuicLoopbackClient> connect(
        DidadivuTransport::QuicLoopbackClient::Options options = {}) {
        auto client = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(options));
        client->connect("127.0.0.1", port, 5s);
        return client;
    }

    int port;
    CapturedLines errorLines;
    CapturedLines outputLines;
    ConnectionEvents events;
    // Declared last and so destroyed first, while the writers it was given and the events its
    // callbacks use still exist.
    std::unique_ptr<DidadivuTransport::QuicServer> server;
};

}  // namespace QuicTestSupport
