// A whole private session with the real programs on an X server of the
// test's own: the app's controller runs the real DidadivuHost, a loopback
// client is admitted and asks for a private session, the host's Ghostpane
// adds a virtual display, the shield covers the physical monitor and moves
// the desktop's window over; physical input then ends the session and puts
// the screens back.

// Before any Qt header: the fake's emit() is Qt's keyword elsewhere.
#include "fakes/FakeRawInputEventSource.h"
namespace {
void deliver(Fakes::FakeRawInputEventSource& source, const Platform::RawInputEvent& event) { source.emit(event); }
}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CollaboratorFixture.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuTransport/QuicTestSupport.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"
#include "Platform/RandrDisplaySource.h"
#include "control/privacy/DesktopInspection.h"
#include "control/privacy/PrivateDesktop.h"
#include "e2e/ClientCertificate.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace DidadivuApp;
using namespace DidadivuAppTest;
using namespace std::chrono_literals;
using AppTesting::PrivateDesktop;
using AppTesting::Rect;
using T = DidadivuProtocol::ControlMessageType;

constexpr int kDisplayNumber = 132;

DidadivuProtocol::ControlMessage message(T type, DidadivuProtocol::ControlMessageFields fields = {}) {
    fields.type = type;
    return DidadivuProtocol::ControlMessage(std::move(fields));
}

class PrivateSessionEndToEnd : public CollaboratorTest {
protected:
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };

    void SetUp() override {
        CollaboratorTest::SetUp();
        desktop_ = std::make_unique<PrivateDesktop>(true, kDisplayNumber);
        if (!desktop_->failure().empty()) GTEST_SKIP() << desktop_->failure();
        display_.reset(XOpenDisplay(desktop_->name().c_str()));
        ASSERT_TRUE(display_);
        root_ = DefaultRootWindow(display_.get());
        // The host, its Ghostpane and the controller's shield all work on
        // the test's own X server.
        savedDisplay_ = qgetenv("DISPLAY");
        qputenv("DISPLAY", QByteArray::fromStdString(desktop_->name()));
        savedHome_ = qgetenv("HOME");
        qputenv("HOME", path("home").toUtf8());
    }

    void TearDown() override {
        if (client_) client_->close();
        controller_.reset();  // stops the host, which ends its Ghostpane
        if (!savedHome_.isEmpty()) qputenv("HOME", savedHome_);
        if (!savedDisplay_.isEmpty()) qputenv("DISPLAY", savedDisplay_);
        display_.reset();
        desktop_.reset();
        CollaboratorTest::TearDown();
    }

    void makeController() {
        auto o = collaboratorOptions();
        o.hostExecutable = QStringLiteral(DIDADIVU_HOST_BINARY);
        o.startChecks = nullptr;  // the real X11 checks
        o.parts.localInputSource = [this] {
            auto source = std::make_unique<Fakes::FakeRawInputEventSource>();
            input_ = source.get();
            return source;
        };
        controller_ = std::make_unique<HostController>(o);
    }

    QString log() const { return messages(*controller_).join("\n"); }
    bool logged(const QString& text) const { return !messages(*controller_).filter(text).isEmpty(); }

    Window createWindow(Rect at) {
        Display* d = display_.get();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
        const Window window = XCreateWindow(d, root_, at.x, at.y, at.width, at.height, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWBackPixel, &attributes);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = at.x;
        hints.y = at.y;
        hints.width = at.width;
        hints.height = at.height;
        XSetWMNormalHints(d, window, &hints);
        XMapWindow(d, window);
        XSync(d, False);
        return window;
    }

    std::vector<unsigned long> property(Window window, const char* name) const {
        return AppTesting::windowProperty(display_.get(), window, name);
    }

    bool isManaged(Window window) const { return AppTesting::isManagedWindow(display_.get(), window); }

    std::optional<Rect> frame(Window window) const { return AppTesting::windowFrame(display_.get(), window); }

    long litPixels(Rect area) const { return AppTesting::litPixels(display_.get(), area); }

    std::vector<Platform::DisplayInfo> displays() const {
        return Platform::RandrDisplaySource(desktop_->name()).displays();
    }
    std::optional<std::uint32_t> mainDisplay() const {
        return Platform::RandrDisplaySource(desktop_->name()).mainDisplayID();
    }

    std::unique_ptr<PrivateDesktop> desktop_;
    std::unique_ptr<Display, Closer> display_;
    Window root_ = 0;
    QByteArray savedDisplay_;
    QByteArray savedHome_;
    std::unique_ptr<HostController> controller_;
    std::unique_ptr<DidadivuTransport::QuicLoopbackClient> client_;
    Fakes::FakeRawInputEventSource* input_ = nullptr;  // owned by the controller's monitor
};

const Rect kPhysical{0, 0, 1920, 1080};

TEST_F(PrivateSessionEndToEnd, AClientsPrivateSessionHidesTheMonitorUntilLocalInputEndsIt) {
    const auto physical = displays();
    ASSERT_EQ(physical.size(), 1u);
    const auto physicalMain = mainDisplay();
    ASSERT_TRUE(physicalMain);
    const Window window = createWindow({200, 150, 400, 300});
    ASSERT_TRUE(waitUntil([&] { return frame(window).has_value() && isManaged(window); }, 10000));
    const Rect windowFrame = *frame(window);
    ASSERT_GT(litPixels(windowFrame), 0);

    makeController();
    const int port = QuicTestSupport::freeUdpPort();
    controller_->setDefaultPort(port);
    controller_->startListening();
    ASSERT_TRUE(waitUntil([&] { return logged("didadivu_real_msquic_listener_started"); }, 20000))
        << log().toStdString();

    // The remote device connects and is admitted through the app.
    DidadivuTransport::QuicLoopbackClient::Options clientOptions;
    clientOptions.certificate = E2E::clientCertificate();
    const std::string clientFingerprint =
        DidadivuSecurity::FingerprintFormatter::sha256Fingerprint(clientOptions.certificate->certificateDER);
    client_ = std::make_unique<DidadivuTransport::QuicLoopbackClient>(std::move(clientOptions));
    std::atomic<bool> connected{false};
    std::thread connecting([&] {
        try {
            client_->connect("127.0.0.1", port, 10s);
            connected = true;
        } catch (const std::exception&) {
        }
    });
    const bool active = waitUntil([&] { return controller_->currentConnectionActive(); }, 20000);
    connecting.join();
    ASSERT_TRUE(active && connected) << log().toStdString();
    client_->sendControl(message(T::pairingRequest, {.deviceName = std::string("Pixel"),
                                                     .deviceID = Support::Uuid::random(),
                                                     .publicKeyFingerprint = clientFingerprint}));
    ASSERT_TRUE(waitUntil([&] { return controller_->pendingPairingRequest().has_value(); }, 20000))
        << log().toStdString();
    controller_->respondToPairingRequest(true);
    ASSERT_TRUE(waitUntil([&] { return logged("didadivu_pairing_result"); }, 20000)) << log().toStdString();

    // Its wish for a private session: the host passes it on, the app asks
    // for one virtual display per monitor, Ghostpane makes it and the
    // shield takes the physical monitor away.
    DidadivuProtocol::ControlMessageFields wish;
    wish.defaultWidth = 1280;
    wish.defaultHeight = 720;
    wish.defaultFPS = 30;
    wish.targetBitrateBps = 4000000;
    wish.privacyEnabled = true;
    client_->sendControl(message(T::videoConfig, wish));
    ASSERT_TRUE(waitUntil([&] { return logged("Client requested private session: on"); }, 20000))
        << log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return input_ && input_->isStarted(); }, 30000)) << log().toStdString();
    const auto virtualIDs = controller_->activeVirtualDisplayIDs();
    ASSERT_EQ(virtualIDs.size(), 1) << log().toStdString();
    EXPECT_TRUE(logged("Private session: requesting 1 virtual display(s)")) << log().toStdString();
    EXPECT_EQ(displays().size(), 2u);
    EXPECT_EQ(mainDisplay(), virtualIDs[0]);
    EXPECT_TRUE(waitUntil([&] { return litPixels(kPhysical) == 0; }, 10000)) << litPixels(kPhysical);
    // The window keeps its frame's offset, now from the virtual origin.
    const Rect moved{1920 + windowFrame.x, windowFrame.y, windowFrame.width, windowFrame.height};
    EXPECT_TRUE(waitUntil([&] { return frame(window) == moved; }, 10000)) << testing::PrintToString(frame(window));
    EXPECT_TRUE(logged("Moved 1 window(s) to the virtual displays")) << log().toStdString();
    EXPECT_EQ(controller_->errorMessage(), std::nullopt);

    // Someone at the computer: the client is sent away and the screens come
    // back; the host ends the virtual display.
    deliver(*input_, {Platform::RawInputEvent::Kind::keyPress, 38, 7, false});
    ASSERT_TRUE(waitUntil([&] { return logged("Client disconnected: host_local_input"); }, 20000))
        << log().toStdString();
    EXPECT_EQ(messages(*controller_).filter("Local physical input detected").size(), 1);
    EXPECT_TRUE(waitUntil([&] { return !input_->isStarted(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return displays().size() == 1u; }, 20000)) << log().toStdString();
    EXPECT_EQ(mainDisplay(), physicalMain);
    EXPECT_TRUE(waitUntil([&] { return frame(window) == windowFrame; }, 10000))
        << testing::PrintToString(frame(window));
    EXPECT_TRUE(waitUntil([&] { return litPixels(windowFrame) > 0; }, 10000));
    EXPECT_FALSE(controller_->currentConnectionActive());

    bool stopped = false;
    controller_->stopListening([&] { stopped = true; });
    ASSERT_TRUE(waitUntil([&] { return stopped; }, 20000));
    EXPECT_EQ(messages(*controller_).filter("killed it").size(), 0);
}

}  // namespace
