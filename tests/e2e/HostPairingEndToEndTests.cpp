/*
 * Starts a host process for a test and drives it from outside: QUIC clients send control messages,
 * JSON commands go to its standard input, and the JSON event lines it prints are searched by name.
 * The fixture owns the process, the main client and the port, and a test has to start the host
 * before it connects, because the port is chosen there. Host lines pile up for the whole test, so
 * a test that expects the same event again searches from a line index noted earlier. Control
 * messages are consumed as they are read, so the order of the receive calls matters. The later
 * tests bound the host's output under floods, then cover statistics, the clipboard and service
 * discovery.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "ClientCertificate.h"
#include "ControlMessages.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuProtocol/FileChunk.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "HostProcess.h"
#include "Platform/ServiceAdvertiser.h"

// X11 last: its macros (None, Status) clash with the headers above.
#include <X11/Xlib.h>
#include "TestDisplay.h"

// The real DidadivuHost with the loopback QUIC client: a client that presents
// a certificate is held at the gate until the application approves it on
// standard input, a connected client gets the statistics line, and clipboard
// text goes both ways through the test display's CLIPBOARD selection.

namespace {

using namespace std::chrono_literals;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageFields;
using T = DidadivuProtocol::ControlMessageType;
using E2E::clientCertificate;
using E2E::displayAnswers;
using E2E::HostProcess;
using E2E::message;
using E2E::testDisplay;

// Shared setup for the tests below. The order is startHost(), then connect() or a client built by
// hand, then receiveType() on client_. Tests that need several clients at once keep the extra ones
// in local variables, and TearDown() only takes care of client_.
class HostPairingEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without an X server the test is skipped, not failed, since the host is started on that
        // display.
        if (!displayAnswers())
            GTEST_SKIP() << "no X server on " << testDisplay() << " (run scripts/test-services start)";
    }
    void TearDown() override {
        // Leaving with both wishes off: the test never locks or blanks the screen.
        if (client_) {
            // The connection may already be gone here, for instance after the host refused the
            // client, so a failed send must not turn into a test failure. The short sleep gives
            // the message time to leave before close().
            try {
                client_->sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
                std::this_thread::sleep_for(100ms);
            } catch (const std::exception&) {
            }
            client_->close();
        }
        // The client goes before the host, so the host process is still there while the connection
        // is taken down.
        client_.reset();
        host_.reset();
    }

    // Returns once the host reports that it listens, so a client can connect straight afterwards.
    // The environment entries are handed to the host process, which is how a test points it at its
    // own data directory. The function returns void because ASSERT_TRUE needs that.
    void startHost(std::vector<std::string> extra, const std::map<std::string, std::string>& environment = {}) {
        // A fresh port for every start. It is kept in port_ because the clients and the discovery
        // test need the same number.
        port_ = E2E::freeUdpPort();
        std::vector<std::string> arguments{
            "--listen", "--listen-port", std::to_string(port_), "--duration", "0", "--virtual-displays", "0"};
        // The caller's arguments follow the common ones, so a test adds options without repeating
        // the listening setup.
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        host_ = std::make_unique<HostProcess>(arguments, testDisplay(), environment);
        ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_listener_started")) << host_->transcript();
    }
    // Connects client_ and then waits until the host has reported the connection too, so host
    // lines looked for later belong to an accepted client. With default options the client
    // presents no certificate.
    void connect(DidadivuTransport::QuicLoopbackClient::Options options = {}) {
        client_ = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(options));
        client_->connect("127.0.0.1", port_, 5s);
        ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_connection_accepted")) << host_->transcript();
    }
    // Reads until a message of the wanted type arrives and drops every other one on the way.
    // Asking for a pairing response and then a monitor list therefore also checks their order: a
    // list that came first would be dropped and the second call would time out. Returns nullopt at
    // the deadline.
    std::optional<ControlMessage> receiveType(T type, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Waiting in slices of 200 ms lets the loop look at the deadline again. The last slice
            // may run past it, so a call can take up to about 200 ms longer than its timeout.
            auto m = client_->receiveControl(200ms);
            if (m && m->type() == type) return m;
        }
        return std::nullopt;
    }

    std::unique_ptr<HostProcess> host_;
    std::unique_ptr<DidadivuTransport::QuicLoopbackClient> client_;
    // Set by startHost(); 0 until then.
    int port_ = 0;
};

TEST_F(HostPairingEndToEndTest, UnknownDeviceIsAdmittedWhenTheApplicationApproves) {
    startHost({"--fingerprint-out", "--require-pairing-approval"});
    DidadivuTransport::QuicLoopbackClient::Options options;
    options.certificate = clientCertificate();
    // The fingerprint is computed from the same DER bytes the client presents, so the claim in the
    // pairing request matches the certificate on the connection.
    const std::string fingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(options.certificate->certificateDER);
    connect(options);

    // Held at the gate: a HELLO answers, the PING is answered, nothing else.
    client_->sendControl(message(T::ping, {.sequence = std::uint64_t{5}}));
    const auto pong = receiveType(T::pong);
    ASSERT_TRUE(pong) << host_->transcript();
    EXPECT_EQ(pong->sequence(), 5u);

    client_->sendControl(message(T::pairingRequest, {.deviceName = std::string("Pixel"),
                                                     .deviceID = Support::Uuid::random(),
                                                     .publicKeyFingerprint = fingerprint}));
    // The request line carries the requestId that the answer on standard input must repeat, so the
    // answer cannot be written before this line has been seen.
    const auto request = host_->waitForEvent("didadivu_pairing_request");
    ASSERT_TRUE(request) << host_->transcript();
    EXPECT_EQ((*request)["deviceName"], "Pixel");
    EXPECT_EQ((*request)["fingerprint"], fingerprint);

    // Commands are JSON objects ended by a newline. The id is copied from the request line, which
    // ties the approval to this one request.
    host_->writeStdin("{\"command\":\"pairingRespond\",\"requestId\":\"" + (*request)["requestId"].get<std::string>() +
                      "\",\"approve\":true}\n");
    const auto response = receiveType(T::pairingResponse);
    ASSERT_TRUE(response) << host_->transcript();
    EXPECT_EQ(response->accepted(), true);
    // The monitor list is looked for only after the response, so it has to arrive after the
    // approval. One sent earlier would have been dropped by the call above.
    EXPECT_TRUE(receiveType(T::monitorList)) << host_->transcript();
    const auto result = host_->waitForEvent("didadivu_pairing_result");
    ASSERT_TRUE(result) << host_->transcript();
    EXPECT_EQ((*result)["approved"], true);
    EXPECT_EQ((*result)["reason"], "approved");
    // The notice about admitting any client must be absent when approval is required. The
    // statistics test starts the host without that option and expects the same text to be there.
    EXPECT_EQ(host_->errorOutput().find("any client that connects"), std::string::npos);
}

TEST_F(HostPairingEndToEndTest, NoApprovalIsLostInALongSeriesOfPromptAnswers) {
    startHost({"--require-pairing-approval"});
    const auto certificate = clientCertificate();
    const std::string fingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
    // A client without a certificate can only claim a fingerprint. This one is made up: 32 pairs
    // of "CD" joined by 31 colons, 95 characters in all.
    std::string claimedWithoutCertificate;
    for (int i = 0; i < 32; ++i) claimedWithoutCertificate += i == 0 ? "CD" : ":CD";

    // Each client connects and asks at once; the answer is given as soon as
    // the request line shows, alternating approvals and rejections, with and
    // without a certificate. Every run ends in an answer to the client and
    // one result line naming its request.
    constexpr int runs = 24;
    for (int run = 0; run < runs; ++run) {
        // The two conditions run through all four combinations every four runs: 0 is certificate
        // and approve, 1 is no certificate and approve, 2 is certificate and reject, 3 is no
        // certificate and reject. With 24 runs each combination comes up six times.
        const bool withCertificate = run % 2 == 0;
        const bool approve = run % 4 < 2;
        SCOPED_TRACE("run " + std::to_string(run));
        DidadivuTransport::QuicLoopbackClient::Options options;
        if (withCertificate) options.certificate = certificate;
        // Each run is another device: a refused address is not asked about
        // again for a while.
        options.bindAddress = "127.0.0." + std::to_string(10 + run);
        // Taken before the client connects, so the waits below cannot be satisfied by a request or
        // result line of an earlier run.
        const std::size_t from = host_->lines().size();
        auto client = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(options));
        client->connect("127.0.0.1", port_, 5s);
        client->sendControl(message(
            T::pairingRequest, {.deviceName = std::string("Device ") + std::to_string(run),
                                .deviceID = Support::Uuid::random(),
                                .publicKeyFingerprint = withCertificate ? fingerprint : claimedWithoutCertificate}));
        const auto request = host_->waitForEvent("didadivu_pairing_request", 10s, from);
        ASSERT_TRUE(request) << host_->transcript();
        const std::string requestId = (*request)["requestId"];
        host_->writeStdin("{\"command\":\"pairingRespond\",\"requestId\":\"" + requestId +
                          "\",\"approve\":" + (approve ? "true" : "false") + "}\n");

        // receiveType() does not fit here: it reads from client_ and waits for a single type.
        // Taking whichever of the two answers comes first means a wrong answer fails the type
        // check below at once and not by running into the timeout.
        std::optional<ControlMessage> answer;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            auto m = client->receiveControl(200ms);
            if (m && (m->type() == T::pairingResponse || m->type() == T::pairingReject)) answer = m;
        }
        ASSERT_TRUE(answer) << host_->transcript();
        EXPECT_EQ(answer->type(), approve ? T::pairingResponse : T::pairingReject);
        const auto result = host_->waitForEvent("didadivu_pairing_result", 5s, from);
        ASSERT_TRUE(result) << host_->transcript();
        EXPECT_EQ((*result)["approved"], approve);
        EXPECT_EQ((*result)["requestId"], requestId);
        // The result line names a fingerprint only for a client that presented a certificate. A
        // merely claimed one must not show up there, so the key itself has to be missing.
        if (withCertificate) {
            EXPECT_EQ((*result)["fingerprint"], fingerprint);
        } else {
            EXPECT_FALSE(result->contains("fingerprint"));
        }
        // Counts over all lines so far, not just those after `from`. Each comparison adds 0 or 1,
        // so a second result for the same request makes the sum 2 and fails.
        std::size_t results = 0;
        for (const auto& line : host_->lines())
            results += line.value("requestId", "") == requestId && line.value("event", "") == "didadivu_pairing_result";
        EXPECT_EQ(results, 1u);

        client->sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
        client->close();
    }
    // Checked once after all runs: an answer that the host reported as ignored would be a lost
    // approval or rejection, even if the client got some answer.
    for (const auto& line : host_->lines()) {
        EXPECT_NE(line.value("event", ""), "didadivu_pairing_response_ignored") << line.dump();
    }
}

// A stranger asks and nobody answers; the user's trusted phone connects a
// moment later from another address. Its HELLO and pairing are answered at
// once (the host does not sit out the stranger's 30 seconds), and the
// stranger's result line says its connection was replaced.
TEST_F(HostPairingEndToEndTest, AStrangersUnansweredRequestNeverHoldsUpATrustedDevice) {
    const auto certificate = clientCertificate();
    const std::string fingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
    // The random part gives each run a data directory of its own, apart from the user's real one
    // and from other runs.
    const auto data =
        std::filesystem::temp_directory_path() / ("didadivu-e2e-data-" + Support::Uuid::random().string());
    // An ofstream creates the file but not its directories, so these must exist first.
    std::filesystem::create_directories(data / "Didadivu");
    // The stream is a temporary that is closed at the end of this statement, so the list is
    // completely on disk before the host starts.
    std::ofstream(data / "Didadivu" / "trusted_devices.json")
        << "{\"devices\":[{\"name\":\"Phone\",\"fingerprint\":\"" << fingerprint << "\"}]}";
    startHost({"--require-pairing-approval"}, {{"XDG_DATA_HOME", data.string()}});

    // The stranger presents no certificate. That is why its claimed fingerprint is expected below
    // with fingerprintVerified set to false, although it uses the same device name as the phone.
    DidadivuTransport::QuicLoopbackClient::Options strangerOptions;
    strangerOptions.bindAddress = "127.0.0.2";
    // Held in a local variable and left open until the end of the test, so that its request is
    // still waiting when the phone connects through client_.
    auto stranger = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(strangerOptions));
    stranger->connect("127.0.0.1", port_, 5s);
    stranger->sendControl(message(T::pairingRequest, {.deviceName = std::string("Phone"),
                                                      .deviceID = Support::Uuid::random(),
                                                      .publicKeyFingerprint = std::string("00:11")}));
    const auto request = host_->waitForEvent("didadivu_pairing_request");
    ASSERT_TRUE(request) << host_->transcript();
    EXPECT_EQ((*request)["fingerprint"], "00:11");
    EXPECT_EQ((*request)["fingerprintVerified"], false);
    // rfind with position 0 is a test for a prefix. Only the address is compared, since the port
    // after the colon differs from run to run.
    EXPECT_EQ((*request)["remoteAddress"].get<std::string>().rfind("127.0.0.2:", 0), 0u) << request->dump();

    DidadivuTransport::QuicLoopbackClient::Options phoneOptions;
    phoneOptions.certificate = certificate;
    phoneOptions.bindAddress = "127.0.0.3";
    client_ = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(phoneOptions));
    client_->connect("127.0.0.1", port_, 5s);
    // HELLO and the pairing request go out back to back, without waiting for the answer to the
    // first.
    client_->sendControl(message(T::hello, {.sessionID = Support::Uuid::random(), .clientName = std::string("Phone")}));
    client_->sendControl(message(T::pairingRequest, {.deviceName = std::string("Phone"),
                                                     .deviceID = Support::Uuid::random(),
                                                     .publicKeyFingerprint = fingerprint}));
    // Both answers come well within the stranger's 30 seconds, in either order.
    bool helloAnswered = false;
    // Both answers are collected in one loop and the flags stay set once true. Two receiveType()
    // calls would fail on one of the two orders, because the first call would drop the answer that
    // the second one wants.
    bool accepted = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(helloAnswered && accepted) && std::chrono::steady_clock::now() < deadline) {
        auto m = client_->receiveControl(200ms);
        if (!m) continue;
        helloAnswered = helloAnswered || m->type() == T::videoConfig;
        accepted = accepted || (m->type() == T::pairingResponse && m->accepted() == true);
    }
    EXPECT_TRUE(helloAnswered) << host_->transcript();
    ASSERT_TRUE(accepted) << host_->transcript();

    // The host writes the phone's result line after its answer is sent: wait
    // for the result that follows the stranger's.
    const auto lines = host_->lines();
    // The first result line in the output is taken as the stranger's; the requestId check further
    // down confirms it.
    const auto strangers = std::find_if(lines.begin(), lines.end(), [](const nlohmann::json& line) {
        return line.value("event", "") == "didadivu_pairing_result";
    });
    ASSERT_NE(strangers, lines.end()) << host_->transcript();
    const auto after = static_cast<std::size_t>(strangers - lines.begin()) + 1;
    ASSERT_TRUE(host_->waitForEvent("didadivu_pairing_result", 10s, after)) << host_->transcript();

    // Collected again from the current lines, because the copy taken above may lack the phone's
    // result. Exactly two are allowed: one for the stranger and one for the phone.
    std::vector<nlohmann::json> results;
    for (const auto& line : host_->lines())
        if (line.value("event", "") == "didadivu_pairing_result") results.push_back(line);
    ASSERT_EQ(results.size(), 2u) << host_->transcript();
    EXPECT_EQ(results[0]["requestId"], (*request)["requestId"]);
    EXPECT_EQ(results[0]["approved"], false);
    EXPECT_EQ(results[0]["reason"], "replaced");
    EXPECT_EQ(results[1]["approved"], true);
    // Nothing was written to standard input in this test, so the phone was let in through its
    // entry in the device file and not by an answer to a prompt.
    EXPECT_EQ(results[1]["reason"], "trusted");
    stranger->close();
    std::filesystem::remove_all(data);
}

// 50 strangers from 50 addresses ask in turn and each hangs up once its
// request is before the user: five alerts reach the user, the other 45 are
// refused at once with a reason the client can show. The user's trusted
// phone still gets in, and one line, written when the host stops within the
// minute, says how many were refused.
TEST_F(HostPairingEndToEndTest, FiftyAddressesAskingInTurnAndLeavingPutFiveAlertsBeforeTheUser) {
    const auto certificate = clientCertificate();
    const std::string fingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
    const auto data =
        std::filesystem::temp_directory_path() / ("didadivu-e2e-data-" + Support::Uuid::random().string());
    std::filesystem::create_directories(data / "Didadivu");
    std::ofstream(data / "Didadivu" / "trusted_devices.json")
        << "{\"devices\":[{\"name\":\"Phone\",\"fingerprint\":\"" << fingerprint << "\"}]}";
    startHost({"--require-pairing-approval"}, {{"XDG_DATA_HOME", data.string()}});
    int asked = 0;
    int refused = 0;
    for (int i = 1; i <= 50; ++i) {
        SCOPED_TRACE("address 127.0.1." + std::to_string(i));
        DidadivuTransport::QuicLoopbackClient::Options options;
        options.bindAddress = "127.0.1." + std::to_string(i);
        // Separates this stranger's lines from those of the strangers before it. Without it the
        // first request line would count as shown for all 50.
        const std::size_t from = host_->lines().size();
        auto stranger = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(options));
        stranger->connect("127.0.0.1", port_, 5s);
        stranger->sendControl(message(T::pairingRequest, {.deviceName = std::string("Stranger"),
                                                          .deviceID = Support::Uuid::random(),
                                                          .publicKeyFingerprint = std::string("00:11")}));
        // Either the request shows (the stranger then hangs up) or the
        // stranger is refused.
        std::optional<ControlMessage> reject;
        // Two sources are polled in turn, the stranger's connection for a reject and the host's
        // lines for the request. The 50 ms receive sets the pace, and the host is asked with a
        // zero timeout so that neither wait holds up the other.
        bool shown = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!reject && !shown && std::chrono::steady_clock::now() < deadline) {
            auto m = stranger->receiveControl(50ms);
            if (m && m->type() == T::pairingReject) reject = m;
            shown = host_->waitForEvent("didadivu_pairing_request", 0ms, from).has_value();
        }
        ASSERT_TRUE(shown || reject) << host_->transcript();
        if (shown) {
            ++asked;
            stranger->close();
            // The host saw it go before the next one comes.
            ASSERT_TRUE(host_->waitForEvent("didadivu_pairing_result", 10s, from)) << host_->transcript();
            continue;
        }
        // Only a refused stranger gets this far, so reject holds a message. The text is compared
        // by its beginning, since the remaining time at its end changes, and a missing reason
        // counts as empty text and fails.
        ++refused;
        EXPECT_EQ(reject->reason().value_or("").rfind("Too many pairing requests went unanswered; try again in ", 0),
                  0u)
            << reject->reason().value_or("");
        // A refused stranger does not hang up itself. The host has to close the connection.
        EXPECT_TRUE(stranger->waitForClose(10s)) << host_->transcript();
        stranger->close();
    }
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(refused, 45);
    // Counted from the host's own lines, independently of the loop's counters, so a request line
    // that showed up late for a refused stranger is noticed too.
    std::size_t requestLines = 0;
    for (const auto& line : host_->lines()) requestLines += line.value("event", "") == "didadivu_pairing_request";
    EXPECT_EQ(requestLines, 5u);

    DidadivuTransport::QuicLoopbackClient::Options phoneOptions;
    phoneOptions.certificate = certificate;
    phoneOptions.bindAddress = "127.0.1.51";
    client_ = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(phoneOptions));
    client_->connect("127.0.0.1", port_, 5s);
    client_->sendControl(message(T::pairingRequest, {.deviceName = std::string("Phone"),
                                                     .deviceID = Support::Uuid::random(),
                                                     .publicKeyFingerprint = fingerprint}));
    const auto response = receiveType(T::pairingResponse);
    ASSERT_TRUE(response) << host_->transcript();
    EXPECT_EQ(response->accepted(), true);
    // The phone leaves before the host is stopped, and client_ is cleared so that TearDown() does
    // not send on a closed connection.
    client_->sendControl(message(T::disconnect, {.lockScreen = false, .sleepDisplay = false}));
    ASSERT_TRUE(host_->waitForEvent("didadivu_client_disconnected")) << host_->transcript();
    client_->close();
    client_.reset();

    // Closing standard input is how the test stops the host, which brings out the summary of
    // refused requests without waiting for the minute to end.
    host_->closeStdin();
    const auto told = host_->waitForEvent("didadivu_pairing_requests_refused");
    ASSERT_TRUE(told) << host_->transcript();
    // The numbers in this line are JSON strings, so they are compared as text: 45 refused plus 5
    // unanswered make up the 50 strangers.
    EXPECT_EQ((*told)["refused"], "45");
    EXPECT_EQ((*told)["unanswered"], "5");
    EXPECT_EQ((*told)["window_seconds"], "60");
    std::filesystem::remove_all(data);
}

// A stranger that was never let in sends a 100,000-character device name
// and a 1,000,000-character DISCONNECT reason: no line the host prints, on
// either output, carries more than a few hundred bytes of it.
TEST_F(HostPairingEndToEndTest, NoHostLineCarriesMoreThanAFewHundredBytesOfAStrangersText) {
    startHost({"--require-pairing-approval", "--verbose"});
    connect();
    const std::string name(100000, 'N');
    client_->sendControl(message(
        T::pairingRequest,
        {.deviceName = name, .deviceID = Support::Uuid::random(), .publicKeyFingerprint = std::string("00:11")}));
    const auto request = host_->waitForEvent("didadivu_pairing_request");
    ASSERT_TRUE(request) << host_->transcript();
    const std::string shown = (*request)["deviceName"];
    // The 100,000-byte name must be cut to 256 bytes at most, and that includes the mark at its
    // end: the three bytes compared below are the UTF-8 form of the ellipsis character.
    EXPECT_LE(shown.size(), 256u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
    host_->writeStdin("{\"command\":\"pairingRespond\",\"requestId\":\"" + (*request)["requestId"].get<std::string>() +
                      "\",\"approve\":false}\n");
    // The connection has to outlive this reject, because the oversized DISCONNECT is sent over it
    // next.
    ASSERT_TRUE(receiveType(T::pairingReject)) << host_->transcript();

    ControlMessageFields farewell;
    // The second oversized text travels in a different message type, so both the pairing and the
    // disconnect path of the host's output are covered.
    farewell.reason = std::string(1000000, 'R');
    farewell.lockScreen = false;
    farewell.sleepDisplay = false;
    client_->sendControl(message(T::disconnect, std::move(farewell)));
    ASSERT_TRUE(host_->waitForEvent("didadivu_client_disconnected", 10s)) << host_->transcript();
    client_->close();
    client_.reset();

    // The limit is per line and leaves room for the other fields, yet is far below both texts that
    // were sent. A failing line is itself shown only up to 200 characters, to keep the test's own
    // output short.
    constexpr std::size_t limit = 4096;
    for (const auto& line : host_->lines()) EXPECT_LE(line.dump().size(), limit) << line.dump().substr(0, 200);
    std::istringstream errors(host_->errorOutput());
    for (std::string line; std::getline(errors, line);) EXPECT_LE(line.size(), limit) << line.substr(0, 200);
}

// ---- one connection cannot flood the host's output ----

// The lines of standard error that parse as JSON objects.
std::vector<nlohmann::json> errorLines(const HostProcess& host) {
    // Parsing is told not to throw, so a line that is not JSON comes back as a discarded value.
    // That is not an object and is left out, which lets plain text and JSON share the stream.
    std::vector<nlohmann::json> lines;
    std::istringstream errors(host.errorOutput());
    for (std::string line; std::getline(errors, line);) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (parsed.is_object()) lines.push_back(std::move(parsed));
    }
    return lines;
}

std::size_t errorLineCount(const HostProcess& host) {
    // Kept in a variable so that both iterators belong to the same string; two calls would give
    // the iterators of two different reads. A last line without its newline is not counted.
    const std::string text = host.errorOutput();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Standard error is a file: it is read again until the line shows.
bool waitForErrorLine(const HostProcess& host, const std::function<bool(const nlohmann::json&)>& wanted,
                      std::chrono::milliseconds timeout = 10s) {
    // The output is searched before the clock is checked, so it is looked at once even with a zero
    // timeout, and once more after the last sleep.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& line : errorLines(host))
            if (wanted(line)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// A stranger with a certificate the pin does not name asks 3,000 times in a
// row: it gets one decision (the reject), its connection is closed, the
// host's output stays short, and the pinned device is let in afterwards.
TEST_F(HostPairingEndToEndTest, AFloodOfMismatchedPairingRequestsGetsOneDecisionAndAClosedConnection) {
    const auto pinned = clientCertificate();
    const std::string pinnedFingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(pinned.certificateDER);
    startHost({"--expected-pin", pinnedFingerprint});

    DidadivuTransport::QuicLoopbackClient::Options strangerOptions;
    // A second certificate, which has to differ from the pinned one. The stranger claims its own
    // true fingerprint, so the refusal comes from the pin and not from a false claim.
    strangerOptions.certificate = clientCertificate();
    strangerOptions.bindAddress = "127.0.0.5";
    const std::string strangerFingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(strangerOptions.certificate->certificateDER);
    client_ = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(strangerOptions));
    client_->connect("127.0.0.1", port_, 5s);
    constexpr int requests = 3000;
    // Declared outside the try block because it is needed after an exception. It goes up only
    // after a send has returned, so it counts the sends that went through.
    int sentRequests = 0;
    try {
        for (; sentRequests < requests; ++sentRequests) {
            client_->sendControl(message(T::pairingRequest, {.deviceName = std::string("Stranger"),
                                                             .deviceID = Support::Uuid::random(),
                                                             .publicKeyFingerprint = strangerFingerprint}));
        }
    } catch (const std::exception&) {
        // The host closed the connection while the requests went out.
    }
    // With a single request there would be no repeats, and the test would say nothing about a
    // flood.
    ASSERT_GT(sentRequests, 1);

    // The host may have closed the connection long before this point, so the reject is read from
    // what the client had already received.
    const auto reject = receiveType(T::pairingReject);
    ASSERT_TRUE(reject) << host_->transcript();
    EXPECT_EQ(reject->reason(), "PIN mismatch");
    EXPECT_TRUE(client_->waitForClose(10s)) << host_->transcript();
    const auto closed = host_->waitForEvent("didadivu_client_disconnected");
    ASSERT_TRUE(closed) << host_->transcript();
    EXPECT_EQ((*closed)["reason"], "pairing_refused");
    client_.reset();

    // The host goes on serving: the pinned device is let in.
    DidadivuTransport::QuicLoopbackClient::Options pinnedOptions;
    pinnedOptions.certificate = pinned;
    pinnedOptions.bindAddress = "127.0.0.6";
    client_ = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(pinnedOptions));
    client_->connect("127.0.0.1", port_, 5s);
    client_->sendControl(message(T::pairingRequest, {.deviceName = std::string("Phone"),
                                                     .deviceID = Support::Uuid::random(),
                                                     .publicKeyFingerprint = pinnedFingerprint}));
    const auto response = receiveType(T::pairingResponse);
    ASSERT_TRUE(response) << host_->transcript();
    EXPECT_EQ(response->accepted(), true);
    ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_pairing_accepted")) << host_->transcript();
    // The device's pairing-result line follows the accepted line.
    std::size_t acceptedAt = 0;
    const auto sofar = host_->lines();
    // Later matches overwrite earlier ones, so this ends at the last accepted line. Waiting from
    // there skips the stranger's result, which was printed before the pinned device connected.
    for (std::size_t i = 0; i < sofar.size(); ++i)
        if (sofar[i].value("event", "") == "didadivu_real_msquic_pairing_accepted") acceptedAt = i;
    ASSERT_TRUE(host_->waitForEvent("didadivu_pairing_result", 10s, acceptedAt)) << host_->transcript();

    std::vector<nlohmann::json> results;
    // Suppressed repeats are reported as summary lines whose count is a string. A missing count is
    // taken as "0", which adds nothing.
    std::int64_t repeatsCounted = 0;
    for (const auto& line : host_->lines()) {
        if (line.value("event", "") == "didadivu_pairing_result") results.push_back(line);
        if (line.value("event", "") == "didadivu_repeated_lines_suppressed" &&
            line.value("repeated_event", "") == "didadivu_pairing_result")
            repeatsCounted += std::stoll(line.value("count", "0"));
    }
    ASSERT_EQ(results.size(), 2u) << host_->transcript();
    EXPECT_EQ(results[0]["reason"], "pinMismatch");
    EXPECT_EQ(results[1]["reason"], "approved");
    // The first request has its own printed result, so at most the rest can be counted as repeats:
    // with all 3,000 sent, no more than 2,999.
    EXPECT_LE(repeatsCounted, sentRequests - 1);
    EXPECT_LE(host_->lines().size() + errorLineCount(*host_), 200u) << host_->transcript() << host_->errorOutput();
}

// An admitted client sends 20,000 file chunks that do not decode, then the
// one good chunk of its upload: the upload completes, the first few bad
// chunks are reported and the rest are counted (the counts add up), and the
// host's output stays short.
TEST_F(HostPairingEndToEndTest, AFloodOfBadFileChunksIsCountedNotPrintedLineByLine) {
    const auto certificate = clientCertificate();
    const std::string fingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(certificate.certificateDER);
    // The host is pinned to this very client, so it is admitted without an answer on standard
    // input.
    startHost({"--expected-pin", fingerprint});
    DidadivuTransport::QuicLoopbackClient::Options options;
    options.certificate = certificate;
    options.bindAddress = "127.0.0.5";
    connect(options);
    client_->sendControl(message(T::pairingRequest, {.deviceName = std::string("Phone"),
                                                     .deviceID = Support::Uuid::random(),
                                                     .publicKeyFingerprint = fingerprint}));
    ASSERT_TRUE(receiveType(T::pairingResponse)) << host_->transcript();

    // The announced size must match what the good chunk carries, 18 bytes here, since that one
    // chunk is the whole file.
    const std::string bytes = "the one good chunk";
    const auto uploadID = Support::Uuid::random();
    client_->sendControl(message(T::fileUploadRequest, {.requestID = uploadID,
                                                        .directoryPath = std::string("~"),
                                                        .fileName = std::string("flood.txt"),
                                                        .totalBytes = bytes.size()}));
    // The chunks carry the upload's id, so the host must have begun the upload before they are
    // sent.
    ASSERT_TRUE(receiveType(T::fileUploadBegin)) << host_->transcript();

    constexpr int badChunks = 20000;
    const auto stream = client_->openBidiStream();
    ASSERT_TRUE(stream);
    Support::Bytes flood{0x02};
    // Each bad chunk adds 6 bytes. With the single leading byte that makes 120,001 bytes ahead of
    // the good chunk, which is appended last so that it is reached only after all the bad ones.
    for (int i = 0; i < badChunks; ++i) flood.insert(flood.end(), {0, 0, 0, 2, 0xAB, 0xCD});  // too short to decode
    const auto good = DidadivuProtocol::FileChunk{.transferID = uploadID,
                                                  .totalLength = bytes.size(),
                                                  .flags = DidadivuProtocol::FileChunkFlags::endOfFile,
                                                  .payload = Support::Bytes(bytes.begin(), bytes.end())}
                          .encode();
    flood.insert(flood.end(), good.begin(), good.end());
    client_->send(*stream, std::move(flood), true);
    // A longer timeout than usual, since the host has to work through 20,000 bad chunks before it
    // gets to the good one.
    const auto complete = receiveType(T::fileTransferComplete, 30s);
    ASSERT_TRUE(complete) << host_->transcript();
    EXPECT_EQ(complete->transferStatus(), "ok");

    // The client leaves; the count of its connection is written as its last.
    client_->close();
    client_.reset();
    ASSERT_TRUE(host_->waitForEvent("didadivu_quic_shutdown")) << host_->transcript();
    // Summaries can also appear while the connection is still open. Only the one marked as written
    // at its end completes the total, so adding up before it shows could give too small a sum.
    const auto isLastCount = [](const nlohmann::json& line) {
        return line.value("event", "") == "didadivu_repeated_lines_suppressed" &&
               line.value("connection_ended", "") == "true";
    };
    ASSERT_TRUE(waitForErrorLine(*host_, isLastCount)) << host_->errorOutput();

    // Every bad chunk must be accounted for exactly once, either by its own line or within a
    // summary's count. If 5 were printed, for example, the summaries would have to add up to
    // 19,995.
    std::int64_t printed = 0;
    std::int64_t counted = 0;
    for (const auto& line : errorLines(*host_)) {
        if (line.value("event", "") == "didadivu_msquic_stream_decode_failed") ++printed;
        if (line.value("event", "") == "didadivu_repeated_lines_suppressed" &&
            line.value("repeated_event", "") == "didadivu_msquic_stream_decode_failed")
            counted += std::stoll(line.value("count", "0"));
    }
    // At least one failure must be shown in full, or the output would hold nothing but counts.
    EXPECT_GE(printed, 1);
    EXPECT_EQ(printed + counted, badChunks) << host_->errorOutput();
    EXPECT_LE(host_->lines().size() + errorLineCount(*host_), 200u) << host_->transcript() << host_->errorOutput();
}

TEST_F(HostPairingEndToEndTest, ConnectedClientGetsTheStatisticsLineEveryTwoSeconds) {
    startHost({});
    // The wait is longer than the two-second interval, so a line written without a client would
    // have shown up in it.
    EXPECT_FALSE(host_->waitForEvent("didadivu_stats", 2500ms)) << "no line without a client";
    connect();
    client_->sendControl(message(T::ping));
    ASSERT_TRUE(receiveType(T::pong));
    const auto first = host_->waitForEvent("didadivu_stats", 3s);
    ASSERT_TRUE(first) << host_->transcript();
    // The PING is the only control message this client has sent, and its PONG was awaited before
    // the statistics line was looked for.
    EXPECT_EQ((*first)["controlMessages"], 1);
    EXPECT_TRUE((*first)["quality"].contains("codec"));
    EXPECT_GT((*first)["hostMemMB"].get<double>(), 0.0);
    const auto lines = host_->lines();
    // The position of the first statistics line. Searching from the one after it makes sure that a
    // second line was written and the first is not found twice.
    const auto firstIndex =
        static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(),
                                              [](const auto& l) { return l.value("event", "") == "didadivu_stats"; }) -
                                 lines.begin());
    EXPECT_TRUE(host_->waitForEvent("didadivu_stats", 3s, firstIndex + 1)) << host_->transcript();
    // Started without a pin or an approval option, the host must say on standard error that any
    // client is admitted.
    EXPECT_NE(host_->errorOutput().find("any client that connects"), std::string::npos);
}

// ---- clipboard through the X server's CLIPBOARD selection ----

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// The CLIPBOARD text of the test display as xclip reads it.
std::string xclipRead() {
    // The time limit keeps the test from hanging when the selection's owner does not answer.
    // Errors are discarded, so an empty clipboard, a timeout or a pipe that fails to open shows as
    // an empty string.
    const std::string command =
        "DISPLAY=" + shellQuoted(testDisplay()) + " timeout 3 xclip -o -selection clipboard 2>/dev/null";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// Copies `text` with xclip, which serves it for a few seconds in the background.
void xclipCopy(const std::string& text) {
    // The text goes through a file and not the command line, so its length and characters do not
    // matter to the shell; one test copies 70,000 bytes.
    const auto file = std::filesystem::temp_directory_path() / ("didadivu-clip-" + Support::Uuid::random().string());
    // The temporary stream is closed at the end of the statement, so xclip finds the whole text.
    std::ofstream(file, std::ios::binary) << text;
    // With -quiet xclip stays in the foreground, so the time limit applies to it and ends it after
    // 6 seconds. The shell puts the whole command in the background, because the selection can be
    // read only while its owner is running.
    const std::string command = "DISPLAY=" + shellQuoted(testDisplay()) +
                                " timeout 6 xclip -quiet -selection clipboard -i " + shellQuoted(file.string()) +
                                " >/dev/null 2>&1 &";
    (void)std::system(command.c_str());
    std::this_thread::sleep_for(300ms);  // xclip has read the file and owns the selection
    std::filesystem::remove(file);
}

TEST_F(HostPairingEndToEndTest, ClipboardTextGoesBothWaysWithoutEcho) {
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    startHost({});
    connect();
    client_->sendControl(message(T::hello, {.sessionID = Support::Uuid::random(), .clientName = std::string("e2e")}));
    // The monitor list shows that the host has taken the client in, so the clipboard messages that
    // follow come from an admitted client.
    ASSERT_TRUE(receiveType(T::monitorList)) << host_->transcript();

    // The client's text lands on the CLIPBOARD and is not sent back.
    client_->sendControl(message(T::clipboardSet, {.requestID = Support::Uuid::random(),
                                                   .clipboardText = std::string("hello"),
                                                   .clipboardByteCount = std::uint32_t{5}}));
    // The host reports the set before the display is read; reading at once could still find the
    // old selection.
    ASSERT_TRUE(host_->waitForEvent("didadivu_real_msquic_clipboard_set")) << host_->transcript();
    EXPECT_EQ(xclipRead(), "hello");
    // A short wait is enough to notice an echo. Only the client's own text counts as one, so a
    // value with other text does not fail the test.
    const auto echoed = receiveType(T::clipboardValue, 1s);
    EXPECT_FALSE(echoed && echoed->clipboardText() == "hello");

    // Text copied on the host is pushed once.
    xclipCopy("from the host");
    const auto pushed = receiveType(T::clipboardValue, 3s);
    ASSERT_TRUE(pushed) << host_->transcript();
    EXPECT_EQ(pushed->clipboardText(), "from the host");
    const auto again = receiveType(T::clipboardValue, 1s);
    EXPECT_FALSE(again && again->clipboardText() == "from the host");

    // A long text is cut at 65536 bytes for CLIPBOARD_GET.
    xclipCopy(std::string(70000, 'a'));
    (void)receiveType(T::clipboardValue, 2s);  // its push
    // Taken after the push has been read, so a truncation line written for the push cannot stand
    // in for the one that belongs to the GET.
    const std::size_t from = host_->lines().size();
    client_->sendControl(message(T::clipboardGet, {.requestID = Support::Uuid::random()}));
    const auto value = receiveType(T::clipboardValue, 3s);
    ASSERT_TRUE(value) << host_->transcript();
    // Of the 70,000 bytes 65,536 are sent and 4,464 are dropped. The host's line below still gives
    // the full size.
    EXPECT_EQ(value->clipboardByteCount(), 65536u);
    const auto cut = host_->waitForEvent("didadivu_real_msquic_clipboard_truncated", 2s, from);
    ASSERT_TRUE(cut) << host_->transcript();
    EXPECT_EQ((*cut)["original_byte_count"], "70000");
}

// ---- service discovery ----

TEST_F(HostPairingEndToEndTest, ListenModeIsFoundByServiceDiscoveryWithItsFingerprint) {
    if (std::system("command -v avahi-browse >/dev/null 2>&1") != 0) GTEST_SKIP() << "avahi-browse is not installed";
    startHost({"--fingerprint-out"});
    // startHost() has already waited for this line, so it is found again in the lines kept so far.
    const std::string fingerprint = (*host_->waitForEvent("didadivu_real_msquic_listener_started"))["fingerprint"];
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<nlohmann::json> registered;
    // Registration can end in two ways, so both events are polled for 100 ms in turn. An
    // unreachable avahi-daemon belongs to the machine and not to the host, and skips the test.
    while (!registered && std::chrono::steady_clock::now() < deadline) {
        if (host_->waitForEvent("didadivu_bonjour_unavailable", 100ms)) {
            GTEST_SKIP() << "avahi-daemon is not reachable (run scripts/test-services start): " << host_->transcript();
        }
        registered = host_->waitForEvent("didadivu_bonjour_registered", 100ms);
    }
    ASSERT_TRUE(registered) << host_->transcript();
    EXPECT_EQ((*registered)["listen_port"], std::to_string(port_));

    // avahi-browse prints each TXT entry in double quotes. Including both quotes makes the whole
    // entry match and not just part of a longer value.
    const std::string wanted = "\"fp=" + Platform::ServiceAdvertiser::normalizedFingerprint(fingerprint) + "\"";
    std::string listing;
    // The options make avahi-browse resolve the services, print them in parseable form and exit
    // after the current list; the time limit covers the case that it does not finish.
    if (FILE* pipe = ::popen("timeout 10 avahi-browse -rpt _didadivu._udp 2>/dev/null", "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) listing.append(buffer, n);
        ::pclose(pipe);
    }
    bool found = false;
    // Goes through the listing line by line. A last line without a newline is examined too, before
    // the loop ends.
    for (std::size_t start = 0; start < listing.size();) {
        const std::size_t end = listing.find('\n', start);
        const std::string line = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Resolved entries begin with "=" and have their fields separated by semicolons. With the
        // separators around it, port 4433 does not match 44330. All three conditions must hold on
        // one line, so another host's entry on the network does not count.
        if (line.starts_with("=;") && line.find(";" + std::to_string(port_) + ";") != std::string::npos &&
            line.find(wanted) != std::string::npos) {
            found = true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_TRUE(found) << listing;
}

}  // namespace
