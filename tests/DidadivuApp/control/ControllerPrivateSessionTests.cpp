// The private session through the controller's own collaborators and the
// scripted fake host: the client's wish, the displays the host reports, the
// shield and the local-input monitor, and every way the session ends.

// Before any Qt header: the fake's emit() is Qt's keyword elsewhere.
#include "fakes/FakeRawInputEventSource.h"
namespace {
void deliver(Fakes::FakeRawInputEventSource& source, const Platform::RawInputEvent& event) { source.emit(event); }
}  // namespace

#include <csignal>

#include "CollaboratorFixture.h"
#include "DidadivuApp/control/privacy/LocalInputMonitor.h"
#include "fakes/FakeDisplaySource.h"
#include "fakes/FakePrivacyShield.h"

using namespace DidadivuApp;
using DidadivuApp::Privacy::PrivacyShield;
using namespace DidadivuAppTest;

namespace {

const QString accepted = QStringLiteral("out ") + hostConnectionAcceptedLine;
const QString wishOn = R"(out {"event":"didadivu_privacy_mode_requested","enabled":"true"})";
const QString wishOff = R"(out {"event":"didadivu_privacy_mode_requested","enabled":"false"})";
const QString displaysChanged = R"(out {"event":"didadivu_virtual_displays_changed","display_ids":"901,902"})";

QJsonObject setVirtualDisplays(int count) { return {{"command", "setVirtualDisplays"}, {"count", count}}; }
const QJsonObject localInputDisconnect{{"command", "disconnectClient"}, {"reason", "host_local_input"}};

// The fake shield, watched: `onRestore` runs as the screens are put back.
class WatchedShield final : public PrivacyShield {
public:
    explicit WatchedShield(std::shared_ptr<Fakes::FakePrivacyShield> shield) : shield_(std::move(shield)) {}
    ApplyResult apply(const std::vector<std::uint32_t>& ids, bool moveExistingWindows) override {
        return shield_->apply(ids, moveExistingWindows);
    }
    void restore() override {
        if (onRestore) onRestore();
        shield_->restore();
    }
    std::function<void()> onRestore;

private:
    std::shared_ptr<Fakes::FakePrivacyShield> shield_;
};

class ControllerPrivateSession : public CollaboratorTest {
protected:
    void SetUp() override {
        CollaboratorTest::SetUp();
        shield_->result = PrivacyShield::ApplyResult{3, 0, true, 0};
    }
    std::unique_ptr<HostController> makeController() {
        auto o = collaboratorOptions();
        // Two physical monitors: a private session asks for two displays.
        o.displaySource = std::make_shared<Fakes::FakeDisplaySource>(std::vector<Platform::DisplayInfo>{
            Fakes::fakeDisplay(1, {0, 0, 1920, 1080}, true), Fakes::fakeDisplay(2, {1920, 0, 1280, 1024})});
        o.parts.privacyShield = watchedShield_;
        o.parts.localInputSource = [this] {
            auto source = std::make_unique<Fakes::FakeRawInputEventSource>();
            input_ = source.get();
            return source;
        };
        return std::make_unique<HostController>(o);
    }
    void physicalKey() { deliver(*input_, {Platform::RawInputEvent::Kind::keyPress, 38, 7, false}); }

    std::shared_ptr<Fakes::FakePrivacyShield> shield_ = std::make_shared<Fakes::FakePrivacyShield>();
    std::shared_ptr<WatchedShield> watchedShield_ = std::make_shared<WatchedShield>(shield_);
    Fakes::FakeRawInputEventSource* input_ = nullptr;  // owned by the controller's monitor
};

TEST_F(ControllerPrivateSession, AWholeSessionEndedByLocalInput) {
    script({accepted, wishOn, "waitstdin 3", displaysChanged, "waitstdin 4",
            R"(out {"event":"didadivu_client_disconnected","reason":"host_local_input"})", "waitstdin 5",
            R"(out {"event":"didadivu_virtual_displays_removed"})", "out done"});
    auto c = makeController();
    startAndWait(*c);
    ASSERT_TRUE(waitUntil([&] { return shield_->applied; }));
    ASSERT_EQ(shield_->applyCalls.size(), 1u);
    EXPECT_EQ(shield_->applyCalls[0], (Fakes::FakePrivacyShield::ApplyCall{{901, 902}, true}));
    EXPECT_TRUE(input_->isStarted());  // the monitor is armed
    EXPECT_TRUE(logged(*c, "Client requested private session: on"));
    EXPECT_TRUE(logged(*c, "Private session: requesting 2 virtual display(s)"));
    EXPECT_TRUE(logged(*c, "Moved 3 window(s) to the virtual displays"));

    // Injected input never counts; physical input ends the session once.
    deliver(*input_, {Platform::RawInputEvent::Kind::motion, 0, 4, true});
    physicalKey();
    physicalKey();
    ASSERT_TRUE(waitUntil([&] { return logged(*c, "done"); }));
    EXPECT_EQ(commandsAfterStart(),
              (QList<QJsonObject>{setVirtualDisplays(2), localInputDisconnect, setVirtualDisplays(0)}));
    EXPECT_FALSE(shield_->applied);
    EXPECT_FALSE(input_->isStarted());
    EXPECT_EQ(messages(*c).filter("Local physical input detected").size(), 1);
    EXPECT_EQ(messages(*c).filter("Client disconnected: ").size(), 1);
    EXPECT_TRUE(logged(*c, "Client disconnected: host_local_input"));
    EXPECT_FALSE(c->currentConnectionActive());
    stopAndWait(*c);
}

TEST_F(ControllerPrivateSession, DisplaysThatArriveAfterTheWishTurnedOffAreReleased) {
    script({accepted, wishOn, "waitstdin 3", wishOff, "sleep 50", displaysChanged, "waitstdin 4", "out done"});
    auto c = makeController();
    startAndWait(*c);
    ASSERT_TRUE(waitUntil([&] { return logged(*c, "done"); }));
    EXPECT_TRUE(shield_->applyCalls.empty());
    EXPECT_EQ(commandsAfterStart(), (QList<QJsonObject>{setVirtualDisplays(2), setVirtualDisplays(0)}));
    stopAndWait(*c);
}

TEST_F(ControllerPrivateSession, AReplacingConnectionAndAStopPutTheScreensBack) {
    shield_->result.uncoveredMonitors = 1;
    // The script waits for a fifth command, which the test sends when it has
    // looked at the state after the replacement.
    script({accepted, wishOn, "waitstdin 3", displaysChanged, "sleep 50", accepted, "waitstdin 4", "out replaced",
            "waitstdin 5", R"(out {"event":"didadivu_privacy_mode_requested","enabled":true})", "waitstdin 6",
            displaysChanged, "out again"});
    auto c = makeController();
    startAndWait(*c);
    ASSERT_TRUE(waitUntil([&] { return logged(*c, "replaced"); }));
    // A monitor that stayed uncovered is an error the user sees.
    ASSERT_TRUE(c->errorMessage());
    EXPECT_TRUE(c->errorMessage()->contains("NOT hidden"));
    // The older client's session ended: screens back, displays released.
    EXPECT_FALSE(shield_->applied);
    EXPECT_FALSE(input_->isStarted());
    EXPECT_EQ(commandsAfterStart(), (QList<QJsonObject>{setVirtualDisplays(2), setVirtualDisplays(0)}));
    EXPECT_TRUE(c->currentConnectionActive());
    c->setEnableDebugLogging(true);

    // The newer connection starts without the older one's wish; its own
    // wish shields again; stopping puts everything back without a command.
    ASSERT_TRUE(waitUntil([&] { return logged(*c, "again"); }));
    ASSERT_TRUE(waitUntil([&] { return shield_->applied; }));
    EXPECT_EQ(shield_->applyCalls.size(), 2u);
    EXPECT_TRUE(input_->isStarted());
    const int restores = shield_->restoreCalls;
    stopAndWait(*c);
    EXPECT_FALSE(shield_->applied);
    EXPECT_GT(shield_->restoreCalls, restores);
    EXPECT_FALSE(input_->isStarted());
    EXPECT_EQ(commandsAfterStart(), (QList<QJsonObject>{setVirtualDisplays(2),
                                                        setVirtualDisplays(0),
                                                        {{"command", "setVerbose"}, {"enabled", true}},
                                                        setVirtualDisplays(2)}));
}

TEST_F(ControllerPrivateSession, QuittingPutsTheScreensBackBeforeTheHostGoes) {
    script({accepted, wishOn, "waitstdin 3", displaysChanged, "out shielded"});
    auto c = makeController();
    startAndWait(*c);
    ASSERT_TRUE(waitUntil([&] { return logged(*c, "shielded") && shield_->applied; }));
    bool hostRunningAtRestore = false;
    const QString pid = record("pid").value(0);
    watchedShield_->onRestore = [&] { hostRunningAtRestore = ::kill(pid.toInt(), 0) == 0; };
    c->prepareToQuit();
    EXPECT_TRUE(hostRunningAtRestore);
    EXPECT_FALSE(shield_->applied);
    EXPECT_FALSE(input_->isStarted());
    EXPECT_FALSE(c->hostSupervisor().isRunning());
}

}  // namespace
