// Pairing through the controller's own collaborators and the scripted fake
// host: the request event, the user's answer on the host's standard input,
// the result line that records trust, and the pairing QR code of a
// listening period.
#include <QSignalSpy>

#include "CollaboratorFixture.h"
#include "DidadivuApp/control/trust/TrustStore.h"
#include "DidadivuSecurity/TrustedDeviceStore.h"

using namespace DidadivuApp;
using DidadivuApp::Trust::PairingRequest;
using DidadivuApp::Trust::TrustedDevice;
using DidadivuApp::Trust::TrustStore;
using namespace DidadivuAppTest;

namespace {

const QString request =
    R"(out {"event":"didadivu_pairing_request","requestId":"R1","deviceName":"Pixel","fingerprint":"AA:BB:CC:DD"})";

// The approved text goes into the JSON without quotes, so it must be the bare word true or false
// to arrive as a boolean; the other three values are quoted strings. Passing all four to one arg
// call fills the places in a single pass, so a percent sign inside a value is not taken for
// another place.
QString result(const char* approved, const char* reason, const char* requestId, const char* fingerprint) {
    return QStringLiteral(
               R"(out {"event":"didadivu_pairing_result","deviceName":"Pixel","approved":%1,"reason":"%2","requestId":"%3","fingerprint":"%4"})")
        .arg(QString::fromUtf8(approved), QString::fromUtf8(reason), QString::fromUtf8(requestId),
             QString::fromUtf8(fingerprint));
}

class ControllerPairing : public CollaboratorTest {};

// The controller writes the trust file and the host reads it through its own class, so both must
// work out the same default path. The check against the fixture's data path matters to the other
// tests too, since they delete and rewrite this default file.
TEST_F(ControllerPairing, TheDefaultControllerKeepsTheTrustedDeviceFileTheHostReads) {
    HostController c(collaboratorOptions());
    ASSERT_TRUE(c.trustStore());
    EXPECT_EQ(c.trustStore()->fileURL(), DidadivuSecurity::TrustedDeviceStore::defaultFileURL());
    EXPECT_TRUE(QString::fromStdString(c.trustStore()->fileURL().string()).startsWith(path("data")));
}

TEST_F(ControllerPairing, AnApprovedRequestIsTrustedByItsPresentedCertificate) {
    // The device connects again once the test sends a fourth command: the
    // host accepts the connection (naming no device) and admits it as trusted.
    script(
        {request, "waitstdin 3", result("true", "approved", "R1", "aa:bb:cc:dd"), "out result", "waitstdin 4",
         QStringLiteral("out ") + hostConnectionAcceptedLine,
         R"(out {"event":"didadivu_pairing_result","deviceName":"Pixel","approved":true,"reason":"trusted","fingerprint":"AA:BB:CC:DD"})",
         "out admitted"});
    auto o = collaboratorOptions();
    // The store's clock reads this variable by reference, so moving it later changes the time the
    // store sees: 14:00 for the approval, 14:01 for the connection admitted afterwards.
    QDateTime trustNow(QDate(2025, 3, 7), QTime(14, 0), Qt::UTC);
    TrustStore::Environment environment;
    environment.now = [&] { return trustNow; };
    environment.output = [](const QString&) {};
    o.trustStore = std::make_shared<TrustStore>(TrustStore::defaultFileURL(), nullptr, environment);
    HostController c(o);
    QSignalSpy pending(&c, &HostController::pendingPairingRequestChanged);
    startAndWait(c);
    ASSERT_TRUE(waitUntil([&] { return c.pendingPairingRequest().has_value(); }));
    EXPECT_EQ(*c.pendingPairingRequest(), (PairingRequest{"R1", "Pixel", "AA:BB:CC:DD"}));
    EXPECT_EQ(pairingTimer_->duration, std::chrono::milliseconds(30000));
    EXPECT_TRUE(logged(c, QStringLiteral("Pairing request from Pixel \u2014 awaiting user decision (30s)")));

    c.respondToPairingRequest(true);
    EXPECT_FALSE(c.pendingPairingRequest());
    EXPECT_FALSE(pairingTimer_->fired);  // the answer stopped the timer
    ASSERT_TRUE(waitUntil([&] { return logged(c, "result"); }));
    // Checked before debug logging is switched on, while the answer is still the one command sent
    // after the start.
    EXPECT_EQ(commandsAfterStart(),
              (QList<QJsonObject>{{{"command", "pairingRespond"}, {"requestId", "R1"}, {"approve", true}}}));
    // The clock has to move before the next line. Switching debug logging on sends the fourth
    // command, which releases the script's second wait, and the admission that follows must be
    // stamped with the later time.
    trustNow = trustNow.addSecs(60);
    c.setEnableDebugLogging(true);
    // The connection becomes active with the accepted line, one line before the trusted result.
    // Waiting for the closing marker as well makes sure that result has been handled before the
    // store is examined.
    ASSERT_TRUE(waitUntil([&] { return c.currentConnectionActive() && logged(c, "admitted"); }));

    ASSERT_EQ(c.trustStore()->devices().size(), 1);
    const TrustedDevice device = c.trustStore()->devices()[0];
    EXPECT_EQ(device.name, "Pixel");
    // The request carried the fingerprint in capitals and the result in small letters. The key
    // ignores case and colons, so both become AABBCCDD and count as one certificate.
    EXPECT_EQ(TrustStore::fingerprintKey(device.fingerprint), "AABBCCDD");
    EXPECT_FALSE(device.blocked);
    // The second admission leaves the first date alone: added stays at 14:00 while the last
    // connection moves to 14:01.
    EXPECT_EQ(device.addedAt, QDateTime(QDate(2025, 3, 7), QTime(14, 0), Qt::UTC));
    EXPECT_EQ(device.lastConnectedAt, trustNow);  // the admitted connection was recorded
    // The host's own reader finds it trusted.
    EXPECT_TRUE(DidadivuSecurity::TrustedDeviceStore::load(c.trustStore()->fileURL()).isTrusted("AA:BB:CC:DD"));
    EXPECT_TRUE(logged(c, "Pairing approved by user: Pixel"));
    EXPECT_TRUE(logged(c, "Pairing approved: Pixel (approved)"));
    stopAndWait(c);
}

// What the host reports after the user's answer, and what the trust store
// then holds.
TEST_F(ControllerPairing, OnlyTheApprovedRequestWithItsOwnCertificateIsRemembered) {
    struct Case {
        const char* name;
        bool approve;
        QString resultLine;
        bool remembered;
    };
    // The last three rows each change one value of the approved row: the fingerprint, the request
    // id or the reason. The user says yes in all three, so the answer alone is not enough to store
    // a device; the result must match the pending request as well.
    const Case cases[] = {
        {"approved", true, result("true", "approved", "R1", "AA:BB:CC:DD"), true},
        {"rejected by the user", false, result("false", "rejected", "R1", "AA:BB:CC:DD"), false},
        {"another certificate presented", true, result("true", "approved", "R1", "11:22:33:44"), false},
        {"a result for another request", true, result("true", "approved", "R9", "AA:BB:CC:DD"), false},
        {"trusted without a request", true, result("true", "trusted", "R1", "AA:BB:CC:DD"), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The first case leaves a device in the trust file. If it stayed, the later cases would
        // count one device where they expect none.
        QFile::remove(QString::fromStdString(TrustStore::defaultFileURL().string()));
        QFile::remove(path("record.txt"));
        script({request, "waitstdin 3", test.resultLine, "out done"});
        HostController c(collaboratorOptions());
        startAndWait(c);
        ASSERT_TRUE(waitUntil([&] { return c.pendingPairingRequest().has_value(); }));
        c.respondToPairingRequest(test.approve);
        // The marker comes after the result line, so a count of zero means the result was handled
        // and not remembered, rather than not yet read.
        ASSERT_TRUE(waitUntil([&] { return logged(c, "done"); }));
        EXPECT_EQ(c.trustStore()->devices().size(), test.remembered ? 1 : 0);
        EXPECT_EQ(
            commandsAfterStart(),
            (QList<QJsonObject>{{{"command", "pairingRespond"}, {"requestId", "R1"}, {"approve", test.approve}}}));
        stopAndWait(c);
    }
}

// The script has no wait between the two requests, so the second arrives while the first is still
// unanswered.
TEST_F(ControllerPairing, AnUnansweredRequestTimesOutAndAStopDropsAPendingOne) {
    script({request,
            R"(out {"event":"didadivu_pairing_request","requestId":"R2","deviceName":"Pad","fingerprint":"EE:FF"})"});
    HostController c(collaboratorOptions());
    startAndWait(c);
    // Waiting for R2 by its id is needed because R1 is pending for a moment first and would
    // satisfy a plain check for a request.
    ASSERT_TRUE(waitUntil([&] { return c.pendingPairingRequest() && c.pendingPairingRequest()->id == "R2"; }));
    // The second request replaced the first without an answer; its timer runs.
    ASSERT_TRUE(pairingTimer_->fired);
    // One start for each request: the replacement gets a full waiting time of its own instead of
    // what was left of the first.
    EXPECT_EQ(pairingTimer_->starts, 2);
    // Calling the stored callback by hand stands in for the waiting time running out.
    pairingTimer_->fired();
    EXPECT_FALSE(c.pendingPairingRequest());
    EXPECT_TRUE(logged(c, "Pairing request from Pad timed out"));
    c.respondToPairingRequest(true);  // nothing pending: nothing sent
    // Still empty after a replacement, a timeout and a late answer: none of them sends the host a
    // reply.
    EXPECT_TRUE(commandsAfterStart().isEmpty());

    // A request still pending when listening stops is dropped with its timer.
    c.parseCLILogLine(
        R"({"event":"didadivu_pairing_request","requestId":"R3","deviceName":"Pad","fingerprint":"EE:FF"})");
    ASSERT_TRUE(c.pendingPairingRequest());
    stopAndWait(c);
    EXPECT_FALSE(c.pendingPairingRequest());
    EXPECT_FALSE(pairingTimer_->fired);
    EXPECT_TRUE(commandsAfterStart().isEmpty());
}

TEST_F(ControllerPairing, TheQRCodeFollowsTheListeningPeriod) {
    script({R"(out {"event":"didadivu_real_msquic_listener_started","fingerprint":"12:34"})"});
    HostController c(collaboratorOptions());
    EXPECT_TRUE(c.pairingPayload().isEmpty());  // nothing to pair with before listening
    startAndWait(c);
    // The fingerprint comes from the host's start event, so the payload is complete only after
    // that line has been read, which can be later than the start itself.
    ASSERT_TRUE(waitUntil([&] { return c.pairingPayload().contains(R"("fingerprint":"12:34")"); }));
    EXPECT_EQ(c.hostName(), "test-host");
    EXPECT_EQ(c.hostAddress(), "192.168.1.20");
    // The port is carried as a JSON string; a bare number would not match.
    EXPECT_TRUE(c.pairingPayload().contains(R"("port":"8484")"));
    EXPECT_FALSE(c.pairingQRCode().isNull());
    EXPECT_FALSE(messages(c).filter("Pairing QR ready for").isEmpty());
    stopAndWait(c);
    // Code, payload and address are cleared together, so nothing keeps offering a host that has
    // stopped listening.
    EXPECT_TRUE(c.pairingPayload().isEmpty());
    EXPECT_TRUE(c.pairingQRCode().isNull());
    EXPECT_TRUE(c.hostAddress().isEmpty());
}

}  // namespace
