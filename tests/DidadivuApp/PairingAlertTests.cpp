// The pairing alert: only a deliberate click answers, it follows the pending
// request, and outside texts stay plain text.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "DidadivuApp/ui/PairingAlert.h"
#include "FakeShellModel.h"

using namespace DidadivuApp;

namespace {

// sendEvent delivers straight to the target, whatever holds the focus, and returns once the event
// is handled, so a test can check the outcome at once. It takes no ownership, which is why the
// events can live on the stack.
void pressKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

PairingRequest request(const QString& id, const QString& name, const QString& fingerprint = QStringLiteral("AB:CD"))
{
    return PairingRequest{id, name, fingerprint};
}

// The alert belongs to its parent widget and is deleted with it. Members are destroyed in reverse
// order, so the model, declared first, outlives the alert that refers to it.
struct PairingAlertTest : ::testing::Test {
    FakeShellModel model;
    QWidget parent;
    PairingAlert* alert = nullptr;

    void SetUp() override
    {
        parent.resize(400, 300);
        parent.show();
        alert = new PairingAlert(model, &parent);
    }
};

}  // namespace

TEST_F(PairingAlertTest, OpensForARequestWithTheMessageOfFiveLines)
{
    EXPECT_FALSE(alert->isVisible());
    // No event loop runs between this call and the check, so the alert must open within setPending
    // itself.
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    ASSERT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Pairing Request"));
    // The blank lines between the three texts count as lines too, which puts the fingerprint at
    // index 2.
    EXPECT_EQ(alert->messageText().split(QLatin1Char('\n')),
              QStringList({QStringLiteral("Tablet is requesting to connect."), QString(),
                           QStringLiteral("Fingerprint: AB:CD"), QString(),
                           QStringLiteral("If you do not decide within 30 seconds, the request will be "
                                          "automatically rejected.")}));
    EXPECT_EQ(alert->approveButton()->text(), QStringLiteral("Approve"));
    EXPECT_EQ(alert->rejectButton()->text(), QStringLiteral("Reject"));
}

TEST_F(PairingAlertTest, ReturnEnterAndEscapeNeverAnswer)
{
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    ASSERT_TRUE(alert->isVisible());
    EXPECT_FALSE(alert->approveButton()->isDefault());
    // Qt turns autoDefault on for push buttons inside a QDialog, and Return then clicks the
    // focused one. So isDefault alone would not show that the key is harmless.
    EXPECT_FALSE(alert->approveButton()->autoDefault());
    EXPECT_FALSE(alert->rejectButton()->isDefault());
    EXPECT_FALSE(alert->rejectButton()->autoDefault());
    EXPECT_EQ(alert->focusWidget(), alert->rejectButton());

    // To the dialog, and to each button holding the focus.
    for (QWidget* target : {static_cast<QWidget*>(alert), static_cast<QWidget*>(alert->rejectButton()),
                            static_cast<QWidget*>(alert->approveButton())}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            pressKey(target, key);
        }
        // The first round runs with the focus on Reject, the later ones with it on Approve, where
        // a stray Return would do the most harm.
        alert->approveButton()->setFocus();
    }
    EXPECT_TRUE(model.responses.empty());
    // Escape closes a QDialog by default. A cancel is counted apart from the answers, so both must
    // be checked to show that the key did nothing.
    EXPECT_EQ(model.cancelCalls, 0);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(model.pending.has_value());
}

TEST_F(PairingAlertTest, ButtonsAnswerTheShownRequestAndClose)
{
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    alert->approveButton()->click();
    ASSERT_EQ(model.responses.size(), 1u);
    EXPECT_EQ(model.responses[0], std::make_pair(QStringLiteral("r1"), true));
    EXPECT_FALSE(alert->isVisible());

    // The same alert object must open again after it has been answered and closed.
    model.setPending(request(QStringLiteral("r2"), QStringLiteral("Phone")));
    ASSERT_TRUE(alert->isVisible());
    alert->rejectButton()->click();
    ASSERT_EQ(model.responses.size(), 2u);
    EXPECT_EQ(model.responses[1], std::make_pair(QStringLiteral("r2"), false));
    EXPECT_FALSE(alert->isVisible());
    // The alert also closes after a click, but that must not be counted as a cancel, as closing
    // the window by hand is.
    EXPECT_EQ(model.cancelCalls, 0);
}

TEST_F(PairingAlertTest, AReplacingRequestUpdatesTheOpenAlert)
{
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet"), QStringLiteral("11:22")));
    ASSERT_TRUE(alert->isVisible());
    // The second request arrives with no clearing in between, so the alert has to change its texts
    // while it stays open.
    model.setPending(request(QStringLiteral("r2"), QStringLiteral("Phone"), QStringLiteral("33:44")));
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(alert->messageText().startsWith(QStringLiteral("Phone is requesting")));
    EXPECT_TRUE(alert->messageText().contains(QStringLiteral("Fingerprint: 33:44")));
    ASSERT_TRUE(alert->shownRequest());
    EXPECT_EQ(alert->shownRequest()->id, QStringLiteral("r2"));

    alert->approveButton()->click();
    ASSERT_EQ(model.responses.size(), 1u);
    // The answer must carry the id of the request now on screen. An alert that kept the id from
    // its opening would answer r1 while the user reads r2.
    EXPECT_EQ(model.responses[0].first, QStringLiteral("r2"));
}

TEST_F(PairingAlertTest, TheTimeOutClosesIt)
{
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    ASSERT_TRUE(alert->isVisible());
    // The controller's 30-second wait ends and clears the request.
    model.setPending(std::nullopt);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(model.responses.empty());
    // The model dropped the request itself, so the closing alert must not send a cancel back.
    EXPECT_EQ(model.cancelCalls, 0);
    EXPECT_FALSE(alert->shownRequest());
}

TEST_F(PairingAlertTest, ClosingTheWindowDropsTheRequestWithoutAnswer)
{
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    alert->close();
    EXPECT_FALSE(alert->isVisible());
    // Closing the window differs from Reject: it makes one cancel call and sends no response.
    EXPECT_EQ(model.cancelCalls, 1);
    EXPECT_TRUE(model.responses.empty());
}

TEST_F(PairingAlertTest, OutsideTextsArePlainText)
{
    // The %1 and %2 matter as much as the tags. If the message were built with chained arg()
    // calls, the %1 inside the name would take the fingerprint and the real place would stay
    // unfilled.
    const QString name = QStringLiteral("<b>Evil</b> %1 <a href='x'>tap</a>");
    const QString fingerprint = QStringLiteral("<img src=x>%2");
    model.setPending(request(QStringLiteral("r1"), name, fingerprint));
    EXPECT_TRUE(alert->messageText().startsWith(name + QStringLiteral(" is requesting to connect.")));
    EXPECT_TRUE(alert->messageText().contains(QStringLiteral("Fingerprint: ") + fingerprint + QLatin1Char('\n')));
    for (QLabel* label : alert->findChildren<QLabel*>()) {
        if (label->text().contains(name)) {
            // A QLabel guesses the format by default and would render such a name as rich text.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
}

TEST_F(PairingAlertTest, ADeviceNameCannotPoseAsTheFingerprintLine)
{
    // Line breaks and a right-to-left override in the client's chosen name.
    const QString name = QStringLiteral("Tablet\n\nFingerprint: 00:00\u2028\u202Eevil");
    model.setPending(request(QStringLiteral("r1"), name, QStringLiteral("AB:CD")));
    // The two line feeds, U+2028 and U+202E are removed and nothing is put in their place, so
    // "Tablet" runs straight into "Fingerprint".
    const QStringList lines = alert->messageText().split(QLatin1Char('\n'));
    // Had the line feeds been kept, there would be seven lines, with the false fingerprint at
    // index 2, just where the real one belongs.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("TabletFingerprint: 00:00evil is requesting to connect."));
    EXPECT_EQ(lines[2], QStringLiteral("Fingerprint: AB:CD"));
    EXPECT_FALSE(alert->messageText().contains(QChar(0x202E)));
}

TEST_F(PairingAlertTest, ARequestPendingWhenBuiltIsShown)
{
    // Written to the field before the second alert exists, so its constructor must look at the
    // model and cannot wait for a change.
    model.pending = request(QStringLiteral("r9"), QStringLiteral("Laptop"));
    // On the stack and declared in the test body, so it is gone before the parent widget is
    // destroyed and is not deleted twice.
    PairingAlert second(model, &parent);
    EXPECT_TRUE(second.isVisible());
    EXPECT_TRUE(second.messageText().startsWith(QStringLiteral("Laptop")));
}
