// The pairing alert on an X server of the test's own, with openbox as the
// window manager: while the user types in another application's window, a
// request never takes the keyboard and no typed key answers it; only a click
// on the armed alert does, or keys after the user clicked into the armed
// alert. Focus openbox hands to the alert when the window in use closes, and
// a click before the alert is armed, leave the keyboard out.
//
// The widgets need Qt's X11 platform, and every other test of the app runs on
// the offscreen one: the test starts the desktop, then runs this program
// again on it (the tests of the PairingAlertOnX suite run only there).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "ArmingTimers.h"
#include "DidadivuApp/control/settings/SoftwareUpdater.h"
#include "DidadivuApp/ui/AppShell.h"
#include "DidadivuApp/ui/MainWindow.h"
#include "DidadivuApp/ui/PairingAlert.h"
#include "DidadivuApp/ui/PairingAlertPresenter.h"
#include "FakeShellModel.h"
#include "control/privacy/DesktopInspection.h"
#include "control/privacy/PrivateDesktop.h"
#include "support/Eventually.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyRelease  // Xlib's event number, not Qt's QEvent::KeyRelease

namespace {

using namespace std::chrono_literals;
using namespace DidadivuApp;
using DidadivuApp::Settings::UnavailableSoftwareUpdater;
using DidadivuApp::Trust::PairingRequest;

constexpr int kDisplayNumber = 205;
constexpr const char* kOnDesktop = "DIDADIVU_PAIRING_ALERT_DESKTOP";

// Waits, serving the event loop, until `condition` holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
    return TestSupport::eventuallyServing([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }, condition,
                                          limit);
}

// Mouse and key releases Qt delivered to the alert's widgets, seen before the
// alert's own handling (which may drop them).
class ReleaseCounter : public QObject {
public:
    int releases = 0;
    int keyReleases = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window()->objectName() == QStringLiteral("PairingAlert")) {
            if (event->type() == QEvent::MouseButtonRelease) ++releases;
            if (event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) ++keyReleases;
        }
        return false;
    }
};

}  // namespace

TEST(PairingAlertOnADesktop, KeysTypedElsewhereNeverAnswerAndAClickOnTheArmedAlertDoes) {
    if (qEnvironmentVariableIsSet(kOnDesktop)) GTEST_SKIP() << "the desktop's own run";
    AppTesting::PrivateDesktop desktop(true, kDisplayNumber);
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop.name()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromLatin1(kOnDesktop), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PairingAlertOnX.*")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120000)) << "the run on the desktop did not end";
    const std::string output = QString::fromUtf8(child.readAll()).toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 4 tests"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

class PairingAlertOnX : public testing::Test {
protected:
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };

    void SetUp() override {
        if (!qEnvironmentVariableIsSet(kOnDesktop)) GTEST_SKIP() << "runs on the desktop PairingAlertOnADesktop starts";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        display_.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(display_);
    }

    // A window of another X client, managed by openbox, that records the keys
    // it receives.
    Window openOtherApplicationWindow() {
        Display* d = display_.get();
        const int screen = DefaultScreen(d);
        const Window window = XCreateSimpleWindow(d, RootWindow(d, screen), 1300, 600, 500, 300, 0,
                                                  BlackPixel(d, screen), WhitePixel(d, screen));
        XStoreName(d, window, "Text editor");
        XSelectInput(d, window, KeyPressMask);
        XMapWindow(d, window);
        XSync(d, False);
        return window;
    }

    // Asks the window manager to activate `window`, as a task bar would.
    void activate(Window window) {
        Display* d = display_.get();
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2;  // from a pager: the user's choice
        message.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
        XSync(d, False);
    }

    // Whether `window` has the keyboard and the window manager has taken
    // note of it: openbox tracks which window has the focus from the focus
    // events it gets back, and places the windows that appear after the one
    // it believes focused.
    bool focusedByTheWindowManager(Window window) {
        return inputFocus() == window &&
               AppTesting::windowProperty(display_.get(), DefaultRootWindow(display_.get()), "_NET_ACTIVE_WINDOW") ==
                   std::vector<unsigned long>{window};
    }

    Window inputFocus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_.get(), &focus, &revert);
        return focus;
    }

    void typeKey(KeySym symbol) {
        Display* d = display_.get();
        const KeyCode code = XKeysymToKeycode(d, symbol);
        XTestFakeKeyEvent(d, code, True, 0);
        XTestFakeKeyEvent(d, code, False, 0);
        XSync(d, False);
    }

    void clickAt(QWidget* widget) {
        Display* d = display_.get();
        const QPoint inWindow = widget->mapTo(widget->window(), widget->rect().center());
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d, static_cast<Window>(widget->window()->winId()), DefaultRootWindow(d), inWindow.x(),
                              inWindow.y(), &x, &y, &child);
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
    }

    // Key presses `window` received so far, as key symbols.
    std::vector<KeySym> keysReceived(Window window) {
        Display* d = display_.get();
        XEvent event;
        while (XCheckWindowEvent(d, window, KeyPressMask, &event)) {
            received_.push_back(XLookupKeysym(&event.xkey, 0));
        }
        return received_;
    }

    // The shell with its main window managed, alerts armed by `timers`.
    void startShell(AppShell& shell) {
        shell.mainWindow().pairingAlerts().setArmingTimerFactory(timers_.factory());
        shell.start();
        ASSERT_NO_FATAL_FAILURE(waitUntilActive(shell.mainWindow()));
    }

    // Waits until the window launched and activated is managed and has the
    // focus: Qt asks for the activation only once the window is mapped, and
    // a request that came after the user moved on would take the keyboard
    // from the window the user chose.
    void waitUntilActive(QWidget& window) {
        const auto id = static_cast<Window>(window.winId());
        ASSERT_TRUE(eventually([&] {
            return AppTesting::isManagedWindow(display_.get(), id) && window.isActiveWindow() &&
                   focusedByTheWindowManager(id);
        }));
    }

    // A request arrives; its alert is managed and on screen.
    QPointer<PairingAlert> putUpRequest(AppShell& shell, FakeShellModel& model, const QString& id) {
        model.setPending(PairingRequest{id, QStringLiteral("Stranger"), QStringLiteral("00:11"), false,
                                        QStringLiteral("192.0.2.5:50123")});
        QPointer<PairingAlert> alert = shell.mainWindow().pairingAlert();
        if (!alert || alert->request().id != id) return nullptr;
        const auto window = static_cast<Window>(alert->winId());
        if (!eventually([&] {
                return AppTesting::isManagedWindow(display_.get(), window) &&
                       AppTesting::windowFrame(display_.get(), window);
            })) {
            return nullptr;
        }
        return alert;
    }

    static QLabel* messageLabel(PairingAlert* alert) {
        for (QLabel* label : alert->findChildren<QLabel*>()) {
            if (label->text() == alert->messageText()) return label;
        }
        return nullptr;
    }

    // Tab then Space, typed on the keyboard; returns once Qt delivered both
    // to the alert, or once they answered the request.
    void typeTabSpaceInto(ReleaseCounter& counter, const FakeShellModel& model) {
        const int before = counter.keyReleases;
        typeKey(XK_Tab);
        typeKey(XK_space);
        ASSERT_TRUE(eventually([&] { return counter.keyReleases >= before + 2 || !model.responses.empty(); }));
    }

    std::unique_ptr<Display, Closer> display_;
    std::vector<KeySym> received_;
    AppTesting::ArmingTimers timers_;
};

TEST_F(PairingAlertOnX, TypedKeysStayWithTheWindowInUseAndOnlyAClickOnTheArmedAlertAnswers) {
    Display* d = display_.get();
    FakeShellModel model;
    UnavailableSoftwareUpdater updater;
    AppShell shell(model, updater, AppShell::Options{false, [] {}});
    AppTesting::ArmingTimers timers;
    shell.mainWindow().pairingAlerts().setArmingTimerFactory(timers.factory());
    shell.start();
    ASSERT_NO_FATAL_FAILURE(waitUntilActive(shell.mainWindow()));

    // The user works in another application.
    const Window editor = openOtherApplicationWindow();
    ASSERT_TRUE(eventually([&] { return AppTesting::isManagedWindow(d, editor); }));
    activate(editor);
    ASSERT_TRUE(eventually([&] { return focusedByTheWindowManager(editor) && !shell.mainWindow().isActiveWindow(); }));

    // A request arrives; the user goes on typing: Tab, Space, Return.
    model.setPending(PairingRequest{QStringLiteral("R1"), QStringLiteral("Stranger"), QStringLiteral("00:11"), false,
                                    QStringLiteral("192.0.2.5:50123")});
    QPointer<PairingAlert> alert = shell.mainWindow().pairingAlert();
    ASSERT_TRUE(alert);
    const auto alertWindow = static_cast<Window>(alert->winId());
    ASSERT_TRUE(eventually(
        [&] { return AppTesting::isManagedWindow(d, alertWindow) && AppTesting::windowFrame(d, alertWindow); }));
    typeKey(XK_Tab);
    typeKey(XK_space);
    typeKey(XK_Return);
    ASSERT_TRUE(eventually([&] { return keysReceived(editor).size() == 3; }));
    EXPECT_EQ(keysReceived(editor), (std::vector<KeySym>{XK_Tab, XK_space, XK_Return}));
    QCoreApplication::processEvents();
    EXPECT_EQ(inputFocus(), editor);
    EXPECT_FALSE(alert->isActiveWindow());
    EXPECT_FALSE(shell.mainWindow().isActiveWindow());
    EXPECT_TRUE(model.responses.empty());
    EXPECT_EQ(model.cancelCalls, 0);
    ASSERT_TRUE(alert->isVisible());

    // A click on Approve before it is armed answers nothing.
    ReleaseCounter counter;
    qApp->installEventFilter(&counter);
    clickAt(alert->approveButton());
    ASSERT_TRUE(eventually([&] { return counter.releases >= 1; }));
    EXPECT_TRUE(model.responses.empty());
    ASSERT_TRUE(alert->isVisible());

    // Armed, the click answers.
    ASSERT_TRUE(timers.fire());
    ASSERT_TRUE(alert->isArmed());
    clickAt(alert->approveButton());
    ASSERT_TRUE(eventually([&] { return !model.responses.empty(); }));
    qApp->removeEventFilter(&counter);
    ASSERT_EQ(model.responses.size(), 1u);
    EXPECT_EQ(model.responses[0], std::make_pair(QStringLiteral("R1"), true));
}

TEST_F(PairingAlertOnX, FocusHandedOverWhenTheWindowInUseClosesOpensNoKeys) {
    Display* d = display_.get();
    FakeShellModel model;
    UnavailableSoftwareUpdater updater;
    AppShell shell(model, updater, AppShell::Options{false, [] {}});
    ASSERT_NO_FATAL_FAILURE(startShell(shell));

    // The user types in another application when a request arrives, and is
    // still typing there when the alert is armed.
    const Window editor = openOtherApplicationWindow();
    ASSERT_TRUE(eventually([&] { return AppTesting::isManagedWindow(d, editor); }));
    activate(editor);
    ASSERT_TRUE(eventually([&] { return focusedByTheWindowManager(editor); }));
    QPointer<PairingAlert> alert = putUpRequest(shell, model, QStringLiteral("R1"));
    ASSERT_TRUE(alert);
    ASSERT_TRUE(timers_.fire());
    ASSERT_TRUE(alert->isArmed());

    // The editor closes; openbox hands the focus to the alert, and the
    // user's next keys land there.
    XDestroyWindow(d, editor);
    XSync(d, False);
    ASSERT_TRUE(eventually([&] { return alert->isActiveWindow(); })) << "openbox focused another window";
    ReleaseCounter counter;
    qApp->installEventFilter(&counter);
    ASSERT_NO_FATAL_FAILURE(typeTabSpaceInto(counter, model));
    ASSERT_NO_FATAL_FAILURE(typeTabSpaceInto(counter, model));
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.responses.empty());
    EXPECT_EQ(model.cancelCalls, 0);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_FALSE(alert->acceptsKeys());

    // A click on Approve still answers.
    clickAt(alert->approveButton());
    ASSERT_TRUE(eventually([&] { return !model.responses.empty(); }));
    qApp->removeEventFilter(&counter);
    ASSERT_EQ(model.responses.size(), 1u);
    EXPECT_EQ(model.responses[0], std::make_pair(QStringLiteral("R1"), true));
}

TEST_F(PairingAlertOnX, AClickBeforeArmingOpensNoKeysAndAClickOnArmedApproveStillAnswers) {
    FakeShellModel model;
    UnavailableSoftwareUpdater updater;
    AppShell shell(model, updater, AppShell::Options{false, [] {}});
    ASSERT_NO_FATAL_FAILURE(startShell(shell));
    QPointer<PairingAlert> alert = putUpRequest(shell, model, QStringLiteral("R2"));
    ASSERT_TRUE(alert);
    QLabel* message = messageLabel(alert);
    ASSERT_NE(message, nullptr);

    // Clicked in its first second: openbox gives it the focus.
    ReleaseCounter counter;
    qApp->installEventFilter(&counter);
    clickAt(message);
    ASSERT_TRUE(eventually([&] { return counter.releases >= 1 && alert->isActiveWindow(); }));
    ASSERT_TRUE(timers_.fire());
    ASSERT_TRUE(alert->isArmed());
    ASSERT_NO_FATAL_FAILURE(typeTabSpaceInto(counter, model));
    ASSERT_NO_FATAL_FAILURE(typeTabSpaceInto(counter, model));
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.responses.empty());
    EXPECT_TRUE(alert->isVisible());
    EXPECT_FALSE(alert->acceptsKeys());

    clickAt(alert->approveButton());
    ASSERT_TRUE(eventually([&] { return !model.responses.empty(); }));
    qApp->removeEventFilter(&counter);
    ASSERT_EQ(model.responses.size(), 1u);
    EXPECT_EQ(model.responses[0], std::make_pair(QStringLiteral("R2"), true));
}

TEST_F(PairingAlertOnX, KeysAfterTheUserClickedIntoTheArmedAlertAnswer) {
    FakeShellModel model;
    UnavailableSoftwareUpdater updater;
    AppShell shell(model, updater, AppShell::Options{false, [] {}});
    ASSERT_NO_FATAL_FAILURE(startShell(shell));
    QPointer<PairingAlert> alert = putUpRequest(shell, model, QStringLiteral("R3"));
    ASSERT_TRUE(alert);
    ASSERT_TRUE(timers_.fire());
    QLabel* message = messageLabel(alert);
    ASSERT_NE(message, nullptr);

    ReleaseCounter counter;
    qApp->installEventFilter(&counter);
    clickAt(message);
    ASSERT_TRUE(eventually([&] { return counter.releases >= 1 && alert->isActiveWindow(); }));
    EXPECT_TRUE(alert->acceptsKeys());
    // Focus starts on Reject; Tab goes to Approve and Space presses it.
    typeKey(XK_Tab);
    typeKey(XK_space);
    ASSERT_TRUE(eventually([&] { return !model.responses.empty(); }));
    qApp->removeEventFilter(&counter);
    ASSERT_EQ(model.responses.size(), 1u);
    EXPECT_EQ(model.responses[0], std::make_pair(QStringLiteral("R3"), true));
}
