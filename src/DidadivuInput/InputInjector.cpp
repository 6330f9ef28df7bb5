#include "DidadivuInput/InputInjector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "DidadivuDiagnostics/LineWriter.h"
#include "DidadivuInput/InputKeyTables.h"
#include "Platform/AtspiTextFocusProbe.h"
#include "Platform/X11InputSink.h"
#include "Support/NumericCast.h"
#include "Support/Utf8.h"

namespace DidadivuInput {
namespace {

using DidadivuProtocol::InputEventType;
using Platform::DisplayFrame;
using Platform::ScreenPoint;

// X protocol coordinates are signed 16-bit.
std::int32_t protocolCoordinate(double value) {
    const double limited = std::clamp(value, -32768.0, 32767.0);
    return Support::clampedIntegral<std::int32_t>(limited);
}

// The pixel that a point lands on. Positions of the frame's far edge (x = 1)
// would be the first pixel of the neighbouring display, so they are kept on
// the frame's last pixel row or column.
std::int32_t pixelCoordinate(double value, double origin, double extent) {
    double pixel = std::floor(value);
    const double low = std::floor(origin);
    const double high = std::floor(origin + extent) - 1;
    if (std::isfinite(low) && std::isfinite(high) && high >= low) pixel = std::clamp(pixel, low, high);
    if (std::isnan(pixel)) pixel = low;
    return protocolCoordinate(pixel);
}

// Normalized coordinates arrive as doubles and are used as 32-bit floats;
// anything not below 1 counts as 1.
double clampUnit(double value) {
    const float f = static_cast<float>(value);
    if (!(f < 1.0f)) return 1.0;
    if (f < 0.0f) return 0.0;
    return static_cast<double>(f);
}

// Client button numbers: 1 right, 2 middle (other), anything else left.
unsigned xButtonFor(std::int64_t button) {
    switch (button) {
    case 1: return 3;
    case 2: return 2;
    default: return 1;
    }
}

// Rounds a delta taken as a 32-bit float, halves away from zero, and keeps
// it within the per-event limit.
std::int64_t roundedScrollPixels(double delta) {
    const float rounded = std::round(static_cast<float>(delta));
    const auto pixels = Support::clampedIntegral<std::int64_t>(static_cast<double>(rounded), 0);
    return std::clamp(pixels, -InputInjector::maxScrollPixelsPerEvent, InputInjector::maxScrollPixelsPerEvent);
}

// Adds `pixels` to `remainder` and returns the whole notches it now holds
// (positive or negative), keeping the rest. A change of direction starts
// the sum afresh.
std::int64_t takeNotches(std::int64_t& remainder, std::int64_t pixels) {
    if ((pixels > 0 && remainder < 0) || (pixels < 0 && remainder > 0)) remainder = 0;
    remainder += pixels;
    const std::int64_t notches = remainder / InputInjector::scrollPixelsPerNotch;
    remainder -= notches * InputInjector::scrollPixelsPerNotch;
    return notches;
}

// Decodes valid UTF-8 into code points.
std::vector<char32_t> codePoints(const std::string& valid) {
    std::vector<char32_t> out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[i]);
        int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < length && i + k < valid.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

constexpr std::int64_t modifierFlagsInOrder[] = {modifierShift, modifierControl, modifierOption, modifierCommand};

}  // namespace

InputEvent InputEvent::from(const DidadivuProtocol::ControlMessage& m) {
    return InputEvent{
        m.eventType(),    m.x(),   m.y(), m.button(), m.clickCount(), m.keyCode(), m.modifierFlags(), m.scrollDeltaX(),
        m.scrollDeltaY(), m.text()};
}

InputInjector::InputInjector()
    : InputInjector(std::make_shared<Platform::X11InputSink>(), std::make_shared<Platform::AtspiTextFocusProbe>(),
                    DidadivuDiagnostics::LineWriter::standardOutput()) {}

InputInjector::InputInjector(std::shared_ptr<Platform::InputEventSink> sink,
                             std::shared_ptr<Platform::TextFocusProbe> focusProbe,
                             DidadivuDiagnostics::LineWriter& blockedLineWriter)
    : sink_(std::move(sink)),
      focusProbe_(std::move(focusProbe)),
      blockedLineWriter_(blockedLineWriter),
      androidToMacKeyCode_(androidToMacKeyCodeTable()) {}

InputInjector::~InputInjector() = default;

void InputInjector::inject(const DidadivuProtocol::ControlMessage& message) {
    if (message.type() != DidadivuProtocol::ControlMessageType::inputEvent) return;
    injectEvent(InputEvent::from(message));
}

void InputInjector::injectEvent(const InputEvent& e) {
    if (!e.eventType) return;
    switch (*e.eventType) {
    case InputEventType::mouseMove:
        if (!e.x || !e.y) return;
        if (!permissionGate("mouse_move", false)) return;
        {
            const DisplayFrame frame = currentFrame();
            movePointerTo(pointForNormalized(*e.x, *e.y, frame), frame);
        }
        break;
    case InputEventType::mouseDown:
    case InputEventType::mouseUp: {
        if (!e.x || !e.y || !e.button) return;
        const bool down = *e.eventType == InputEventType::mouseDown;
        if (!permissionGate(down ? "mouse_down" : "mouse_up", down)) return;
        mouseButton(e, down);
        break;
    }
    case InputEventType::mouseScroll:
        if (!e.x || !e.y || !e.scrollDeltaX || !e.scrollDeltaY) return;
        if (!permissionGate("mouse_scroll", false)) return;
        scroll(e);
        break;
    case InputEventType::mouseJog:
        if (!e.scrollDeltaX || !e.scrollDeltaY) return;
        jog(e);
        break;
    case InputEventType::keyDown:
    case InputEventType::keyUp: {
        if (!e.keyCode || !e.modifierFlags) return;
        const bool down = *e.eventType == InputEventType::keyDown;
        if (!permissionGate(down ? "key_down" : "key_up", false)) return;
        key(e, down);
        break;
    }
    case InputEventType::textInput:
        if (!e.text) return;
        if (!permissionGate("text_input", false)) return;
        typeText(*e.text);
        break;
    default: return;
    }
    sink_->flush();
}

bool InputInjector::isTextInputFocused() {
    if (!permissionGate("text_focus_check", false)) return false;
    return focusProbe_ && focusProbe_->isTextInputFocused();
}

void InputInjector::requestAccessibilityPermissionIfNeeded() { permissionGate("host_start", true); }

bool InputInjector::checkAccessibilityPermission() { return sink_->isInjectionAvailable(); }

void InputInjector::setSelectedDisplayFrame(std::optional<DisplayFrame> frame) { selectedDisplayFrame_ = frame; }

void InputInjector::resetState() {
    if (pressedMouseButton_) {
        const unsigned xButton = xButtonFor(*pressedMouseButton_);
        sink_->pressButton(xButton, false);
        std::erase(heldButtons_, xButton);
        pressedMouseButton_.reset();
    }
    // A button pressed before another one and never released stays down on
    // the X side too; let it go as well.
    for (unsigned xButton : heldButtons_) sink_->pressButton(xButton, false);
    heldButtons_.clear();
    // Keys held by the client would otherwise stay down, and repeat, after it has gone.
    for (auto it = pressedKeys_.rbegin(); it != pressedKeys_.rend(); ++it) sink_->pressKey(*it, false);
    pressedKeys_.clear();
    releaseFlagModifiers();
    scrollRemainderX_ = 0;
    scrollRemainderY_ = 0;
    sink_->flush();
}

ScreenPoint InputInjector::pointForNormalized(double x, double y, const DisplayFrame& frame) {
    return ScreenPoint{frame.x + clampUnit(x) * frame.width, frame.y + clampUnit(y) * frame.height};
}

bool InputInjector::permissionGate(std::string_view operation, bool promptAllowed) {
    if (sink_->isInjectionAvailable()) {
        didLogPermissionMissing_ = false;
        return true;
    }
    if (promptAllowed && !didRequestAccessibilityPermission_) {
        // X11 has nothing to prompt for; asking again is the whole request.
        didRequestAccessibilityPermission_ = true;
        if (sink_->isInjectionAvailable()) {
            didLogPermissionMissing_ = false;
            return true;
        }
    }
    if (!didLogPermissionMissing_) {
        didLogPermissionMissing_ = true;
        std::string line = R"({"event":"didadivu_input_injection_blocked","operation":")";
        line += operation;
        line += R"(","reason":"accessibility_permission_missing"})";
        blockedLineWriter_.writeLine(line);
    }
    return false;
}

DisplayFrame InputInjector::currentFrame() {
    if (selectedDisplayFrame_) return *selectedDisplayFrame_;
    if (auto main = sink_->mainScreenFrame()) return *main;
    return DisplayFrame{0, 0, 1, 1};
}

void InputInjector::movePointerTo(ScreenPoint point, const DisplayFrame& frame) {
    // A held button turns the motion into a drag on the X side by itself.
    sink_->movePointer(pixelCoordinate(point.x, frame.x, frame.width), pixelCoordinate(point.y, frame.y, frame.height));
}

void InputInjector::mouseButton(const InputEvent& e, bool down) {
    const DisplayFrame frame = currentFrame();
    movePointerTo(pointForNormalized(*e.x, *e.y, frame), frame);
    // X has no click-state field: toolkits count clicks from the timing of
    // the presses themselves, so clickCount needs no translation.
    const unsigned xButton = xButtonFor(*e.button);
    sink_->pressButton(xButton, down);
    if (down) {
        pressedMouseButton_ = *e.button;
        if (std::find(heldButtons_.begin(), heldButtons_.end(), xButton) == heldButtons_.end()) {
            heldButtons_.push_back(xButton);
        }
    } else {
        std::erase(heldButtons_, xButton);
        if (pressedMouseButton_ == *e.button) pressedMouseButton_.reset();
    }
}

void InputInjector::scroll(const InputEvent& e) {
    const DisplayFrame frame = currentFrame();
    movePointerTo(pointForNormalized(*e.x, *e.y, frame), frame);
    const std::int64_t vertical = takeNotches(scrollRemainderY_, roundedScrollPixels(*e.scrollDeltaY));
    const std::int64_t horizontal = takeNotches(scrollRemainderX_, roundedScrollPixels(*e.scrollDeltaX));
    // Positive deltas scroll up and left: wheel buttons 4 and 6.
    auto click = [this](unsigned button, std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) {
            sink_->pressButton(button, true);
            sink_->pressButton(button, false);
        }
    };
    click(vertical > 0 ? 4 : 5, vertical > 0 ? vertical : -vertical);
    click(horizontal > 0 ? 6 : 7, horizontal > 0 ? horizontal : -horizontal);
}

void InputInjector::jog(const InputEvent& e) {
    const ScreenPoint current = sink_->pointerPosition().value_or(ScreenPoint{0, 0});
    const DisplayFrame frame = currentFrame();
    if (!permissionGate("mouse_jog", true)) return;
    auto delta = [](double d) {
        const float f = static_cast<float>(d);
        return std::isnan(f) ? 0.0 : static_cast<double>(f);
    };
    const ScreenPoint target{std::clamp(current.x + delta(*e.scrollDeltaX), frame.minX(), frame.maxX()),
                             std::clamp(current.y + delta(*e.scrollDeltaY), frame.minY(), frame.maxY())};
    // Motion to the pointer's own position produces no X event, so the
    // second plain move of other systems has no counterpart here.
    movePointerTo(target, frame);
}

void InputInjector::key(const InputEvent& e, bool down) {
    std::uint16_t macKey = 0;
    if (auto it = androidToMacKeyCode_.find(*e.keyCode); it != androidToMacKeyCode_.end()) {
        macKey = it->second;
    } else if (*e.keyCode >= 0 && *e.keyCode <= 65535) {
        macKey = static_cast<std::uint16_t>(*e.keyCode);
    } else {
        return;
    }
    const auto keysym = keysymForMacKeyCode(macKey);
    if (!keysym) return;  // no X key at that position
    if (down) {
        syncFlagModifiers(*e.modifierFlags, *keysym);
        if (std::find(flagModifierKeys_.begin(), flagModifierKeys_.end(), *keysym) != flagModifierKeys_.end()) {
            // The modifier is down already for a flag: the client now holds it itself.
            std::erase(flagModifierKeys_, *keysym);
        } else if (!sink_->pressKey(*keysym, true)) {
            return;
        }
        if (std::find(pressedKeys_.begin(), pressedKeys_.end(), *keysym) == pressedKeys_.end()) {
            pressedKeys_.push_back(*keysym);
        }
    } else {
        sink_->pressKey(*keysym, false);
        std::erase(pressedKeys_, *keysym);
        // Modifier flags belong to the keys pressed with them: once no
        // ordinary key is held, the modifiers pressed for flags go up too.
        if (!holdsNonModifierKey()) releaseFlagModifiers();
    }
}

void InputInjector::typeText(const std::string& text) {
    if (text.empty()) return;
    // Typed text carries no modifiers.
    releaseFlagModifiers();
    const std::string valid = Support::isValidUtf8(text) ? text : Support::repairUtf8(text);
    const std::vector<char32_t> points = codePoints(valid);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A CR LF pair is one line break.
        if (points[i] == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') continue;
        if (auto keysym = keysymForCodePoint(points[i])) sink_->typeKeysym(*keysym);
    }
}

void InputInjector::syncFlagModifiers(std::int64_t flags, Platform::KeySymbol incomingKey) {
    for (std::int64_t flag : modifierFlagsInOrder) {
        const Platform::KeySymbol keysym = keysymForModifierFlag(flag);
        const bool wanted = (flags & flag) != 0;
        const bool heldForFlag =
            std::find(flagModifierKeys_.begin(), flagModifierKeys_.end(), keysym) != flagModifierKeys_.end();
        const bool heldAsKey = modifierFlagForKeysym(incomingKey) == flag ||
                               std::any_of(pressedKeys_.begin(), pressedKeys_.end(),
                                           [flag](Platform::KeySymbol k) { return modifierFlagForKeysym(k) == flag; });
        if (wanted && !heldForFlag && !heldAsKey) {
            if (sink_->pressKey(keysym, true)) flagModifierKeys_.push_back(keysym);
        } else if (!wanted && heldForFlag) {
            sink_->pressKey(keysym, false);
            std::erase(flagModifierKeys_, keysym);
        }
    }
}

void InputInjector::releaseFlagModifiers() {
    for (auto it = flagModifierKeys_.rbegin(); it != flagModifierKeys_.rend(); ++it) sink_->pressKey(*it, false);
    flagModifierKeys_.clear();
}

bool InputInjector::holdsNonModifierKey() const {
    return std::any_of(pressedKeys_.begin(), pressedKeys_.end(),
                       [](Platform::KeySymbol k) { return modifierFlagForKeysym(k) == 0; });
}

}  // namespace DidadivuInput
