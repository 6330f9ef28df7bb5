#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuInput/InputInjector.h"
#include "DidadivuInput/InputOwnerQueue.h"
#include "fakes/FakeInputEventSink.h"
#include "fakes/FakeTextFocusProbe.h"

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

ControlMessage inputEvent(InputEventType type, const Support::Uuid& session, std::int64_t keyCode = 29) {
    ControlMessage::Fields fields;
    fields.type = ControlMessageType::inputEvent;
    fields.sessionID = session;
    fields.timestampUs = 1;
    fields.eventType = type;
    if (type == InputEventType::keyDown || type == InputEventType::keyUp) {
        fields.keyCode = keyCode;
        fields.modifierFlags = 0;
    } else {
        fields.x = 0.5;
        fields.y = 0.5;
        fields.button = 0;
    }
    return ControlMessage(fields);
}

struct OwnedInjector {
    std::shared_ptr<Fakes::FakeInputEventSink> sink = std::make_shared<Fakes::FakeInputEventSink>();
    std::shared_ptr<Fakes::FakeTextFocusProbe> probe = std::make_shared<Fakes::FakeTextFocusProbe>();
    std::shared_ptr<DidadivuInput::InputInjector> injector =
        std::make_shared<DidadivuInput::InputInjector>(sink, probe, DidadivuDiagnostics::LineWriter::standardOutput());
    std::shared_ptr<DidadivuInput::InputOwnerQueue> owner = std::make_shared<DidadivuInput::InputOwnerQueue>(injector);
};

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
