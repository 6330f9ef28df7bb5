// The pairing alert: only a deliberate click answers, each request gets an
// alert of its own that arms itself only after being seen, and outside texts
// stay plain text.
#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ArmingTimers.h"
#include "DidadivuApp/control/settings/InterfaceTranslator.h"
#include "DidadivuApp/ui/PairingAlert.h"
#include "DidadivuApp/ui/PairingAlertPresenter.h"
#include "FakeShellModel.h"
#include "fakes/ManualClock.h"

using namespace DidadivuApp;
using DidadivuApp::Settings::InterfaceTranslator;
using DidadivuApp::Trust::PairingRequest;

namespace {

// Sends both events straight to the widget and returns once they are handled, so a check can
// follow at once and no window needs the desktop's focus. Qt passes a key the widget ignores on to
// its parents, so a key sent to a button can still reach the dialog. The target must outlive the
// press, because the release uses the same pointer.
void pressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// The usual request: true marks the fingerprint as proven by a certificate and the empty last text
// means no address, so the message has neither a "not verified" note nor an address line. Tests
// about those two build a PairingRequest themselves.
PairingRequest request(const QString& id, const QString& name, const QString& fingerprint = QStringLiteral("AB:CD")) {
    return PairingRequest{id, name, fingerprint, true, QString()};
}

// No test here waits for real time. A test puts a request in the model, the presenter opens an
// alert for it, timers.fire() ends the arming wait by hand and the clock moves only when told to.
// The outcome is read back from the model: responses holds the answers given, cancelCalls the
// requests dropped without one.
struct PairingAlertTest : ::testing::Test {
    FakeShellModel model;
    QWidget parent;
    AppTesting::ArmingTimers timers;
    std::shared_ptr<Fakes::ManualClock> clock = std::make_shared<Fakes::ManualClock>();
    PairingAlertPresenter* presenter = nullptr;

    // The presenter comes last and finds no pending request, so a test starts without an alert. It
    // gets the hand-driven timers and clock here; one built without them would not follow fire()
    // or advance().
    void SetUp() override {
        parent.resize(400, 300);
        parent.show();
        presenter = new PairingAlertPresenter(model, &parent, timers.factory(), clock);
    }
    // Asks the presenter anew on each call, so after a newer request it gives the newer alert; a
    // test that needs the older one must keep its own pointer. It is null before the first
    // request, but a closed alert is still returned, which lets tests check that it is hidden.
    PairingAlert* alert() const { return presenter->currentAlert(); }
    // Finds the label by its whole text, so a label with other text, such as the follow-up line,
    // is not taken for it. Needs an open alert, and gives null when no label shows exactly the
    // message.
    QLabel* messageLabel() const {
        for (QLabel* label : alert()->findChildren<QLabel*>()) {
            if (label->text() == alert()->messageText()) return label;
        }
        return nullptr;
    }
};

}  // namespace

TEST_F(PairingAlertTest, OpensForARequestWithTheMessageOfFiveLines) {
    EXPECT_EQ(alert(), nullptr);
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    ASSERT_TRUE(alert() && alert()->isVisible());
    EXPECT_EQ(alert()->windowTitle(), QStringLiteral("Pairing Request"));
    // The split keeps empty parts, so the two blank lines count: sentence, blank, fingerprint,
    // blank, deadline make five.
    EXPECT_EQ(alert()->messageText().split(QLatin1Char('\n')),
              QStringList({QStringLiteral("Tablet is requesting to connect."), QString(),
                           QStringLiteral("Fingerprint: AB:CD"), QString(),
                           QStringLiteral("If you do not decide within 30 seconds, the request will be "
                                          "automatically rejected.")}));
    EXPECT_EQ(alert()->approveButton()->text(), QStringLiteral("Approve"));
    EXPECT_EQ(alert()->rejectButton()->text(), QStringLiteral("Reject"));
}

TEST_F(PairingAlertTest, TheMessageSaysWhatIsProven) {
    struct Case {
        PairingRequest request;
        QStringList middle;  // the lines between the first paragraph and the last
    };
    const QList<Case> cases{
        {PairingRequest{QStringLiteral("r1"), QStringLiteral("Phone"), QStringLiteral("AA:BB"), true,
                        QStringLiteral("192.0.2.5:50123")},
         {QStringLiteral("Fingerprint: AA:BB"), QStringLiteral("Address: 192.0.2.5:50123")}},
        {PairingRequest{QStringLiteral("r2"), QStringLiteral("Phone"), QStringLiteral("00:11"), false,
                        QStringLiteral("[2001:db8::1]:50123")},
         {QStringLiteral("Fingerprint: 00:11 (not verified: the device presented no certificate)"),
          QStringLiteral("Address: [2001:db8::1]:50123")}},
        {PairingRequest{QStringLiteral("r3"), QStringLiteral("Phone"), QStringLiteral("00:11"), false, QString()},
         {QStringLiteral("Fingerprint: 00:11 (not verified: the device presented no certificate)")}},
        // A claimed fingerprint is the client's own text: it cannot add lines
        // or pose as the address.
        {PairingRequest{QStringLiteral("r4"), QStringLiteral("Phone"), QStringLiteral("AA\nAddress: 10.0.0.1:1\u202E"),
                        false, QStringLiteral("192.0.2.5:1")},
         {QStringLiteral("Fingerprint: AAAddress: 10.0.0.1:1 (not verified: the device presented no certificate)"),
          QStringLiteral("Address: 192.0.2.5:1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.id.toStdString());
        // The ids differ, so each case gets an alert of its own although the one before was never
        // answered.
        model.setPending(c.request);
        ASSERT_TRUE(alert() && alert()->isVisible());
        QStringList lines = alert()->messageText().split(QLatin1Char('\n'));
        // Two lines are taken from each end below, and taking from an empty list is not allowed.
        // What remains is the middle: r1 has six lines, which leaves the fingerprint and the
        // address; r3 has no address, so five lines leave just the fingerprint.
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines.takeFirst(), QStringLiteral("Phone is requesting to connect."));
        EXPECT_EQ(lines.takeFirst(), QString());
        // The order matters: the deadline goes first, so that the next takeLast finds the blank
        // line above it.
        EXPECT_TRUE(lines.takeLast().startsWith(QStringLiteral("If you do not decide")));
        EXPECT_EQ(lines.takeLast(), QString());
        EXPECT_EQ(lines, c.middle);
    }
}

TEST_F(PairingAlertTest, ReturnEnterAndEscapeNeverAnswer) {
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    ASSERT_TRUE(alert()->isVisible());
    // A Qt dialog presses its default button on Return, and an autoDefault button takes that role
    // when it gets the focus. Both flags must therefore be off on both buttons, or Return could
    // answer.
    EXPECT_FALSE(alert()->approveButton()->isDefault());
    EXPECT_FALSE(alert()->approveButton()->autoDefault());
    EXPECT_FALSE(alert()->rejectButton()->isDefault());
    EXPECT_FALSE(alert()->rejectButton()->autoDefault());
    EXPECT_EQ(alert()->focusWidget(), alert()->rejectButton());

    // Before and after arming: to the dialog, and to each button holding the focus.
    for (bool armed : {false, true}) {
        // The wait is ended only at the start of the second round, so the same keys are tried
        // first with Approve disabled and then with it enabled, where a stray Return could really
        // approve.
        if (armed) {
            ASSERT_TRUE(timers.fire());
        }
        for (QWidget* target : {static_cast<QWidget*>(alert()), static_cast<QWidget*>(alert()->rejectButton()),
                                static_cast<QWidget*>(alert()->approveButton())}) {
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                pressKey(target, key);
            }
            // Moves the focus off Reject for the targets that follow. Qt gives no focus to a
            // disabled button, so this takes effect only in the armed round.
            alert()->approveButton()->setFocus();
        }
    }
    EXPECT_TRUE(model.responses.empty());
    // Escape closes an ordinary Qt dialog, which would show here as a dropped request even though
    // no answer was recorded.
    EXPECT_EQ(model.cancelCalls, 0);
    EXPECT_TRUE(alert()->isVisible());
    EXPECT_TRUE(model.pending.has_value());
}

TEST_F(PairingAlertTest, ButtonsAnswerTheShownRequestAndClose) {
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    // Without this the click below would do nothing: Approve stays disabled until armed, and
    // click() has no effect on a disabled button.
    ASSERT_TRUE(timers.fire());
    alert()->approveButton()->click();
    ASSERT_EQ(model.responses.size(), 1u);
    EXPECT_EQ(model.responses[0], std::make_pair(QStringLiteral("r1"), true));
    EXPECT_FALSE(alert()->isVisible());

    // Reject needs no arming.
    model.setPending(request(QStringLiteral("r2"), QStringLiteral("Phone")));
    ASSERT_TRUE(alert()->isVisible());
    EXPECT_FALSE(alert()->isArmed());
    alert()->rejectButton()->click();
    ASSERT_EQ(model.responses.size(), 2u);
    EXPECT_EQ(model.responses[1], std::make_pair(QStringLiteral("r2"), false));
    EXPECT_FALSE(alert()->isVisible());
    // An answer closes the alert too, but must not also count as dropping the request, as closing
    // the window does.
    EXPECT_EQ(model.cancelCalls, 0);
}

TEST_F(PairingAlertTest, ApproveArmsOnlyAfterTheAlertWasSeenUnchanged) {
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    PairingAlert* shown = alert();
    // The spy is attached when the alert is already open, so it counts only the changes from here
    // on: the single one to armed after the first fire().
    QSignalSpy armed(shown, &PairingAlert::armedChanged);
    ASSERT_EQ(timers.durations, std::vector<std::chrono::milliseconds>{PairingAlert::armingDelay});
    EXPECT_EQ(PairingAlert::armingDelay, std::chrono::milliseconds(1000));
    EXPECT_FALSE(shown->isArmed());
    EXPECT_FALSE(shown->approveButton()->isEnabled());
    QTest::mouseClick(shown->approveButton(), Qt::LeftButton);
    EXPECT_TRUE(model.responses.empty());

    ASSERT_TRUE(timers.fire());
    EXPECT_TRUE(shown->isArmed());
    EXPECT_TRUE(shown->approveButton()->isEnabled());
    ASSERT_EQ(armed.count(), 1);
    EXPECT_EQ(armed.at(0).at(0).toBool(), true);

    // Every change of what it shows starts the wait again: new texts, or
    // being hidden and shown again.
    QEvent languageChange(QEvent::LanguageChange);
    // The language has not really changed, so the texts come out the same, yet the event alone
    // must disarm the alert. Comparing old and new texts to skip the new wait would break this.
    QApplication::sendEvent(shown, &languageChange);
    EXPECT_FALSE(shown->isArmed());
    EXPECT_FALSE(shown->approveButton()->isEnabled());
    ASSERT_TRUE(timers.fire());
    EXPECT_TRUE(shown->isArmed());
    shown->hide();
    EXPECT_FALSE(shown->isArmed());
    // False means no wait was running: a hidden alert cannot arm, since nobody can see it. The
    // wait starts only with the show() below.
    EXPECT_FALSE(timers.fire());
    shown->show();
    EXPECT_FALSE(shown->isArmed());
    QTest::mouseClick(shown->approveButton(), Qt::LeftButton);
    EXPECT_TRUE(model.responses.empty());
    ASSERT_TRUE(timers.fire());
    QTest::mouseClick(shown->approveButton(), Qt::LeftButton);
    ASSERT_EQ(model.responses.size(), 1u);
    EXPECT_EQ(model.responses[0], std::make_pair(QStringLiteral("r1"), true));
    // One wait each for opening, the language change and being shown again. Hiding adds none, and
    // neither do the clicks on the disabled button.
    EXPECT_EQ(timers.durations.size(), 3u);
}

TEST_F(PairingAlertTest, ApproveTakesKeyboardFocusOnlyAfterTheUserTurnedToTheAlert) {
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    ASSERT_TRUE(timers.fire());
    // Armed, but the user never went to the alert: Tab cannot reach Approve,
    // so Tab then Space presses nothing but Reject's neighbours.
    EXPECT_EQ(alert()->approveButton()->focusPolicy(), Qt::NoFocus);
    for (int i = 0; i < 4; ++i) {
        // The focus may be on no widget at all, and then the key goes to the alert itself.
        pressKey(alert()->focusWidget() ? alert()->focusWidget() : alert(), Qt::Key_Tab);
        EXPECT_NE(alert()->focusWidget(), alert()->approveButton());
    }
    EXPECT_TRUE(model.responses.empty());

    // A press in the alert: from now on Approve is an ordinary button.
    QLabel* message = nullptr;
    for (QLabel* label : alert()->findChildren<QLabel*>()) {
        if (label->text() == alert()->messageText()) message = label;
    }
    ASSERT_NE(message, nullptr);
    // The message is no control, yet a press on it is enough: what counts is that the user turned
    // to the alert, not which part was hit.
    QTest::mousePress(message, Qt::LeftButton);
    QTest::mouseRelease(message, Qt::LeftButton);
    EXPECT_EQ(alert()->approveButton()->focusPolicy(), Qt::StrongFocus);
    // A new arming wait takes the keyboard away again until it is armed.
    QEvent languageChange(QEvent::LanguageChange);
    QApplication::sendEvent(alert(), &languageChange);
    EXPECT_EQ(alert()->approveButton()->focusPolicy(), Qt::NoFocus);
    ASSERT_TRUE(timers.fire());
    // No second press was needed. The alert remembers that the user turned to it, and a new wait
    // only suspends the keyboard until it ends.
    EXPECT_EQ(alert()->approveButton()->focusPolicy(), Qt::StrongFocus);
}

TEST_F(PairingAlertTest, ANewerRequestOpensANewDisarmedAlert) {
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Phone"), QStringLiteral("11:22")));
    // A guarded pointer, which turns null should the alert be deleted, so the later checks on the
    // replaced alert cannot read freed memory.
    QPointer<PairingAlert> first = alert();
    ASSERT_TRUE(timers.fire());
    ASSERT_TRUE(first->isArmed());

    // The same request announced again leaves its alert alone.
    model.setPending(model.pending);
    EXPECT_EQ(alert(), first.data());
    EXPECT_TRUE(first->isArmed());

    model.setPending(request(QStringLiteral("r2"), QStringLiteral("Phone"), QStringLiteral("33:44")));
    // The name is the same, and only the id and the fingerprint differ. Reusing the armed alert
    // would let a click meant for 11:22 approve 33:44, so the second request must get an alert
    // that starts disarmed.
    ASSERT_NE(alert(), first.data());
    ASSERT_TRUE(alert()->isVisible());
    EXPECT_FALSE(alert()->isArmed());
    EXPECT_FALSE(alert()->approveButton()->isEnabled());
    EXPECT_EQ(alert()->request().id, QStringLiteral("r2"));
    EXPECT_TRUE(alert()->messageText().contains(QStringLiteral("Fingerprint: 33:44")));
    // The first one closed as it was: it still shows its own request.
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(first->isArmed());
    EXPECT_TRUE(first->messageText().contains(QStringLiteral("Fingerprint: 11:22")));

    // A click on the new Approve answers nothing yet; nor does the old alert's button.
    QTest::mouseClick(alert()->approveButton(), Qt::LeftButton);
    // click() needs no visible window, so hiding the old alert would not be enough to stop it;
    // closing must also disarm it.
    first->approveButton()->click();
    EXPECT_TRUE(model.responses.empty());

    ASSERT_TRUE(timers.fire());
    alert()->approveButton()->click();
    ASSERT_EQ(model.responses.size(), 1u);
    EXPECT_EQ(model.responses[0].first, QStringLiteral("r2"));
}

TEST_F(PairingAlertTest, TheTimeOutClosesIt) {
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    ASSERT_TRUE(alert()->isVisible());
    // The controller's 30-second wait ends and clears the request.
    model.setPending(std::nullopt);
    EXPECT_FALSE(alert()->isVisible());
    EXPECT_TRUE(model.responses.empty());
    EXPECT_EQ(model.cancelCalls, 0);
    // Once closed this way the alert holds no request, so nothing is left that a late click could
    // answer.
    EXPECT_FALSE(alert()->shownRequest());
}

TEST_F(PairingAlertTest, ClosingTheWindowDropsTheRequestWithoutAnswer) {
    model.setPending(request(QStringLiteral("r1"), QStringLiteral("Tablet")));
    // Closing counts as one cancel and no response, so the model can tell it from a click on
    // Reject, which records an answer of false.
    alert()->close();
    EXPECT_FALSE(alert()->isVisible());
    EXPECT_EQ(model.cancelCalls, 1);
    EXPECT_TRUE(model.responses.empty());
}

TEST_F(PairingAlertTest, OutsideTextsArePlainText) {
    // The tags would be drawn as markup by a label left on Qt's automatic format, which guesses
    // from the text. The %1 here and the %2 in the fingerprint would be filled in if the message
    // were built by chained arg() calls, as a later call also replaces markers that came in with
    // an earlier value.
    const QString name = QStringLiteral("<b>Evil</b> %1 <a href='x'>tap</a>");
    const QString fingerprint = QStringLiteral("<img src=x>%2");
    model.setPending(request(QStringLiteral("r1"), name, fingerprint));
    EXPECT_TRUE(alert()->messageText().startsWith(name + QStringLiteral(" is requesting to connect.")));
    EXPECT_TRUE(alert()->messageText().contains(QStringLiteral("Fingerprint: ") + fingerprint + QLatin1Char('\n')));
    for (QLabel* label : alert()->findChildren<QLabel*>()) {
        if (label->text().contains(name)) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
}

TEST_F(PairingAlertTest, ADeviceNameCannotPoseAsTheFingerprintLine) {
    // Line breaks and a right-to-left override in the client's chosen name.
    const QString name = QStringLiteral("Tablet\n\nFingerprint: 00:00\u2028\u202Eevil");
    model.setPending(request(QStringLiteral("r1"), name, QStringLiteral("AB:CD")));
    const QStringList lines = alert()->messageText().split(QLatin1Char('\n'));
    // The breaks are dropped, not turned into spaces, so "Tablet" and "Fingerprint: 00:00" run
    // together in the first line. The count stays at five and index 2 still holds the real
    // fingerprint.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("TabletFingerprint: 00:00evil is requesting to connect."));
    EXPECT_EQ(lines[2], QStringLiteral("Fingerprint: AB:CD"));
    EXPECT_FALSE(alert()->messageText().contains(QChar(0x202E)));
}

TEST_F(PairingAlertTest, ARequestPendingWhenBuiltIsShown) {
    // Sets the field directly instead of calling setPending, so the request is simply there
    // beforehand and the new presenter has to look for it while being built.
    model.pending = request(QStringLiteral("r9"), QStringLiteral("Laptop"));
    PairingAlertPresenter second(model, &parent, timers.factory());
    ASSERT_TRUE(second.currentAlert());
    EXPECT_TRUE(second.currentAlert()->isVisible());
    EXPECT_TRUE(second.currentAlert()->messageText().startsWith(QStringLiteral("Laptop")));
}

TEST_F(PairingAlertTest, KoreanShowsWhatIsProvenAndTheNewTextsArmAnew) {
    model.setPending(PairingRequest{QStringLiteral("r1"), QStringLiteral("Phone"), QStringLiteral("00:11"), false,
                                    QStringLiteral("192.0.2.5:50123")});
    ASSERT_TRUE(timers.fire());
    InterfaceTranslator translator;
    ASSERT_TRUE(translator.apply(QStringLiteral("ko")));
    // Qt queues the language change for the windows, so the queue has to run before the new texts
    // can be read.
    QCoreApplication::processEvents();
    EXPECT_EQ(alert()->messageText().split(QLatin1Char('\n')),
              QStringList({QStringLiteral("Phone에서 연결을 요청하고 있습니다."), QString(),
                           QStringLiteral("지문: 00:11 (확인되지 않음: 기기가 인증서를 제시하지 않았습니다)"),
                           QStringLiteral("주소: 192.0.2.5:50123"), QString(),
                           QStringLiteral("30초 안에 결정하지 않으면 요청이 자동으로 거부됩니다.")}));
    EXPECT_EQ(alert()->approveButton()->text(), QStringLiteral("승인"));
    EXPECT_FALSE(alert()->isArmed());
    // The translation applies to the whole application, which the other tests in this program
    // share and expect in English.
    translator.apply(QStringLiteral("en"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(alert()->messageText().startsWith(QStringLiteral("Phone is requesting to connect.")));
}

TEST_F(PairingAlertTest, KeysReachTheButtonsOnlyAfterAPressInTheArmedAlert) {
    // What happened before the user typed Tab, Space, Tab, Space; only a
    // press inside the armed alert lets those keys answer.
    enum class Before { nothing, activatedByTheWindowManager, pressBeforeArming, pressAfterArming };
    struct Case {
        const char* name;
        Before before;
        bool answers;
    };
    const Case cases[] = {
        {"nothing", Before::nothing, false},
        {"activated by the window manager", Before::activatedByTheWindowManager, false},
        {"a press before arming", Before::pressBeforeArming, false},
        {"a press after arming", Before::pressAfterArming, true},
    };
    int request = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one model, so answers from the case before must go or the counts of one
        // below would be wrong.
        model.responses.clear();
        model.setPending(PairingRequest{QString::number(++request), QStringLiteral("Tablet"), QStringLiteral("AB:CD"),
                                        true, QString()});
        ASSERT_TRUE(alert() && alert()->isVisible());
        switch (c.before) {
        case Before::nothing: break;
        case Before::activatedByTheWindowManager:
            alert()->activateWindow();
            QCoreApplication::processEvents();
            break;
        case Before::pressBeforeArming:
            ASSERT_NE(messageLabel(), nullptr);
            QTest::mouseClick(messageLabel(), Qt::LeftButton);
            // Approve is still disabled here. Even a press aimed at it must not open the keyboard
            // once the alert arms, since the user may have been clicking at something else when
            // the alert appeared.
            QTest::mouseClick(alert()->approveButton(), Qt::LeftButton);
            break;
        case Before::pressAfterArming: break;
        }
        ASSERT_TRUE(timers.fire());
        // Kept out of the switch above because that runs before the wait ends; a press made there
        // would be the case before this one.
        if (c.before == Before::pressAfterArming) {
            QTest::mouseClick(messageLabel(), Qt::LeftButton);
        }
        EXPECT_EQ(alert()->acceptsKeys(), c.answers);
        EXPECT_EQ(alert()->approveButton()->focusPolicy(), c.answers ? Qt::StrongFocus : Qt::NoFocus);
        QPointer<PairingAlert> shown = alert();
        for (int key : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Space}) {
            // An answer closes the alert midway. In the last case Tab moves from Reject to Approve
            // and Space presses it, so the second Tab and Space are not sent. In the other cases
            // all four keys go out.
            if (!shown || !shown->isVisible()) break;
            pressKey(shown->focusWidget() ? shown->focusWidget() : shown.data(), key);
        }
        if (c.answers) {
            // Tab went from Reject to Approve, Space pressed it.
            ASSERT_EQ(model.responses.size(), 1u);
            EXPECT_EQ(model.responses[0], std::make_pair(QString::number(request), true));
        } else {
            EXPECT_TRUE(model.responses.empty());
            EXPECT_TRUE(shown && shown->isVisible());
            EXPECT_TRUE(model.pending.has_value());
            // The pointer still answers.
            QTest::mouseClick(shown->approveButton(), Qt::LeftButton);
            ASSERT_EQ(model.responses.size(), 1u);
            EXPECT_EQ(model.responses[0], std::make_pair(QString::number(request), true));
        }
        model.setPending(std::nullopt);
        // Goes well past the window, so that the next case's alert is not taken for a follow-up to
        // this one.
        clock->advance(PairingAlertPresenter::followUpWindow * 2);
    }
}

TEST_F(PairingAlertTest, AnAlertSoonAfterAnotherSaysADifferentConnectionIsAsking) {
    const auto newRequest = [this](const char* id) {
        model.setPending(
            PairingRequest{QString::fromLatin1(id), QStringLiteral("Phone"), QStringLiteral("AB:CD"), true, QString()});
        return alert();
    };
    // Looks at what is on screen and not only at the alert's own text: the line must exist, be
    // visible and hold that same text. A line that is present but hidden gives false.
    const auto followUpShown = [](PairingAlert* shown) {
        QLabel* line = shown->findChild<QLabel*>(QStringLiteral("followUp"));
        return line && line->isVisible() && line->text() == shown->followUpText();
    };

    PairingAlert* first = newRequest("r1");
    EXPECT_EQ(first->followUpText(), QString());
    EXPECT_FALSE(followUpShown(first));

    // Replaced while on screen.
    PairingAlert* second = newRequest("r2");
    EXPECT_EQ(second->followUpText(), QStringLiteral("A different connection is now asking."));
    EXPECT_TRUE(followUpShown(second));
    // The five lines of the message stay as they are.
    EXPECT_EQ(second->messageText().split(QLatin1Char('\n')).size(), 5);

    // Answered, then another within the window, or just past it.
    ASSERT_TRUE(timers.fire());
    second->approveButton()->click();
    model.setPending(std::nullopt);
    // The clock has not moved since the answer, so exactly followUpWindow has passed, and that
    // still counts as soon after. The next round adds one millisecond and expects no line, which
    // fixes the limit as inclusive.
    clock->advance(PairingAlertPresenter::followUpWindow);
    PairingAlert* third = newRequest("r3");
    EXPECT_TRUE(followUpShown(third));
    third->rejectButton()->click();
    model.setPending(std::nullopt);
    clock->advance(PairingAlertPresenter::followUpWindow + std::chrono::milliseconds(1));
    PairingAlert* fourth = newRequest("r4");
    EXPECT_EQ(fourth->followUpText(), QString());
    EXPECT_FALSE(followUpShown(fourth));

    // Timed out (the request cleared by the model), then another.
    model.setPending(std::nullopt);
    // A request that ended without an answer starts the window as well, and two seconds are still
    // inside it.
    clock->advance(std::chrono::seconds(2));
    PairingAlert* fifth = newRequest("r5");
    EXPECT_TRUE(followUpShown(fifth));

    InterfaceTranslator translator;
    ASSERT_TRUE(translator.apply(QStringLiteral("ko")));
    QCoreApplication::processEvents();
    // The follow-up line is translated again in the open alert, like the message, instead of
    // keeping the language it was opened in.
    EXPECT_EQ(fifth->followUpText(), QStringLiteral("이제 다른 연결에서 요청하고 있습니다."));
    translator.apply(QStringLiteral("en"));
    QCoreApplication::processEvents();
}
