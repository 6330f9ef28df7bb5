/*
 * Turns input calls into text lines in one ordered list, so tests compare strings instead of
 * moving a real pointer. The public fields serve as settings and results alike: a test sets what
 * the sink reports and reads back events and counters. There is no lock, so the test and the code
 * under test must not use it at the same time.
 */
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Platform/InputEventSink.h"

// From Xlib; declared here so that Xlib's macros stay out of test code.
extern "C" char* XKeysymToString(unsigned long keysym);

namespace Fakes {

// Records every synthetic input operation as a line of text:
//   "move 2019,50", "button 3 down", "key Shift_L down", "type eacute".
class FakeInputEventSink final : public Platform::InputEventSink {
public:
    bool available = true;
    std::optional<Platform::DisplayFrame> mainFrame;
    std::optional<Platform::ScreenPoint> pointer;
    std::vector<std::string> events;
    int availabilityChecks = 0;
    int flushes = 0;

    bool isInjectionAvailable() override {
        ++availabilityChecks;
        return available;
    }
    std::optional<Platform::DisplayFrame> mainScreenFrame() override { return mainFrame; }
    std::optional<Platform::ScreenPoint> pointerPosition() override { return pointer; }
    void movePointer(std::int32_t x, std::int32_t y) override {
        events.push_back("move " + std::to_string(x) + "," + std::to_string(y));
        // Moves feed back into pointerPosition(), so code that reads the position after a move
        // gets the new point.
        pointer = Platform::ScreenPoint{double(x), double(y)};
    }
    void pressButton(unsigned button, bool down) override {
        events.push_back("button " + std::to_string(button) + (down ? " down" : " up"));
    }
    bool pressKey(Platform::KeySymbol keysym, bool down) override {
        events.push_back("key " + name(keysym) + (down ? " down" : " up"));
        return true;
    }
    bool typeKeysym(Platform::KeySymbol keysym) override {
        events.push_back("type " + name(keysym));
        return true;
    }
    void flush() override { ++flushes; }

    std::vector<std::string> take() {
        auto out = std::move(events);
        // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared before
        // the next events arrive.
        events.clear();
        return out;
    }

    static std::string name(Platform::KeySymbol keysym) {
        // XKeysymToString returns null for a keysym without a name; such a key is recorded as its
        // hex number.
        if (const char* text = XKeysymToString(keysym)) return text;
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "0x%x", keysym);
        return buffer;
    }
};

}  // namespace Fakes
