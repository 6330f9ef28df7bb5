// The fake's emit() comes before Qt's "emit" keyword macro, which is
// dropped afterwards in this file.
#include "fakes/FakeRawInputEventSource.h"

#include "DidadivuApp/control/privacy/PrivateSessionController.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <memory>
#include <stdexcept>

#include "DidadivuApp/control/privacy/LocalInputMonitor.h"
#include "fakes/FakePrivacyShield.h"

#undef emit

namespace {

using DidadivuApp::Diagnostics::LogLevel;
using DidadivuApp::Privacy::LocalInputMonitor;
using DidadivuApp::Privacy::PrivacyShield;
using DidadivuApp::Privacy::PrivateSessionController;
using Platform::RawInputEvent;

namespace HostCommands = DidadivuDiagnostics::HostCommands;
using Command = HostCommands::Command;

// Wraps the count in the general command type, so that tests can compare whole lists of commands.
Command setVirtualDisplays(int count) { return HostCommands::SetVirtualDisplays{count}; }
const Command kDisconnectForLocalInput = HostCommands::DisconnectClient{"host_local_input"};

}  // namespace

// Readable failure messages: a command as the line the host reads.
namespace DidadivuDiagnostics::HostCommands {
// gtest finds this through the namespace of the command types, so it cannot move into the unnamed
// namespace with the other helpers.
inline void PrintTo(const Command& command, std::ostream* out) { *out << line(command); }
}  // namespace DidadivuDiagnostics::HostCommands

namespace {

// Compares level and full text, so a test that lists log lines fixes their wording and their order
// as well.
struct LogLine {
    LogLevel level;
    QString message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

void PrintTo(const LogLine& line, std::ostream* out) {
    *out << DidadivuApp::Diagnostics::rawValue(line.level).toStdString() << " " << line.message.toStdString();
}

// Behaves like a machine on which input cannot be watched. The text it throws is expected again in
// the log of the last test.
class ThrowingSource final : public Platform::RawInputEventSource {
public:
    void start(Handler) override { throw std::runtime_error("X display unavailable: cannot open display :7"); }
    void stop() override {}
};

// Runs the controller with the real input monitor and fakes around both. Everything the controller
// sends out lands in a list, and everything it asks for comes from a member the test can change.
class PrivateSession : public testing::Test {
protected:
    // Without a source a fake one is made and source_ points to it. A fixture that brings its own
    // leaves source_ null, so its tests must not emit through it.
    explicit PrivateSession(std::unique_ptr<Platform::RawInputEventSource> source = nullptr) {
        if (!source) {
            auto fake = std::make_unique<Fakes::FakeRawInputEventSource>();
            // Noted before the move, after which the monitor owns the fake.
            source_ = fake.get();
            source = std::move(fake);
        }
        monitor_ = std::make_unique<LocalInputMonitor>(std::move(source));
        PrivateSessionController::Sinks sinks;
        sinks.command = [this](const Command& command) { commands_.push_back(command); };
        sinks.log = [this](LogLevel level, const QString& message) { logs_.push_back({level, message}); };
        sinks.error = [this](const QString& message) { errors_.push_back(message); };
        // Reads the member at each call, so a test can change the active displays after the
        // controller is built. The setting for moving windows works the same way.
        sinks.activeDisplayIDs = [this] { return activeDisplays_; };
        sinks.moveWindowsToVirtualDisplay = [this] { return moveWindows_; };
        controller_ = std::make_unique<PrivateSessionController>(shield_, *monitor_, std::move(sinks));
    }

    // Connected, wish on, displays 10 and 11 reported: the shield is up.
    void startShieldedSession() {
        // The order is that of a real session: a client, its wish, then the displays made for it.
        // The shield goes up with the last step.
        controller_->connectionAccepted();
        controller_->privacyModeRequested(true);
        controller_->virtualDisplaysChanged({10, 11});
        ASSERT_TRUE(shield_.applied);
        ASSERT_TRUE(monitor_->isArmed());
        // Drops what the start produced, so that a test sees just the commands and log lines of
        // its own steps.
        commands_.clear();
        logs_.clear();
    }

    void deliverQueuedEvents() { QCoreApplication::processEvents(); }

    // Compares the whole text but not the level.
    bool logged(const QString& message) const {
        return std::any_of(logs_.begin(), logs_.end(), [&](const LogLine& l) { return l.message == message; });
    }

    // The shield and the monitor are declared before the controller that was given them, so they
    // are destroyed after it.
    Fakes::FakePrivacyShield shield_;
    Fakes::FakeRawInputEventSource* source_ = nullptr;
    std::unique_ptr<LocalInputMonitor> monitor_;
    std::unique_ptr<PrivateSessionController> controller_;
    std::vector<Command> commands_;
    std::vector<LogLine> logs_;
    std::vector<QString> errors_;
    // Two physical displays unless a test says otherwise, so a wish normally leads to a request
    // for two virtual ones.
    std::vector<std::uint32_t> activeDisplays_{1, 2};
    bool moveWindows_ = true;
};

TEST_F(PrivateSession, AWholeSessionAsTheEventsArrive) {
    shield_.result = {3, 0, true, 0};
    controller_->connectionAccepted();
    EXPECT_TRUE(commands_.empty());
    controller_->privacyModeRequested(true);
    EXPECT_EQ(commands_, std::vector<Command>{setVirtualDisplays(2)});

    // From now on the list holds the virtual displays as well. Of four active ones the two
    // reported next are the session's own, which leaves the two that the count further down must
    // give.
    activeDisplays_ = {1, 2, 10, 11};
    controller_->virtualDisplaysChanged({10, 11});
    ASSERT_EQ(shield_.applyCalls.size(), 1u);
    EXPECT_EQ(shield_.applyCalls[0], (Fakes::FakePrivacyShield::ApplyCall{{10, 11}, true}));
    EXPECT_TRUE(source_->isStarted());
    EXPECT_EQ(logs_, (std::vector<LogLine>{
                         {LogLevel::info, "Client requested private session: on"},
                         {LogLevel::info, "Private session: requesting 2 virtual display(s)"},
                         {LogLevel::info,
                          "Privacy shield applied (virtual display is now the main display, "
                          "physical monitors blacked out)"},
                         {LogLevel::info, "Moved 3 window(s) to the virtual displays"},
                     }));
    // Asking again while the displays exist counts physical displays only.
    EXPECT_EQ(controller_->monitorMatchedDisplayCount(), 2);

    commands_.clear();
    // Taking back the wish restores the screens, stops the monitor and asks for zero displays, but
    // the client stays connected.
    controller_->privacyModeRequested(false);
    EXPECT_FALSE(shield_.applied);
    EXPECT_FALSE(source_->isStarted());
    EXPECT_EQ(commands_, std::vector<Command>{setVirtualDisplays(0)});
    EXPECT_TRUE(controller_->isConnectionActive());
    // The controller's list is checked after this report from the host, not after the request
    // alone.
    controller_->virtualDisplaysRemoved();
    EXPECT_TRUE(controller_->activeVirtualDisplayIDs().empty());
}

TEST_F(PrivateSession, TheRequestMatchesThePhysicalMonitorsFromOneToFour) {
    struct Case {
        std::vector<std::uint32_t> active;
        int expected;
    };
    // Six displays are cut to 4, none is raised to 1, and 1 and 3 stay as they are.
    for (const Case& c : {Case{{1, 2, 3, 4, 5, 6}, 4}, Case{{}, 1}, Case{{7}, 1}, Case{{7, 8, 9}, 3}}) {
        activeDisplays_ = c.active;
        EXPECT_EQ(controller_->monitorMatchedDisplayCount(), c.expected) << c.active.size();
    }
}

// A wish may come before the client. It is kept and acted on when the connection is accepted,
// while taking back a wish nobody made leaves the shield alone.
TEST_F(PrivateSession, AWishWaitsForTheConnectionAndAnOffWishWithoutClientOnlyLogs) {
    controller_->privacyModeRequested(false);
    EXPECT_TRUE(commands_.empty());
    EXPECT_EQ(shield_.restoreCalls, 0);
    controller_->privacyModeRequested(true);
    EXPECT_TRUE(commands_.empty());
    EXPECT_EQ(logs_.size(), 2u);
    controller_->connectionAccepted();
    EXPECT_EQ(commands_, std::vector<Command>{setVirtualDisplays(2)});
}

// Follows one disconnect from the input to the next client. In between, nothing may send a second
// disconnect or raise the shield again.
TEST_F(PrivateSession, LocalInputDisconnectsOnceAndTheLatchHoldsUntilTheClientIsGone) {
    startShieldedSession();
    RawInputEvent injected{RawInputEvent::Kind::keyPress, 38, 11, true};
    source_->emit(injected);
    // Needed for the check that follows: without it, the list would be empty just because nothing
    // had been delivered yet.
    deliverQueuedEvents();
    EXPECT_TRUE(commands_.empty()) << "injected input must not trip the monitor";

    RawInputEvent physical{RawInputEvent::Kind::motion, 0, 6, false};
    // A moving mouse sends many events, and three of them must still give one command.
    for (int i = 0; i < 3; ++i) source_->emit(physical);
    deliverQueuedEvents();
    EXPECT_EQ(commands_, std::vector<Command>{kDisconnectForLocalInput});
    EXPECT_EQ(logs_, (std::vector<LogLine>{{LogLevel::warning,
                                            "Local physical input detected during remote "
                                            "session \u2014 disconnecting client"}}));
    EXPECT_FALSE(shield_.applied);
    EXPECT_FALSE(monitor_->isArmed());

    // Late reports and even a fresh display report change nothing while the
    // disconnect is on its way.
    controller_->localInputDetected();
    controller_->virtualDisplaysChanged({10, 11});
    EXPECT_EQ(commands_.size(), 1u);
    EXPECT_EQ(shield_.applyCalls.size(), 1u);

    // Returns true because this call ends the session. The displays are given back here and not at
    // the moment of the input, when the disconnect was the only command.
    EXPECT_TRUE(controller_->clientDisconnected(QStringLiteral("host_local_input")));
    EXPECT_EQ(commands_.back(), setVirtualDisplays(0));
    EXPECT_TRUE(logged("Client disconnected: host_local_input"));
    EXPECT_FALSE(controller_->clientPrivacyPreference().has_value());

    // The next client starts unlatched.
    controller_->connectionAccepted();
    controller_->privacyModeRequested(true);
    controller_->virtualDisplaysChanged({10, 11});
    commands_.clear();
    // A second disconnect command shows that both the latch and the monitor were set up anew for
    // this client.
    source_->emit(physical);
    deliverQueuedEvents();
    EXPECT_EQ(commands_, std::vector<Command>{kDisconnectForLocalInput});
}

// Making displays takes time, and the reason for them can vanish meanwhile. Both ways are tried:
// the wish is taken back, or the client leaves.
TEST_F(PrivateSession, DisplaysArrivingAfterTheWishOrTheClientWentAreEnded) {
    for (bool clientLeaves : {false, true}) {
        SCOPED_TRACE(clientLeaves);
        controller_->connectionAccepted();
        controller_->privacyModeRequested(true);
        if (clientLeaves) {
            controller_->clientDisconnected(QStringLiteral("peer_shutdown"));
        } else {
            controller_->privacyModeRequested(false);
        }
        // Drops the commands sent so far, so that the zero below can only be the answer to the
        // late report.
        commands_.clear();
        controller_->virtualDisplaysChanged({10});
        EXPECT_EQ(commands_, std::vector<Command>{setVirtualDisplays(0)});
        EXPECT_TRUE(shield_.applyCalls.empty());
        EXPECT_FALSE(monitor_->isArmed());
        // Brings the shared controller back to the start for the second round. In the first round
        // the client is still connected here; in the second this disconnect changes nothing.
        controller_->virtualDisplaysRemoved();
        controller_->clientDisconnected(std::nullopt);
    }
}

// No wish was made, so these displays belong to something else: they are neither shielded nor
// ended, in contrast to the late ones in the previous test.
TEST_F(PrivateSession, DisplaysReportedWithoutAPendingRequestAreOnlyStored) {
    controller_->connectionAccepted();
    controller_->virtualDisplaysChanged({10});
    EXPECT_TRUE(commands_.empty());
    EXPECT_TRUE(shield_.applyCalls.empty());
    EXPECT_EQ(controller_->activeVirtualDisplayIDs(), std::vector<std::uint32_t>{10});
}

TEST_F(PrivateSession, AReplacingConnectionStartsWithNoPrivateState) {
    startShieldedSession();
    // A second connection with no disconnect in between. The wish belonged to the old client and
    // is dropped, unlike one made before any client was there.
    controller_->connectionAccepted();
    EXPECT_FALSE(shield_.applied);
    EXPECT_FALSE(monitor_->isArmed());
    EXPECT_EQ(commands_, std::vector<Command>{setVirtualDisplays(0)});
    EXPECT_FALSE(controller_->clientPrivacyPreference().has_value());
    EXPECT_TRUE(controller_->isConnectionActive());
}

// Reports of the end can come from several sides. The return value tells the caller whether its
// report was the one that counted, and later ones leave no log line.
TEST_F(PrivateSession, ASessionEndsOnceWithTheFirstReason) {
    controller_->connectionAccepted();
    EXPECT_TRUE(controller_->clientDisconnected(QStringLiteral("client_quit")));
    EXPECT_FALSE(controller_->clientDisconnected(QStringLiteral("peer_shutdown")));
    EXPECT_FALSE(controller_->clientDisconnected(std::nullopt));
    EXPECT_EQ(logs_, (std::vector<LogLine>{{LogLevel::info, "Client disconnected: client_quit"}}));
    // Never shielded: restoring changed nothing and no display was released.
    EXPECT_EQ(shield_.restoreCalls, 1);
    EXPECT_TRUE(commands_.empty());
}

// Each case runs a full session on the same controller and compares the lines that follow the one
// about the shield itself.
TEST_F(PrivateSession, TheResultOfTheShieldIsReported) {
    struct Case {
        const char* name;
        bool moveWindows;
        PrivacyShield::ApplyResult result;
        std::vector<LogLine> windowLines;
        int errors;
    };
    const LogLine noWindowManager{LogLevel::warning,
                                  "Windows were left on the blacked-out monitors: no window manager is running. "
                                  "Start a window manager that supports EWMH to move windows to the virtual displays."};
    // With the setting off, a missing window manager is no problem worth a warning, so that case
    // expects no line although its third value is false.
    const std::vector<Case> cases{
        {"moved", true, {2, 0, true, 0}, {{LogLevel::info, "Moved 2 window(s) to the virtual displays"}}, 0},
        {"left behind",
         true,
         {1, 2, true, 0},
         {{LogLevel::warning,
           "Moved 1 window(s) to the virtual displays \u2014 2 left behind (full-screen or "
           "minimised windows cannot be moved)"}},
         0},
        {"no window manager", true, {0, 0, false, 0}, {noWindowManager}, 0},
        {"setting off", false, {0, 0, false, 0}, {}, 0},
        {"uncovered", false, {0, 0, true, 1}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moveWindows_ = c.moveWindows;
        shield_.result = c.result;
        logs_.clear();
        errors_.clear();
        controller_->connectionAccepted();
        controller_->privacyModeRequested(true);
        // Removes the lines about the wish and the request, so that the line about the shield
        // comes first.
        logs_.clear();
        controller_->virtualDisplaysChanged({10});
        // Guards both the first element and the range that starts after it.
        ASSERT_GE(logs_.size(), 1u);
        if (c.result.uncoveredMonitors > 0) {
            EXPECT_EQ(logs_[0], (LogLine{LogLevel::warning,
                                         "Privacy shield applied, but 1 physical monitor(s) "
                                         "could not be covered: their screens are not hidden"}));
        } else {
            // 22 is the length of the expected text; the rest of the line is checked in the test
            // of a whole session.
            EXPECT_EQ(logs_[0].message.left(22), QStringLiteral("Privacy shield applied"));
        }
        EXPECT_EQ(std::vector<LogLine>(logs_.begin() + 1, logs_.end()), c.windowLines);
        EXPECT_EQ(static_cast<int>(errors_.size()), c.errors);
        // An uncovered screen goes to the user as an error as well as to the log, because the
        // client's wish was not met.
        if (c.errors) {
            EXPECT_TRUE(errors_[0].contains(QStringLiteral("your screens are NOT hidden")));
        }
        EXPECT_EQ(shield_.applyCalls.back().moveExistingWindows, c.moveWindows);
        // Ends the session and clears the displays, so that the next case starts without anything
        // left from this one.
        controller_->clientDisconnected(std::nullopt);
        controller_->virtualDisplaysRemoved();
    }
}

// With an empty list the shield must stay down: there would be no display to make the main one
// while the physical screens go black.
TEST_F(PrivateSession, NoDisplayReportedSkipsTheShield) {
    controller_->connectionAccepted();
    controller_->privacyModeRequested(true);
    controller_->virtualDisplaysChanged({});
    EXPECT_TRUE(logged("Privacy shield skipped: no virtual display available"));
    EXPECT_TRUE(shield_.applyCalls.empty());
}

TEST_F(PrivateSession, AFailureClearsTheWishAndAHostStopPutsTheScreensBack) {
    controller_->connectionAccepted();
    controller_->privacyModeRequested(true);
    // The wish goes with the failure, so displays that turn up later do not raise the shield.
    controller_->virtualDisplaysFailed();
    EXPECT_FALSE(controller_->clientPrivacyPreference().has_value());
    controller_->virtualDisplaysChanged({10});
    EXPECT_TRUE(shield_.applyCalls.empty());

    // The client is still connected, so a new wish is enough to try again.
    controller_->privacyModeRequested(true);
    controller_->virtualDisplaysChanged({10});
    ASSERT_TRUE(shield_.applied);
    commands_.clear();
    // The screens come back without any command, unlike after a disconnect, where the displays are
    // asked to go. The wish itself outlives the stop.
    controller_->hostStopped();
    EXPECT_FALSE(shield_.applied);
    EXPECT_FALSE(monitor_->isArmed());
    EXPECT_TRUE(commands_.empty());
    EXPECT_TRUE(controller_->activeVirtualDisplayIDs().empty());
    EXPECT_FALSE(controller_->isConnectionActive());
    EXPECT_EQ(controller_->clientPrivacyPreference(), true);
}

// Swaps in the source that throws; source_ is null in its tests.
class PrivateSessionWithoutMonitor : public PrivateSession {
protected:
    PrivateSessionWithoutMonitor() : PrivateSession(std::make_unique<ThrowingSource>()) {}
};

// The failure to start must not escape from the controller. The shield stays up, and the warning
// carries the reason, since local input can no longer end this session.
TEST_F(PrivateSessionWithoutMonitor, AMonitorThatCannotStartSaysSo) {
    controller_->connectionAccepted();
    controller_->privacyModeRequested(true);
    controller_->virtualDisplaysChanged({10});
    EXPECT_TRUE(shield_.applied);
    EXPECT_FALSE(monitor_->isArmed());
    EXPECT_TRUE(
        logged("Local input monitor could not start (X display unavailable: cannot open display :7): "
               "local input will not end the private session"));
}

}  // namespace
