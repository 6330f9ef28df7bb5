/*
 * Builds input messages and wires the real injector to fake ends, so that a test can push events
 * through the owner queue and look at what reached the sink. The test keeps its own pointers to
 * the sink and the probe, which the injector shares.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuInput/InputInjector.h"
#include "DidadivuInput/InputOwnerQueue.h"
#include "DidadivuProtocol/ControlMessage.h"
#include "Support/Uuid.h"
#include "fakes/FakeInputEventSink.h"
#include "fakes/FakeTextFocusProbe.h"

// The real injector over fake X and focus, behind the owner queue the host
// hands every call to, and the INPUT_EVENT messages the threaded input tests
// send through it.
namespace Fakes {

// Key events carry `keyCode` and no modifiers; for other types `keyCode` is ignored and the event
// is button 0 at (0.5, 0.5).
inline DidadivuProtocol::ControlMessage inputEvent(DidadivuProtocol::InputEventType type, const Support::Uuid& session,
                                                   std::int64_t keyCode = 29) {
    using DidadivuProtocol::InputEventType;
    DidadivuProtocol::ControlMessage::Fields fields;
    fields.type = DidadivuProtocol::ControlMessageType::inputEvent;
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
    return DidadivuProtocol::ControlMessage(fields);
}

// Members are initialized in the order declared, and each later one uses earlier ones: keep sink
// and probe before the injector, and the injector before the owner.
struct OwnedInjector {
    std::shared_ptr<FakeInputEventSink> sink = std::make_shared<FakeInputEventSink>();
    std::shared_ptr<FakeTextFocusProbe> probe = std::make_shared<FakeTextFocusProbe>();
    std::shared_ptr<DidadivuInput::InputInjector> injector =
        std::make_shared<DidadivuInput::InputInjector>(sink, probe, DidadivuDiagnostics::LineWriter::standardOutput());
    std::shared_ptr<DidadivuInput::InputOwnerQueue> owner = std::make_shared<DidadivuInput::InputOwnerQueue>(injector);
};

}  // namespace Fakes
