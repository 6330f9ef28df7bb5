#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "DidadivuInput/InputOwnerQueue.h"
#include "fakes/OwnedInjector.h"

// The input injector and its sink keep state without locks; the owner queue
// is what makes calls from several threads safe. These tests run the calls
// the host makes from its threads at the same time (they are part of the
// ThreadSanitizer run, which fails on any race); the server's side of it is
// in tests/DidadivuTransport/QuicServerInputThreadedTests.cpp.

namespace {

using namespace std::chrono_literals;
using DidadivuProtocol::ControlMessage;
using DidadivuProtocol::ControlMessageType;
using DidadivuProtocol::InputEventType;
using Fakes::inputEvent;
using Fakes::OwnedInjector;

TEST(InputOwnerQueue, CallsFromEveryThreadRunOneAtATimeAndInOrder) {
    OwnedInjector input;
    const Support::Uuid session = Support::Uuid::random();
    std::atomic<bool> done{false};
    // Resets (the standard-input thread's disconnect), display changes (a
    // monitor switch) and focus questions (the focus timer) while the poll
    // queue injects keys and buttons.
    std::thread resets([&] {
        while (!done) {
            input.owner->resetState();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread monitors([&] {
        for (int i = 0; !done; ++i) {
            input.owner->setSelectedDisplayFrame(Platform::DisplayFrame{double(i % 2) * 1920, 0, 1920, 1080});
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread focus([&] {
        while (!done) (void)input.owner->isTextInputFocused();
    });
    for (int i = 0; i < 2000; ++i) {
        input.owner->inject(inputEvent(InputEventType::keyDown, session, 29 + i % 20));
        input.owner->inject(inputEvent(InputEventType::mouseDown, session));
        input.owner->inject(inputEvent(InputEventType::mouseUp, session));
        input.owner->inject(inputEvent(InputEventType::keyUp, session, 29 + i % 20));
    }
    done = true;
    resets.join();
    monitors.join();
    focus.join();

    // Whatever is still held goes up with the last reset.
    input.owner->resetState();
    input.owner->waitUntilIdle();
    EXPECT_FALSE(input.injector->pressedMouseButton());
    // Replayed in order, the sink's operations leave nothing held.
    std::set<std::string> held;
    for (const auto& event : input.sink->events) {
        if (event.ends_with(" down")) held.insert(event.substr(0, event.size() - 5));
        if (event.ends_with(" up")) held.erase(event.substr(0, event.size() - 3));
    }
    EXPECT_TRUE(held.empty()) << *held.begin();
    EXPECT_GT(input.probe->queries, 0);
}

}  // namespace
