#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "ClientCertificate.h"
#include "ControlMessages.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransport/TransportError.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "HostProcess.h"

// X11 last: its macros (None, Status) clash with the headers above.
#include <X11/Xlib.h>
#include "TestDisplay.h"
#include "support/Eventually.h"

// The real DidadivuHost with loopback QUIC clients from addresses of their
// own: who may take the place of the connection the host serves. A stranger
// that completes handshake after handshake neither ends a trusted device's
// stream nor closes a phone's pairing request before the user answers; the
// same device reconnecting, a trusted device, and anybody while nobody is
// let in or asking, still take over. A stranger that hangs up before the
// answer does not prompt again. Floods of bare handshakes, from one address
// or 64, keep neither a trusted device nor a new phone out, nor an open
// host's real client; a certless handshake from behind a trusted device's
// address ends nothing; a request is judged by its own connection.

namespace {

using namespace std::chrono_literals;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using DidadivuTransport::QuicLoopbackClient;
using T = DidadivuProtocol::ControlMessageType;
using E2E::clientCertificate;
using E2E::displayAnswers;
using E2E::HostProcess;
using E2E::message;
using E2E::testDisplay;

constexpr char servingAnotherDevice[] = "the host is serving another device";

ControlMessage pairingRequest(const std::string& name, const std::string& claimedFingerprint) {
    return message(
        T::pairingRequest,
        {.deviceName = name, .deviceID = Support::Uuid::random(), .publicKeyFingerprint = claimedFingerprint});
}

// A claim of a client that presents no certificate.
const std::string unprovenFingerprint = [] {
    std::string text;
    for (int i = 0; i < 32; ++i) text += i == 0 ? "CD" : ":CD";
    return text;
}();

std::size_t countEvents(const HostProcess& host, const std::string& event, std::size_t from = 0) {
    const auto lines = host.lines();
    std::size_t count = 0;
    for (std::size_t i = from; i < lines.size(); ++i) count += lines[i].value("event", "") == event;
    return count;
}

// Waits until the host has written `count` lines of `event` (from `from` on).
bool waitForEventCount(HostProcess& host, const std::string& event, std::size_t count,
                       std::chrono::milliseconds timeout = 10s, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (countEvents(host, event, from) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A frame of the video stream: its header's session and flags.
struct VideoFrame {
    Support::Uuid sessionID;
    std::uint16_t flags = 0;
};

// Workers that complete bare handshakes and say nothing, from their
// addresses in turn, until stopped: each keeps its newest connection open
// (silent) while it makes the next, and closes the one before.
class BareHandshakeFlood {
public:
    BareHandshakeFlood(int port, std::vector<std::string> addresses, int workers = 16)
        : port_(port), addresses_(std::move(addresses)) {
        for (int w = 0; w < workers; ++w) threads_.emplace_back([this, w, workers] { run(w, workers); });
    }
    ~BareHandshakeFlood() { stop(); }
    void stop() {
        stopping_ = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }
    std::size_t completed() const { return completed_.load(); }
    // Waits until the workers have completed `count` handshakes.
    bool waitForCompleted(std::size_t count, std::chrono::milliseconds timeout = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (completed() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    static std::vector<std::string> spreadOver(int count) {
        std::vector<std::string> addresses;
        for (int i = 1; i <= count; ++i) addresses.push_back("127.0.1." + std::to_string(i));
        return addresses;
    }

private:
    void run(int worker, int workers) {
        std::unique_ptr<QuicLoopbackClient> held;
        for (std::size_t i = std::size_t(worker); !stopping_; i += std::size_t(workers)) {
            QuicLoopbackClient::Options options;
            options.bindAddress = addresses_[i % addresses_.size()];
            auto client = std::make_unique<QuicLoopbackClient>(options);
            try {
                client->connect("127.0.0.1", port_, 3s);
                ++completed_;
            } catch (const std::exception&) {
                // Turned away during the handshake, or no answer in time: the next one.
            }
            if (held) held->close();
            held = std::move(client);
        }
        if (held) held->close();
    }

    const int port_;
    const std::vector<std::string> addresses_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> completed_{0};
    std::vector<std::thread> threads_;
};

class HostTakeoverEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!displayAnswers())
            GTEST_SKIP() << "no X server on " << testDisplay() << " (run scripts/test-services start)";
        data_ = std::filesystem::temp_directory_path() / ("didadivu-e2e-data-" + Support::Uuid::random().string());
        std::filesystem::create_directories(data_ / "Didadivu");
    }
    void TearDown() override {
        for (auto& [name, client] : clients_) {
            // Leaving with both wishes off: the test never locks or blanks the screen.
            try {
                client->sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
            } catch (const std::exception&) {
            }
            client->close();
        }
        clients_.clear();
        host_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(data_, ignored);
    }

    // The trusted-device file lists `certificate` as "Phone".
    void trust(const QuicLoopbackClient::Certificate& certificate) {
        std::ofstream(data_ / "Didadivu" / "trusted_devices.json")
            << "{\"devices\":[{\"name\":\"Phone\",\"fingerprint\":\"" << fingerprintOf(certificate) << "\"}]}";
    }
    static std::string fingerprintOf(const QuicLoopbackClient::Certificate& certificate) {
        return DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
    }

    // `gated`: with --require-pairing-approval; else an open host.
    void startHost(bool gated = true) {
        port_ = E2E::freeUdpPort();
        std::vector<std::string> arguments{
            "--listen", "--listen-port", std::to_string(port_), "--duration", "0", "--virtual-displays", "0"};
        if (gated) arguments.push_back("--require-pairing-approval");
        host_ = std::make_unique<HostProcess>(arguments, testDisplay(),
                                              std::map<std::string, std::string>{{"XDG_DATA_HOME", data_.string()}});
        ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_listener_started")) << host_->transcript();
    }

    // A client named `name` from `address`, connected and taken on by the host.
    QuicLoopbackClient& connect(const std::string& name, const std::string& address,
                                std::optional<QuicLoopbackClient::Certificate> certificate = std::nullopt) {
        const std::size_t accepted = countEvents(*host_, "didadivu_real_msquic_connection_accepted");
        QuicLoopbackClient::Options options;
        options.bindAddress = address;
        options.certificate = std::move(certificate);
        auto client = std::make_unique<QuicLoopbackClient>(std::move(options));
        client->connect("127.0.0.1", port_, 5s);
        EXPECT_TRUE(waitForEventCount(*host_, "didadivu_real_msquic_connection_accepted", accepted + 1))
            << name << " was not taken on: " << host_->transcript();
        auto& ref = *client;
        clients_[name] = std::move(client);
        return ref;
    }

    // One stranger's handshake from `address`: it is completed, then closed
    // with the host's reason, and the host writes one line about it.
    void strangerIsTurnedAway(const std::string& address, bool withCertificate) {
        const std::size_t refusedBefore = countEvents(*host_, "didadivu_real_msquic_connection_refused");
        QuicLoopbackClient::Options options;
        options.bindAddress = address;
        if (withCertificate) options.certificate = clientCertificate();
        QuicLoopbackClient stranger(options);
        try {
            stranger.connect("127.0.0.1", port_, 5s);
        } catch (const DidadivuTransport::TransportError&) {
            // The host's close may overtake the end of the client's own handshake.
        }
        ASSERT_TRUE(stranger.waitForClose(5s)) << host_->transcript();
        const auto info = stranger.closeInfo();
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->byPeer);
        EXPECT_TRUE(info->application);
        EXPECT_EQ(info->reason, servingAnotherDevice);
        ASSERT_TRUE(waitForEventCount(*host_, "didadivu_real_msquic_connection_refused", refusedBefore + 1))
            << host_->transcript();
        const auto refused = host_->lines();
        for (auto it = refused.rbegin(); it != refused.rend(); ++it) {
            if (it->value("event", "") != "didadivu_real_msquic_connection_refused") continue;
            EXPECT_EQ(it->value("reason", ""), servingAnotherDevice);
            EXPECT_EQ(it->value("remote_address", "").rfind(address + ":", 0), 0u) << it->dump();
            EXPECT_EQ(it->contains("fingerprint"), withCertificate) << it->dump();
            break;
        }
    }

    // Control messages of `client` until one of `type` (others are skipped).
    static std::optional<ControlMessage> receiveType(QuicLoopbackClient& client, T type,
                                                     std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = client.receiveControl(100ms);
            if (m && m->type() == type) return m;
        }
        return std::nullopt;
    }

    // Pairing through the user: the request line, then pairingRespond.
    std::string waitForRequestLine(std::size_t from) {
        const auto request = host_->waitForEvent("didadivu_pairing_request", 10s, from);
        EXPECT_TRUE(request) << host_->transcript();
        return request ? (*request)["requestId"].get<std::string>() : std::string();
    }
    void answer(const std::string& requestId, bool approve) {
        host_->writeStdin("{\"command\":\"pairingRespond\",\"requestId\":\"" + requestId +
                          "\",\"approve\":" + (approve ? "true" : "false") + "}\n");
    }

    // The next whole frame on the video stream (its header only).
    static std::optional<VideoFrame> nextFrame(QuicLoopbackClient& client, std::int64_t stream,
                                               std::chrono::milliseconds timeout = 5s) {
        const auto lengthBytes = client.waitForBytes(stream, 4, timeout);
        if (lengthBytes.size() < 4) return std::nullopt;
        const std::uint32_t length = (std::uint32_t(lengthBytes[0]) << 24) | (std::uint32_t(lengthBytes[1]) << 16) |
                                     (std::uint32_t(lengthBytes[2]) << 8) | lengthBytes[3];
        if (client.waitForBytes(stream, 4 + length, timeout).size() < 4 + length) return std::nullopt;
        const auto bytes = client.takeBytes(stream, 4 + length);
        Support::BigEndianReader reader(bytes);
        reader.readUInt32();
        reader.readUInt16();  // version
        Support::Uuid::Bytes id{};
        for (auto& b : id) b = *reader.readUInt8();
        VideoFrame frame;
        frame.sessionID = Support::Uuid(id);
        reader.readUInt64();  // frame identifier
        reader.readUInt64();  // timestamp
        frame.flags = *reader.readUInt16();
        return frame;
    }
    static std::optional<std::int64_t> videoStream(QuicLoopbackClient& client) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (std::int64_t id : client.serverStreams())
                if ((id & 0x3) == 0x3) return id;  // the server's one-way stream
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    // Asks for a keyframe and waits for it: the stream is alive right now.
    static bool keyframeArrives(QuicLoopbackClient& client, std::int64_t stream, const Support::Uuid& sessionID) {
        client.sendControl(message(T::requestKeyframe, {.sessionID = sessionID}));
        for (int i = 0; i < 120; ++i) {
            const auto frame = nextFrame(client, stream);
            if (!frame) return false;
            if (frame->sessionID != sessionID) return false;
            if (frame->flags == 0xF) return true;
        }
        return false;
    }

    // A device from `address` that connects as a real client does: its
    // handshake, then HELLO; turned away (the host serves another device) or
    // failed handshake, it tries again at its own pace. Returns it once the
    // host answered its HELLO.
    QuicLoopbackClient& getIn(const std::string& name, const std::string& address,
                              std::optional<QuicLoopbackClient::Certificate> certificate = std::nullopt) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        auto next = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_until(next);  // the device's pace, not a wait for the host
            next += 100ms;
            QuicLoopbackClient::Options options;
            options.bindAddress = address;
            options.certificate = certificate;
            auto client = std::make_unique<QuicLoopbackClient>(std::move(options));
            try {
                client->connect("127.0.0.1", port_, 5s);
                client->sendControl(message(T::hello, {.clientName = name}));
            } catch (const std::exception&) {
                continue;
            }
            // The HELLO's answer, or the close of a device turned away.
            while (!client->closeInfo() && std::chrono::steady_clock::now() < deadline) {
                if (!client->receiveControl(100ms)) continue;
                auto& ref = *client;
                clients_[name] = std::move(client);
                return ref;
            }
        }
        ADD_FAILURE() << name << " never got in: " << host_->transcript();
        throw std::runtime_error(name + " never got in");
    }
    // Control messages of `client` until one of `type`; none when its
    // connection closed first.
    static std::optional<ControlMessage> receiveTypeWhileOpen(QuicLoopbackClient& client, T type,
                                                              std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline && !client.closeInfo()) {
            auto m = client.receiveControl(100ms);
            if (m && m->type() == type) return m;
        }
        return std::nullopt;
    }
    // The request line for `deviceName` written from line `from` on.
    std::optional<nlohmann::json> requestLineFor(const std::string& deviceName, std::size_t from,
                                                 std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto lines = host_->lines();
            for (std::size_t i = from; i < lines.size(); ++i)
                if (lines[i].value("event", "") == "didadivu_pairing_request" &&
                    lines[i].value("deviceName", "") == deviceName)
                    return lines[i];
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // While bare handshakes flood in: a trusted device and then a new phone
    // (HELLO first, then the request) each get in and stay until admitted.
    void devicesGetInDuring(BareHandshakeFlood& flood) {
        ASSERT_TRUE(flood.waitForCompleted(16)) << "the flood did not start: " << host_->transcript();

        auto& device = getIn("trusted", "127.0.0.3", trustedCertificate_);
        device.sendControl(pairingRequest("Phone", fingerprintOf(trustedCertificate_)));
        const auto admitted = receiveTypeWhileOpen(device, T::pairingResponse);
        ASSERT_TRUE(admitted) << "the trusted device lost its place: " << host_->transcript();
        EXPECT_EQ(admitted->accepted(), true);
        device.sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
        device.close();
        clients_.erase("trusted");

        // The flood goes on in the place the device left.
        ASSERT_TRUE(flood.waitForCompleted(flood.completed() + 16)) << host_->transcript();
        const auto phoneCertificate = clientCertificate();
        auto& phone = getIn("phone", "127.0.0.4", phoneCertificate);
        const std::size_t from = host_->lines().size();
        phone.sendControl(pairingRequest("New Phone", fingerprintOf(phoneCertificate)));
        const auto request = requestLineFor("New Phone", from);
        ASSERT_TRUE(request) << "the phone lost its place before its request: " << host_->transcript();
        EXPECT_EQ((*request)["remoteAddress"].get<std::string>().rfind("127.0.0.4:", 0), 0u) << request->dump();
        EXPECT_EQ((*request)["fingerprintVerified"], true);
        answer((*request)["requestId"].get<std::string>(), true);
        const auto approved = receiveTypeWhileOpen(phone, T::pairingResponse);
        ASSERT_TRUE(approved) << "the phone lost its place: " << host_->transcript();
        EXPECT_EQ(approved->accepted(), true);
        EXPECT_GE(flood.completed(), 32u);
        flood.stop();
    }

    std::filesystem::path data_;
    std::unique_ptr<HostProcess> host_;
    QuicLoopbackClient::Certificate trustedCertificate_ = clientCertificate();
    std::map<std::string, std::unique_ptr<QuicLoopbackClient>> clients_;
    int port_ = 0;
};

// A trusted device streams while a stranger from another address completes a
// handshake every 0.3 s: every stranger is turned away at once with the
// reason, and after each one the device still gets its next frame; its
// session was never ended, restarted or replaced.
TEST_F(HostTakeoverEndToEndTest, AStrangersHandshakesNeverInterruptATrustedDevicesStream) {
    const auto certificate = clientCertificate();
    trust(certificate);
    startHost();
    auto& phone = connect("phone", "127.0.0.3", certificate);
    phone.sendControl(pairingRequest("Phone", fingerprintOf(certificate)));
    const auto accepted = receiveType(phone, T::pairingResponse);
    ASSERT_TRUE(accepted && accepted->accepted() == true) << host_->transcript();

    const Support::Uuid sessionID = Support::Uuid::random();
    phone.sendControl(message(T::startVideo, {.sessionID = sessionID,
                                              .defaultWidth = 640,
                                              .defaultHeight = 360,
                                              .defaultFPS = 30,
                                              .targetBitrateBps = 1'000'000}));
    const auto stream = videoStream(phone);
    ASSERT_TRUE(stream) << host_->transcript();
    ASSERT_TRUE(nextFrame(phone, *stream)) << host_->transcript();
    const std::size_t startedLines = countEvents(*host_, "didadivu_real_msquic_video_stream_started");

    constexpr int strangers = 10;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < strangers; ++i) {
        SCOPED_TRACE("stranger handshake " + std::to_string(i + 1));
        std::this_thread::sleep_until(next);  // the stranger's pace, not a wait for the host
        next += 300ms;
        strangerIsTurnedAway("127.0.0.2", i % 2 == 1);
        ASSERT_TRUE(keyframeArrives(phone, *stream, sessionID)) << host_->transcript();
        ASSERT_FALSE(phone.closeInfo()) << "the served device was closed";
    }
    EXPECT_EQ(countEvents(*host_, "didadivu_real_msquic_connection_refused"), std::size_t(strangers));
    EXPECT_EQ(countEvents(*host_, "didadivu_real_msquic_connection_accepted"), 1u) << host_->transcript();
    EXPECT_EQ(countEvents(*host_, "didadivu_quic_shutdown"), 0u) << host_->transcript();
    EXPECT_EQ(countEvents(*host_, "didadivu_real_msquic_video_stream_started"), startedLines) << host_->transcript();
}

// A phone's pairing request waits for the user while a stranger completes
// handshake after handshake: the request is not closed, and the user's
// approval admits the phone.
TEST_F(HostTakeoverEndToEndTest, AStrangersHandshakesNeverCloseAPhonesRequestBeforeTheUserAnswers) {
    startHost();
    const auto certificate = clientCertificate();
    auto& phone = connect("phone", "127.0.0.3", certificate);
    const std::size_t from = host_->lines().size();
    phone.sendControl(pairingRequest("Phone", fingerprintOf(certificate)));
    const std::string requestId = waitForRequestLine(from);
    ASSERT_FALSE(requestId.empty());

    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("stranger handshake " + std::to_string(i + 1));
        std::this_thread::sleep_until(next);
        next += 300ms;
        strangerIsTurnedAway("127.0.0.2", i % 2 == 0);
    }
    EXPECT_EQ(countEvents(*host_, "didadivu_pairing_result"), 0u) << "the request ended early: " << host_->transcript();

    answer(requestId, true);
    const auto response = receiveType(phone, T::pairingResponse, 10s);
    ASSERT_TRUE(response) << host_->transcript();
    EXPECT_EQ(response->accepted(), true);
    const auto result = host_->waitForEvent("didadivu_pairing_result");
    ASSERT_TRUE(result) << host_->transcript();
    EXPECT_EQ((*result)["requestId"], requestId);
    EXPECT_EQ((*result)["approved"], true);
    EXPECT_EQ((*result)["reason"], "approved");
    EXPECT_EQ(countEvents(*host_, "didadivu_pairing_response_ignored"), 0u) << host_->transcript();
}

// Who still takes over, in one host's life: anybody while nobody is let in,
// asking or in its grace; the same device reconnecting from its address; a
// trusted device over a pending request and over a device that is let in.
TEST_F(HostTakeoverEndToEndTest, TheSameDeviceATrustedOneOrAnyoneWhileNobodyIsHeldStillTakesOver) {
    const auto certificate = clientCertificate();
    trust(certificate);
    startHost();
    auto replacedWith = [&](const std::string& name) {
        auto& client = *clients_.at(name);
        EXPECT_TRUE(client.waitForClose(5s)) << name << " was not replaced: " << host_->transcript();
        const auto info = client.closeInfo();
        EXPECT_TRUE(info && info->reason == "replaced by a newer connection") << name;
    };

    // Nobody let in, nobody asking, no grace: the newest connection is
    // served. (A connection from 127.0.0.7 that leaves without a request
    // costs its address the grace that follows a handshake.)
    {
        const std::size_t shutdowns = countEvents(*host_, "didadivu_quic_shutdown");
        connect("bare", "127.0.0.7");
        clients_.at("bare")->close();
        clients_.erase("bare");
        ASSERT_TRUE(waitForEventCount(*host_, "didadivu_quic_shutdown", shutdowns + 1)) << host_->transcript();
    }
    connect("idle", "127.0.0.7");
    connect("newest", "127.0.0.8");
    replacedWith("idle");

    // Let in by the user; the same device comes back from a new port.
    auto& newest = *clients_.at("newest");
    std::size_t from = host_->lines().size();
    newest.sendControl(pairingRequest("Laptop", unprovenFingerprint));
    answer(waitForRequestLine(from), true);
    ASSERT_TRUE(receiveType(newest, T::pairingResponse)) << host_->transcript();
    strangerIsTurnedAway("127.0.0.9", false);
    auto& again = connect("again", "127.0.0.8");
    replacedWith("newest");

    // Asking the user; the trusted phone comes from elsewhere.
    from = host_->lines().size();
    again.sendControl(pairingRequest("Laptop", unprovenFingerprint));
    const std::string pending = waitForRequestLine(from);
    strangerIsTurnedAway("127.0.0.9", true);
    auto& phone = connect("phone", "127.0.0.10", certificate);
    replacedWith("again");
    const auto replaced = host_->waitForEvent("didadivu_pairing_result", 10s, from);
    ASSERT_TRUE(replaced) << host_->transcript();
    EXPECT_EQ((*replaced)["requestId"], pending);
    EXPECT_EQ((*replaced)["reason"], "replaced");

    // Let in as trusted; the same trusted certificate from another address.
    phone.sendControl(pairingRequest("Phone", fingerprintOf(certificate)));
    ASSERT_TRUE(receiveType(phone, T::pairingResponse)) << host_->transcript();
    strangerIsTurnedAway("127.0.0.9", false);
    connect("tablet", "127.0.0.11", certificate);
    replacedWith("phone");
}

// Ten connections from one address each ask and hang up before the user
// answers: the user is asked once; the others are refused without asking.
TEST_F(HostTakeoverEndToEndTest, AStrangerThatHangsUpBeforeTheAnswerPromptsOnlyOnce) {
    startHost();
    int refusedWithoutAsking = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        const std::size_t shutdowns = countEvents(*host_, "didadivu_quic_shutdown");
        const std::size_t asked = countEvents(*host_, "didadivu_pairing_request");
        auto& stranger = connect("stranger", "127.0.0.20");
        stranger.sendControl(pairingRequest("Stranger", unprovenFingerprint));
        // The host has taken the request: it asks the user, or refuses at once.
        std::optional<ControlMessage> reject;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!reject && countEvents(*host_, "didadivu_pairing_request") == asked &&
               std::chrono::steady_clock::now() < deadline) {
            auto m = stranger.receiveControl(20ms);
            if (m && m->type() == T::pairingReject) reject = m;
        }
        if (reject) {
            EXPECT_EQ(reject->reason(), "Pairing was refused recently; try again later");
            ++refusedWithoutAsking;
        } else {
            ASSERT_GT(countEvents(*host_, "didadivu_pairing_request"), asked) << host_->transcript();
        }
        // It hangs up before any answer.
        stranger.close();
        clients_.erase("stranger");
        ASSERT_TRUE(waitForEventCount(*host_, "didadivu_quic_shutdown", shutdowns + 1)) << host_->transcript();
    }
    EXPECT_EQ(countEvents(*host_, "didadivu_pairing_request"), 1u) << host_->transcript();
    EXPECT_EQ(refusedWithoutAsking, 9);
    for (const auto& line : host_->lines()) {
        if (line.value("event", "") != "didadivu_pairing_result") continue;
        EXPECT_EQ(line["approved"], false) << line.dump();
    }
}

// ---- the host's lines under a flood of bare handshakes ----

// `count` bare handshakes from `address`, by four workers at once: each
// completes its handshake, waits until the host has taken it on (it opens
// its streams) or turned it away (it closes it), and hangs up without a word.
void bareHandshakes(int port, const std::string& address, int count) {
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            while (next++ < count) {
                QuicLoopbackClient::Options options;
                options.bindAddress = address;
                QuicLoopbackClient client(options);
                try {
                    client.connect("127.0.0.1", port, 5s);
                } catch (const DidadivuTransport::TransportError&) {
                    // Turned away before the client saw its handshake complete.
                }
                const auto deadline = std::chrono::steady_clock::now() + 5s;
                while (client.serverStreams().empty() && !client.closeInfo() &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                client.close();
            }
        });
    }
    for (auto& worker : workers) worker.join();
}

// Lines about connections: every line on standard output but the periodic
// statistics, and every line on standard error.
std::size_t connectionLines(const HostProcess& host, std::size_t from, std::size_t errorFrom) {
    const auto lines = host.lines();
    std::size_t count = 0;
    for (std::size_t i = from; i < lines.size(); ++i) count += lines[i].value("event", "") != "didadivu_stats";
    const std::string errors = host.errorOutput();
    for (std::size_t i = errorFrom; i < errors.size(); ++i) count += errors[i] == '\n';
    return count;
}

// The lines of one kind from `address` printed since `from`, plus those
// counted for the address: every occurrence is accounted for.
std::int64_t printedOrCounted(const HostProcess& host, const std::string& event, const std::string& address,
                              std::size_t from) {
    std::int64_t total = 0;
    const auto lines = host.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (line.value("event", "") == event && line.value("remote_address", "").rfind(address + ":", 0) == 0) ++total;
        if (line.value("event", "") == "didadivu_repeated_lines_suppressed" &&
            line.value("repeated_event", "") == event && line.value("remote_address", "") == address)
            total += std::stoll(line.value("count", "0"));
    }
    return total;
}

// What the application takes from the lines: a client is connected after an
// accepted line until a shutdown line with any reason but "replaced".
bool applicationSeesAClient(const HostProcess& host) {
    bool seen = false;
    for (const auto& line : host.lines()) {
        const std::string event = line.value("event", "");
        if (event == "didadivu_real_msquic_connection_accepted") seen = true;
        if (event == "didadivu_quic_shutdown" && line.value("reason", "") != "replaced") seen = false;
        if (event == "didadivu_client_disconnected") seen = false;
    }
    return seen;
}

using TestSupport::eventually;

// Far fewer than the bursts below make: each handshake used to write four
// lines (accepted, stream opened, stream ready, shutdown) or one refusal.
constexpr std::size_t lineBound = 150;
constexpr int burst = 300;

// Nobody is served: hundreds of bare handshakes from one address write a
// bounded number of lines, the application is left knowing that nobody is
// connected, and a device then connecting from that address is announced.
// The same on an open host, where a bare handshake that leaves locks nothing.
TEST_F(HostTakeoverEndToEndTest, BareHandshakesOfAnIdleHostWriteABoundedNumberOfLines) {
    for (const bool gated : {true, false}) {
        SCOPED_TRACE(gated ? "pairing approval required" : "open host");
        clients_.clear();
        startHost(gated);
        const std::size_t from = host_->lines().size();
        const std::size_t errorFrom = host_->errorOutput().size();
        bareHandshakes(port_, "127.0.0.2", burst);
        EXPECT_LE(connectionLines(*host_, from, errorFrom), lineBound) << host_->transcript() << host_->errorOutput();
        EXPECT_TRUE(eventually([&] { return !applicationSeesAClient(*host_); }, 20s)) << host_->transcript();
        EXPECT_EQ(countEvents(*host_, "didadivu_screen_lock_failed") + countEvents(*host_, "didadivu_screen_locked"),
                  0u)
            << host_->transcript();

        connect("device", "127.0.0.2");
        EXPECT_TRUE(applicationSeesAClient(*host_)) << host_->transcript();
        EXPECT_LE(connectionLines(*host_, from, errorFrom), lineBound + 10) << host_->transcript();
    }
}

// A trusted device streams: each of hundreds of bare handshakes from another
// address is turned away, the first few with a line, the rest counted for
// that address; the device's stream goes on.
TEST_F(HostTakeoverEndToEndTest, BareHandshakesWhileADeviceStreamsWriteABoundedNumberOfLines) {
    const auto certificate = clientCertificate();
    trust(certificate);
    startHost();
    auto& phone = connect("phone", "127.0.0.3", certificate);
    phone.sendControl(pairingRequest("Phone", fingerprintOf(certificate)));
    const auto accepted = receiveType(phone, T::pairingResponse);
    ASSERT_TRUE(accepted && accepted->accepted() == true) << host_->transcript();
    const Support::Uuid sessionID = Support::Uuid::random();
    phone.sendControl(message(T::startVideo, {.sessionID = sessionID,
                                              .defaultWidth = 640,
                                              .defaultHeight = 360,
                                              .defaultFPS = 30,
                                              .targetBitrateBps = 1'000'000}));
    const auto stream = videoStream(phone);
    ASSERT_TRUE(stream) << host_->transcript();
    ASSERT_TRUE(nextFrame(phone, *stream)) << host_->transcript();

    const std::size_t from = host_->lines().size();
    const std::size_t errorFrom = host_->errorOutput().size();
    bareHandshakes(port_, "127.0.0.2", burst);
    EXPECT_LE(connectionLines(*host_, from, errorFrom), lineBound) << host_->transcript();
    // Every refusal is printed or counted for the address, once its count is due.
    EXPECT_TRUE(eventually(
        [&] { return printedOrCounted(*host_, "didadivu_real_msquic_connection_refused", "127.0.0.2", from) == burst; },
        20s))
        << host_->transcript();
    EXPECT_LE(connectionLines(*host_, from, errorFrom), lineBound) << host_->transcript();

    EXPECT_TRUE(keyframeArrives(phone, *stream, sessionID)) << host_->transcript();
    EXPECT_FALSE(phone.closeInfo());
    EXPECT_EQ(countEvents(*host_, "didadivu_quic_shutdown"), 0u) << host_->transcript();
    EXPECT_TRUE(applicationSeesAClient(*host_));
}

// 16 workers complete bare handshakes from one address, then from 64: a
// trusted device and a new phone each get in and keep their place until
// they are let in. No bare handshake keeps the place for long: the first
// graces cost their addresses the next ones.
TEST_F(HostTakeoverEndToEndTest, ATrustedDeviceAndANewPhoneGetInWhileBareHandshakesFloodFromOneAddress) {
    trust(trustedCertificate_);
    startHost();
    BareHandshakeFlood flood(port_, {"127.0.0.2"});
    devicesGetInDuring(flood);
}

TEST_F(HostTakeoverEndToEndTest, ATrustedDeviceAndANewPhoneGetInWhileBareHandshakesFloodFrom64Addresses) {
    trust(trustedCertificate_);
    startHost();
    // Four strangers let their graces pass first: the host is under
    // pressure from the flood's first handshake on (as it is a few graces
    // into any flood), and a bare handshake holds nothing from then on.
    for (int i = 1; i <= 4; ++i) {
        const std::size_t shutdowns = countEvents(*host_, "didadivu_quic_shutdown");
        const std::string name = "bare " + std::to_string(i);
        connect(name, "127.0.2." + std::to_string(i)).close();
        clients_.erase(name);
        ASSERT_TRUE(waitForEventCount(*host_, "didadivu_quic_shutdown", shutdowns + 1)) << host_->transcript();
    }
    BareHandshakeFlood flood(port_, BareHandshakeFlood::spreadOver(64));
    devicesGetInDuring(flood);
}

// An open host (no pairing gate): a stranger that completes its handshake
// and says nothing keeps the place only for its grace; a real client then
// gets in, replaces it, and is served.
TEST_F(HostTakeoverEndToEndTest, AnOpenHostServesARealClientWhileAStrangerHoldsASilentConnection) {
    startHost(false);
    auto& stranger = connect("stranger", "127.0.0.2");
    auto& client = getIn("client", "127.0.0.3");
    ASSERT_TRUE(stranger.waitForClose(5s)) << host_->transcript();
    EXPECT_EQ(stranger.closeInfo()->reason, "replaced by a newer connection");
    client.sendControl(message(T::ping, {.sequence = std::uint64_t{7}}));
    const auto pong = receiveTypeWhileOpen(client, T::pong);
    ASSERT_TRUE(pong) << host_->transcript();
}

// An open host while 16 workers complete bare handshakes from 64 addresses:
// a real client gets in and, while it keeps talking, keeps its place.
TEST_F(HostTakeoverEndToEndTest, AnOpenHostServesARealClientWhile64AddressesFlood) {
    startHost(false);
    BareHandshakeFlood flood(port_, BareHandshakeFlood::spreadOver(64));
    ASSERT_TRUE(flood.waitForCompleted(16)) << host_->transcript();
    auto& client = getIn("client", "127.0.0.3");
    // The client talks until the flood has completed 32 more handshakes
    // (the flood's pace, which the host's load decides, ends the loop; the
    // deadline only keeps a stalled flood from hanging the test).
    const std::size_t before = flood.completed();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (std::uint64_t sequence = 1; sequence <= 20 || flood.completed() < before + 32; ++sequence) {
        SCOPED_TRACE("ping " + std::to_string(sequence));
        client.sendControl(message(T::ping, {.sequence = sequence}));
        const auto pong = receiveTypeWhileOpen(client, T::pong);
        ASSERT_TRUE(pong) << "the client lost its place: " << host_->transcript();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the flood stalled: " << host_->transcript();
    }
    flood.stop();
}

// A trusted device's session goes on while certless (and unknown) clients
// complete handshakes from its own address, as from behind the same NAT:
// each is turned away, and the session is neither ended nor locked.
TEST_F(HostTakeoverEndToEndTest, ATrustedSessionSurvivesCertlessHandshakesFromItsOwnAddress) {
    trust(trustedCertificate_);
    startHost();
    auto& device = connect("trusted", "127.0.0.3", trustedCertificate_);
    device.sendControl(pairingRequest("Phone", fingerprintOf(trustedCertificate_)));
    ASSERT_TRUE(receiveType(device, T::pairingResponse)) << host_->transcript();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("handshake " + std::to_string(i + 1));
        strangerIsTurnedAway("127.0.0.3", i % 2 == 1);
        device.sendControl(message(T::ping, {.sequence = std::uint64_t(i)}));
        ASSERT_TRUE(receiveTypeWhileOpen(device, T::pong)) << host_->transcript();
    }
    EXPECT_FALSE(device.closeInfo());
    EXPECT_EQ(countEvents(*host_, "didadivu_quic_shutdown"), 0u) << host_->transcript();
    EXPECT_EQ(countEvents(*host_, "didadivu_screen_locked"), 0u) << host_->transcript();
    EXPECT_EQ(countEvents(*host_, "didadivu_real_msquic_connection_accepted"), 1u) << host_->transcript();
}

// A device asks as its first message and at once the same address connects
// again (certless), taking its place: a request the host still judges is
// judged with its own connection's address and certificate, never the
// newcomer's (nor none), so the cool-down of its address holds too.
TEST_F(HostTakeoverEndToEndTest, ARequestIsJudgedByItsOwnConnectionAfterANewcomerReplacedIt) {
    startHost();
    const auto certificate = clientCertificate();
    const std::string fingerprint = fingerprintOf(certificate);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        QuicLoopbackClient::Options options;
        options.bindAddress = "127.0.0.5";
        options.certificate = certificate;
        QuicLoopbackClient asker(options);
        try {
            asker.connect("127.0.0.1", port_, 5s);
            asker.sendControl(pairingRequest("Asker", fingerprint));
        } catch (const std::exception&) {
            continue;  // the place was not free
        }
        QuicLoopbackClient::Options again;
        again.bindAddress = "127.0.0.5";
        QuicLoopbackClient newcomer(again);
        try {
            newcomer.connect("127.0.0.1", port_, 5s);
        } catch (const std::exception&) {
        }
        // The asker's end: replaced, or refused by its request's decision.
        ASSERT_TRUE(asker.waitForClose(10s)) << host_->transcript();
        newcomer.close();
    }
    // Every request the host judged carried the asker's own address and certificate.
    std::size_t judged = 0;
    const auto lines = host_->lines();
    for (const auto& line : lines) {
        const std::string event = line.value("event", "");
        if (line.value("deviceName", "") != "Asker") continue;
        if (event == "didadivu_pairing_request") {
            EXPECT_EQ(line["remoteAddress"].get<std::string>().rfind("127.0.0.5:", 0), 0u) << line.dump();
            EXPECT_EQ(line["fingerprintVerified"], true) << line.dump();
        } else if (event == "didadivu_pairing_result") {
            ++judged;
            EXPECT_EQ(line.value("fingerprint", ""), fingerprint) << line.dump();
        }
    }
    EXPECT_GE(judged, 1u) << host_->transcript();
    // Asked at most once: the address of the first request that ended without
    // the user's answer holds back the ones after it.
    EXPECT_LE(countEvents(*host_, "didadivu_pairing_request"), 1u) << host_->transcript();
}

}  // namespace
