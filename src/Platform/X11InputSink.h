#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Platform/InputEventSink.h"
#include "Support/Clock.h"

namespace Platform {

// Synthetic input through the XTEST extension on a connection of its own.
// Injected events come from the server's "Virtual core XTEST" devices, which
// is how a watcher of raw input tells them from physical input.
//
// Characters that the keyboard map lacks are typed on spare keycodes (codes
// without any keysym). A spare keycode keeps its character until it has
// been idle for spareKeyHold after the server delivered its key events, so
// that clients reading the key still find the character in the map; then
// its empty mapping is restored. All remaining spare mappings are restored
// when the sink is destroyed.
//
// A display that cannot be opened is retried at most once per reopenInterval.
class X11InputSink final : public InputEventSink {
public:
    static constexpr std::chrono::milliseconds spareKeyHold{1000};
    static constexpr std::chrono::milliseconds reopenInterval{1000};

    // `displayName` empty means $DISPLAY.
    explicit X11InputSink(std::string displayName = {},
                          std::shared_ptr<Support::Clock> clock = Support::SystemClock::shared());
    ~X11InputSink() override;
    X11InputSink(const X11InputSink&) = delete;
    X11InputSink& operator=(const X11InputSink&) = delete;

    bool isInjectionAvailable() override;
    std::optional<DisplayFrame> mainScreenFrame() override;
    std::optional<ScreenPoint> pointerPosition() override;
    void movePointer(std::int32_t x, std::int32_t y) override;
    void pressButton(unsigned button, bool down) override;
    bool pressKey(KeySymbol keysym, bool down) override;
    bool typeKeysym(KeySymbol keysym) override;
    void flush() override;

    // Restores the spare keycodes idle for at least spareKeyHold.
    void restoreIdleSpareKeys();
    // How many spare keycodes currently carry a character.
    std::size_t spareKeysInUse() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform
