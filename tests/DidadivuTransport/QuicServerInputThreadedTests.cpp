#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DidadivuInput/InputOwnerQueue.h"
#include "QuicTestSupport.h"
#include "fakes/OwnedInjector.h"

// The server hands input to the real injector through its owner queue while
// the host, on other threads, disconnects the client, switches monitors and
// has focus checks run (part of the ThreadSanitizer run, which fails on any
// race).

namespace {

using namespace std::chrono_literals;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;
using DidadivuProtocol::InputEventType;
using Fakes::inputEvent;
using Fakes::OwnedInjector;
using QuicTestSupport::eventually;
using QuicTestSupport::ServerFixture;

// The host's use of the server: input injected on the receiving thread while
// the host disconnects the client, switches monitors and focus checks run.
TEST(InputOwnerQueue, ServerInputMeetsDisconnectsMonitorSwitchesAndFocusChecks) {
    OwnedInjector input;
    input.probe->focused = true;
    DidadivuTransport::QuicServerTuning tuning;
    tuning.textFocusDelay = 1ms;
    tuning.disconnectCloseDelay = 50ms;
    const Support::Uuid session = Support::Uuid::random();
    {
        ServerFixture fixture(tuning, input.owner);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            auto client = fixture.connect();
            ASSERT_TRUE(eventually([&] { return fixture.server->currentConnection().has_value(); }));
            std::atomic<bool> done{false};
            std::thread poll([&] {
                while (!done) {
                    try {
                        (void)fixture.server->receiveControl();
                    } catch (const std::exception&) {
                    }
                    std::this_thread::sleep_for(1ms);
                }
            });
            std::thread monitors([&] {
                for (int i = 0; !done; ++i) {
                    fixture.server->setSelectedDisplayFrame(
                        Platform::DisplayFrame{double(i % 3) * 1920, 0, 1920, 1080});
                    std::this_thread::sleep_for(1ms);
                }
            });
            for (int i = 0; i < 200; ++i) {
                client->sendControl(inputEvent(InputEventType::keyDown, session));
                client->sendControl(inputEvent(InputEventType::keyUp, session));
                client->sendControl(inputEvent(InputEventType::mouseUp, session));
                if (i == 150) fixture.server->disconnectClient("host_requested");
            }
            std::this_thread::sleep_for(200ms);
            done = true;
            poll.join();
            monitors.join();
            client->close();
        }
    }  // the server and its focus checks are gone
    input.owner->waitUntilIdle();
    EXPECT_GT(input.probe->queries, 0);
    EXPECT_FALSE(input.injector->pressedMouseButton());
}

}  // namespace
