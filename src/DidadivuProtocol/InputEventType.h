/*
 * Pairs each input event with its wire name by position, so enumerators and names must keep the
 * same order: mouseScroll has the value 3 and names[3] is "mouse_scroll".
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "DidadivuProtocol/WireEnum.h"

namespace DidadivuProtocol {

// Which input event an INPUT_EVENT message carries.
enum class InputEventType : std::uint8_t {
    mouseMove,
    mouseDown,
    mouseUp,
    mouseScroll,
    mouseJog,
    keyDown,
    keyUp,
    textInput,
};

template <>
struct WireNames<InputEventType> {
    static constexpr bool listsAllCases = true;
    static constexpr std::array<std::string_view, 8> names{
        "mouse_move", "mouse_down", "mouse_up", "mouse_scroll", "mouse_jog", "key_down", "key_up", "text_input",
    };
};

}  // namespace DidadivuProtocol
