#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuSecurity/HostCertificate.h"
#include "DidadivuSecurity/SelfSignedCertificateGenerator.h"
#include "DidadivuTransport/QuicLoopbackClient.h"
#include "DidadivuTransport/QuicServer.h"

namespace QuicTestSupport {

using namespace std::chrono_literals;

inline DidadivuSecurity::HostCertificate hostCertificate() {
    static const DidadivuSecurity::HostCertificate certificate =
        DidadivuSecurity::SelfSignedCertificateGenerator::generate("Didadivu Test Host", 30);
    return certificate;
}

// A client identity: certificate DER and its key as PKCS#8 DER.
inline DidadivuTransport::QuicLoopbackClient::Certificate clientCertificate() {
    auto generated = DidadivuSecurity::SelfSignedCertificateGenerator::generate("Didadivu Test Client", 30);
    const auto& representation = *generated.privateKeyRepresentation;
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_privkey_init(&key);
    gnutls_datum_t x{const_cast<unsigned char*>(representation.data() + 1), 32};
    gnutls_datum_t y{const_cast<unsigned char*>(representation.data() + 33), 32};
    gnutls_datum_t k{const_cast<unsigned char*>(representation.data() + 65), 32};
    if (gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_SECP256R1, &x, &y, &k) < 0)
        throw std::runtime_error("client key import failed");
    gnutls_datum_t der{nullptr, 0};
    if (gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &der) < 0)
        throw std::runtime_error("client key export failed");
    Support::Bytes keyDER(der.data, der.data + der.size);
    gnutls_free(der.data);
    gnutls_x509_privkey_deinit(key);
    return {generated.certificateDER, keyDER};
}

// A UDP port nothing is bound to right now.
inline int freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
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
    CapturedLines() : file_(std::tmpfile()), writer_(file_) {}
    ~CapturedLines() { std::fclose(file_); }
    DidadivuDiagnostics::LineWriter& writer() { return writer_; }
    std::vector<std::string> lines() {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> out;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file_)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            out.push_back(line);
        }
        std::fseek(file_, 0, SEEK_END);
        return out;
    }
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
    void attach(DidadivuTransport::QuicServer& server) {
        server.setOnConnectionAccepted([this](const std::optional<std::string>& address) {
            std::lock_guard lock(mutex_);
            accepted_.push_back(address.value_or("<none>"));
            changed_.notify_all();
        });
        server.setOnConnectionShutdown([this](const std::string& reason) {
            std::lock_guard lock(mutex_);
            shutdowns_.push_back(reason);
            changed_.notify_all();
        });
    }
    bool waitForAccepted(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return accepted_.size() >= count; });
    }
    bool waitForShutdown(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return shutdowns_.size() >= count; });
    }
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

// Polls `condition` until it holds or the time-out passes.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

// Clients that start handshakes with a server and never finish them, started
// one after another from a list of local addresses on a thread of their own.
// Each lives `lifetime` (resending what it last sent, as a client does) and
// then vanishes without a word.
class HandshakeFlood {
public:
    struct Options {
        std::vector<std::string> addresses;
        // Packets each client reads before it stalls: 1 answers the Retry
        // with its token and goes silent.
        std::size_t stallAfterPackets = 1;
        std::chrono::microseconds interval{2500};
        std::chrono::milliseconds lifetime{3000};
    };

    HandshakeFlood(int port, Options options) : port_(port), options_(std::move(options)) {
        thread_ = std::thread([this] { run(); });
    }
    ~HandshakeFlood() { stop(); }
    HandshakeFlood(const HandshakeFlood&) = delete;
    HandshakeFlood& operator=(const HandshakeFlood&) = delete;

    void stop() {
        {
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
            while (!running.empty() && running.front().end <= now) {
                running.front().client->abandon();
                running.pop_front();
            }
            DidadivuTransport::QuicLoopbackClient::Options client;
            client.bindAddress = options_.addresses[i % options_.addresses.size()];
            client.stallAfterPackets = options_.stallAfterPackets;
            auto started = std::make_unique<DidadivuTransport::QuicLoopbackClient>(client);
            started->startConnecting("127.0.0.1", port_, std::chrono::seconds(30));
            running.push_back({now + options_.lifetime, std::move(started)});
            {
                std::lock_guard lock(mutex_);
                ++started_;
            }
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

// A listening server on a free port with short time-outs, its lines captured.
struct ServerFixture {
    explicit ServerFixture(DidadivuTransport::QuicServerTuning tuning = {},
                           std::shared_ptr<DidadivuTransport::InputEventInjecting> injector = nullptr)
        : port(freeUdpPort()) {
        tuning.errorLines = &errorLines.writer();
        tuning.outputLines = &outputLines.writer();
        tuning.bindAddress = "127.0.0.1";
        server = std::make_unique<DidadivuTransport::QuicServer>(DidadivuTransport::TransportConfiguration(port, true),
                                                                 hostCertificate(), std::move(injector), false,
                                                                 tuning);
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
    std::unique_ptr<DidadivuTransport::QuicServer> server;
};

}  // namespace QuicTestSupport
