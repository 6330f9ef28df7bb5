#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "Platform/InputEventSink.h"

namespace DidadivuInput {

// The fixed translation of the client's Android key codes to Mac virtual
// key codes (89 rows, several sharing a Mac code).
const std::map<std::int64_t, std::uint16_t>& androidToMacKeyCodeTable();

// The X keysym a Mac virtual key code stands for on a US layout; nullopt
// for codes without an X11 counterpart (fn, JIS keys, unused codes).
std::optional<Platform::KeySymbol> keysymForMacKeyCode(std::uint16_t macKeyCode);

// The keysym that types one Unicode character: Latin-1 characters as
// themselves, others as Unicode keysyms (0x01000000 + code point); line
// feed, carriage return, tab and backspace as their keys. nullopt for
// other control characters, surrogates and non-characters beyond U+10FFFF.
std::optional<Platform::KeySymbol> keysymForCodePoint(char32_t codePoint);

// Bits of the client's modifier flags.
enum ModifierFlag : std::int64_t {
    modifierShift = 1,
    modifierControl = 2,
    modifierOption = 4,
    modifierCommand = 8,
};

// The key pressed for a modifier bit (left-hand Shift, Control, Alt, Super).
Platform::KeySymbol keysymForModifierFlag(std::int64_t flag);
// The modifier bit a modifier key provides (either hand); 0 for other keys.
std::int64_t modifierFlagForKeysym(Platform::KeySymbol keysym);

}  // namespace DidadivuInput
