// The window and its alerts over the real HostController: the pairing alert
// answers through the controller's command line, the error alert clears the
// controller's message, the title follows the controller.
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/ui/ErrorAlert.h"
#include "DidadivuApp/ui/MainWindow.h"
#include "DidadivuApp/ui/PairingAlert.h"
#include "control/ControllerFixture.h"

using namespace DidadivuApp;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;
using DidadivuApp::Trust::PairingRequest;
using DidadivuAppTest::ControllerTest;

namespace {

// Puts a real HostController and a MainWindow on top of the ControllerTest fixture, so a log line
// fed to the controller shows up in the alerts and an answer given there comes back out through
// sink_.
class WindowWithController : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // The application's own pairing approval.
        auto o = options();
        // Cleared so that the requests in these tests stay pending until the window's alert
        // answers them.
        o.parts.pairing = nullptr;
        controller = std::make_unique<HostController>(o);
        window = std::make_unique<MainWindow>(*controller, updater);
        window->show();
        // Comes after the window is built, so the window has to pick up the change to listening;
        // the title test relies on that state.
        listen(*controller);
    }

    // Declared before the window, which is built from references to the controller and updater;
    // members are destroyed in reverse order, so the window goes first.
    std::unique_ptr<HostController> controller;
    UnavailableSoftwareUpdater updater;
    std::unique_ptr<MainWindow> window;
};

}  // namespace

TEST_F(WindowWithController, ApproveSendsPairingRespondForTheShownRequest) {
    controller->parseCLILogLine(
        R"({"event":"didadivu_pairing_request","requestId":"REQ-1","deviceName":"Tablet","fingerprint":"AB:CD"})");
    ASSERT_EQ(controller->pendingPairingRequest(),
              (PairingRequest{QStringLiteral("REQ-1"), QStringLiteral("Tablet"), QStringLiteral("AB:CD")}));
    PairingAlert* alert = window->pairingAlert();
    ASSERT_TRUE(alert->isVisible());
    // Approve answers once the alert has been on screen for its arming delay.
    QSignalSpy armed(alert, &PairingAlert::armedChanged);
    // The wait runs the event loop and returns false if no signal arrives in time, so a click
    // never happens on an alert that has not armed.
    ASSERT_TRUE(armed.wait());
    ASSERT_TRUE(alert->isArmed());
    alert->approveButton()->click();
    // Exactly one command may go out, and the ASSERT also guards the first() below against an
    // empty list.
    ASSERT_EQ(sink_->objects().size(), 1);
    const QJsonObject command = sink_->objects().first();
    EXPECT_EQ(command.value(QStringLiteral("command")).toString(), QStringLiteral("pairingRespond"));
    EXPECT_EQ(command.value(QStringLiteral("requestId")).toString(), QStringLiteral("REQ-1"));
    EXPECT_EQ(command.value(QStringLiteral("approve")).toBool(), true);
    EXPECT_FALSE(controller->pendingPairingRequest().has_value());
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(WindowWithController, ClosingTheAlertAnswersNothing) {
    controller->parseCLILogLine(
        R"({"event":"didadivu_pairing_request","requestId":"REQ-2","deviceName":"Phone","fingerprint":"EF"})");
    ASSERT_EQ(controller->pendingPairingRequest(),
              (PairingRequest{QStringLiteral("REQ-2"), QStringLiteral("Phone"), QStringLiteral("EF")}));
    window->pairingAlert()->close();
    // Looks at the raw lines, so output that is not a valid object would fail the test too.
    EXPECT_TRUE(sink_->lines.isEmpty());
    // Closing still drops the request, although nothing was sent for it.
    EXPECT_FALSE(controller->pendingPairingRequest().has_value());
}

TEST_F(WindowWithController, ErrorAlertAndTitleFollowTheController) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Didadivu \u00B7 Listening :8484"));
    controller->setErrorMessage(QStringLiteral("Something failed. Try again."));
    ErrorAlert* alert = window->errorAlert();
    ASSERT_TRUE(alert->isVisible());
    alert->button(QMessageBox::Ok)->click();
    // The OK click alone has to clear the message; the test never resets it.
    EXPECT_FALSE(controller->errorMessage().has_value());
    controller->stopListening();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Didadivu \u00B7 Idle"));
}
