#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DidadivuInput/InputEventInjecting.h"
#include "Platform/InputEventSink.h"
#include "Platform/TextFocusProbe.h"

namespace DidadivuDiagnostics {
class LineWriter;
}

namespace DidadivuInput {

// The input-event fields of a control message, as the injector reads them.
struct InputEvent {
    std::optional<DidadivuProtocol::InputEventType> eventType;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::int64_t> button;
    std::optional<std::int64_t> clickCount;
    std::optional<std::int64_t> keyCode;
    std::optional<std::int64_t> modifierFlags;
    std::optional<double> scrollDeltaX;
    std::optional<double> scrollDeltaY;
    std::optional<std::string> text;

    static InputEvent from(const DidadivuProtocol::ControlMessage& message);
};

// Replays the client's input events as X input through XTest: pointer moves
// and drags, buttons, wheel steps, relative moves, keys with modifiers and
// typed text. Injection is gated on the capability to inject (the display
// opens and offers XTEST); while it is missing events are dropped and one
// "didadivu_input_injection_blocked" line is written per missing period.
// Takes no lock: the owner calls it from one thread at a time (the host
// reaches it only through InputOwnerQueue).
class InputInjector final : public InputEventInjecting {
public:
    // Wheel steps: X has no pixel scrolling, so pixel deltas are summed per
    // axis and every whole notch of this many pixels becomes one wheel click.
    static constexpr std::int64_t scrollPixelsPerNotch = 40;
    // A single event's rounded delta is clamped to this many pixels per axis.
    static constexpr std::int64_t maxScrollPixelsPerEvent = 4000;

    // Injects into the display named by $DISPLAY and asks the accessibility
    // bus for the focus.
    InputInjector();
    InputInjector(std::shared_ptr<Platform::InputEventSink> sink, std::shared_ptr<Platform::TextFocusProbe> focusProbe,
                  DidadivuDiagnostics::LineWriter& blockedLineWriter);
    ~InputInjector() override;

    void inject(const DidadivuProtocol::ControlMessage& message) override;
    void injectEvent(const InputEvent& event);
    bool isTextInputFocused() override;
    void requestAccessibilityPermissionIfNeeded() override;
    bool checkAccessibilityPermission() override;
    void setSelectedDisplayFrame(std::optional<Platform::DisplayFrame> frame) override;
    void resetState() override;

    std::optional<std::int64_t> pressedMouseButton() const { return pressedMouseButton_; }
    const std::optional<Platform::DisplayFrame>& selectedDisplayFrame() const { return selectedDisplayFrame_; }
    const std::map<std::int64_t, std::uint16_t>& androidToMacKeyCode() const { return androidToMacKeyCode_; }

    // Where a normalized position lands: on `frame`, x and y clamped to 0...1.
    static Platform::ScreenPoint pointForNormalized(double x, double y, const Platform::DisplayFrame& frame);

private:
    bool permissionGate(std::string_view operation, bool promptAllowed);
    Platform::DisplayFrame currentFrame();
    void movePointerTo(Platform::ScreenPoint point, const Platform::DisplayFrame& frame);
    void mouseButton(const InputEvent& event, bool down);
    void scroll(const InputEvent& event);
    void jog(const InputEvent& event);
    void key(const InputEvent& event, bool down);
    void typeText(const std::string& text);
    void syncFlagModifiers(std::int64_t flags, Platform::KeySymbol incomingKey);
    void releaseFlagModifiers();
    bool holdsNonModifierKey() const;

    std::shared_ptr<Platform::InputEventSink> sink_;
    std::shared_ptr<Platform::TextFocusProbe> focusProbe_;
    DidadivuDiagnostics::LineWriter& blockedLineWriter_;

    bool didRequestAccessibilityPermission_ = false;
    bool didLogPermissionMissing_ = false;
    std::optional<std::int64_t> pressedMouseButton_;
    std::optional<Platform::DisplayFrame> selectedDisplayFrame_;
    const std::map<std::int64_t, std::uint16_t>& androidToMacKeyCode_;

    // X keys stay down until released, and a held key repeats, so the
    // injector remembers what it pressed: keys from key_down events in
    // press order, and the modifier keys it pressed for modifier flags.
    std::vector<Platform::KeySymbol> pressedKeys_;
    std::vector<Platform::KeySymbol> flagModifierKeys_;
    // X buttons pressed and not yet released.
    std::vector<unsigned> heldButtons_;
    // Rounded pixels not yet turned into wheel clicks.
    std::int64_t scrollRemainderX_ = 0;
    std::int64_t scrollRemainderY_ = 0;
};

}  // namespace DidadivuInput
