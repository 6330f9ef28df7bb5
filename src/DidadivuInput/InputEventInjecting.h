#pragma once

#include <optional>

#include "DidadivuProtocol/ControlMessage.h"
#include "Platform/DisplayFrame.h"

namespace DidadivuInput {

// What the QUIC server needs of an input injector.
class InputEventInjecting {
public:
    virtual ~InputEventInjecting() = default;

    // Replays one INPUT_EVENT message; anything else is ignored. Never throws.
    virtual void inject(const DidadivuProtocol::ControlMessage& message) = 0;
    virtual bool isTextInputFocused() = 0;
    virtual void requestAccessibilityPermissionIfNeeded() = 0;
    virtual bool checkAccessibilityPermission() = 0;
    // Where normalized positions land; nullopt means the main screen.
    virtual void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame> frame) = 0;
    // Releases whatever the client still holds pressed.
    virtual void resetState() = 0;
};

}  // namespace DidadivuInput
