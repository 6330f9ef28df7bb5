#pragma once

#include <cstdint>
#include <optional>

#include "Platform/DisplayFrame.h"

namespace Platform {

// An X keysym value (X11/keysymdef.h).
using KeySymbol = std::uint32_t;

// Where the input injector sends synthetic input: the X server through XTest
// (X11InputSink) or a recorder in tests. Every operation is a no-op when the
// display cannot be reached. Calls come from one thread at a time.
class InputEventSink {
public:
    virtual ~InputEventSink() = default;

    // The display opens and offers the XTEST extension.
    virtual bool isInjectionAvailable() = 0;
    // The primary monitor's frame, else the whole screen; nullopt without a display.
    virtual std::optional<DisplayFrame> mainScreenFrame() = 0;
    virtual std::optional<ScreenPoint> pointerPosition() = 0;

    // Absolute pointer motion to a pixel of the screen.
    virtual void movePointer(std::int32_t x, std::int32_t y) = 0;
    // X button numbers: 1 left, 2 middle, 3 right, 4 to 7 wheel steps.
    virtual void pressButton(unsigned button, bool down) = 0;
    // Presses or releases the key that carries `keysym` as it is, without
    // adding modifiers. A keysym missing from the keyboard map is put on a
    // spare keycode for as long as it is needed. False when no key could be found.
    virtual bool pressKey(KeySymbol keysym, bool down) = 0;
    // Types one character: press and release of the key carrying `keysym`,
    // with Shift when the keyboard map has it on the shifted level.
    virtual bool typeKeysym(KeySymbol keysym) = 0;
    // Hands everything queued to the server.
    virtual void flush() = 0;
};

}  // namespace Platform
