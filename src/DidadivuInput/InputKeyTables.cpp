/*
 * Translates key input in two lookups and typed characters in a separate step. A client key code
 * first becomes a Mac virtual key code, which then becomes an X keysym; for example 29 gives 0,
 * and 0 gives XK_a. Text skips both tables and is computed from the code point. Two further
 * functions convert between modifier bits and modifier keysyms. Nothing here changes after the
 * tables are built, so the lookups share no mutable state.
 */
#include "DidadivuInput/InputKeyTables.h"

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/XF86keysym.h>
#include <X11/keysymdef.h>

namespace DidadivuInput {

// The table is built on the first call and lives until the program ends, so callers may keep the
// returned reference, as InputInjector does in a member. Several client codes share a Mac code, so
// the mapping cannot be reversed: 59 and 60 both give 56, which is the left Shift. The digit rows
// do not rise evenly, because Mac code 23 is the 5 key and 22 is the 6 key.
const std::map<std::int64_t, std::uint16_t>& androidToMacKeyCodeTable() {
    static const std::map<std::int64_t, std::uint16_t> table{
        {7, 29},    {8, 18},    {9, 19},    {10, 20},   {11, 21},   {12, 23},   {13, 22},   {14, 26},   {15, 28},
        {16, 25},   {19, 126},  {20, 125},  {21, 123},  {22, 124},  {29, 0},    {30, 11},   {31, 8},    {32, 2},
        {33, 14},   {34, 3},    {35, 5},    {36, 4},    {37, 34},   {38, 38},   {39, 40},   {40, 37},   {41, 46},
        {42, 45},   {43, 31},   {44, 35},   {45, 12},   {46, 15},   {47, 1},    {48, 17},   {49, 32},   {50, 9},
        {51, 13},   {52, 7},    {53, 16},   {54, 6},    {55, 43},   {56, 47},   {57, 58},   {58, 58},   {59, 56},
        {60, 56},   {61, 48},   {62, 49},   {66, 36},   {67, 51},   {69, 27},   {70, 24},   {71, 43},   {72, 39},
        {73, 44},   {74, 24},   {75, 33},   {76, 42},   {92, 116},  {93, 121},  {111, 53},  {112, 117}, {113, 59},
        {114, 59},  {115, 57},  {116, 116}, {117, 119}, {118, 115}, {119, 119}, {120, 121}, {121, 116}, {122, 115},
        {123, 119}, {124, 123}, {125, 124}, {126, 126}, {127, 125}, {131, 122}, {132, 120}, {133, 99},  {134, 118},
        {135, 96},  {136, 97},  {137, 98},  {138, 100}, {139, 101}, {140, 109}, {141, 103}, {142, 111},
    };
    return table;
}

namespace {

// Mac virtual key code -> keysym of the key at that position on a US keyboard.
const std::map<std::uint16_t, Platform::KeySymbol> macKeyTable{
    {0, XK_a},
    {1, XK_s},
    {2, XK_d},
    {3, XK_f},
    {4, XK_h},
    {5, XK_g},
    {6, XK_z},
    {7, XK_x},
    {8, XK_c},
    {9, XK_v},
    {10, XK_section},
    {11, XK_b},
    {12, XK_q},
    {13, XK_w},
    {14, XK_e},
    {15, XK_r},
    {16, XK_y},
    {17, XK_t},
    {18, XK_1},
    {19, XK_2},
    {20, XK_3},
    {21, XK_4},
    {22, XK_6},
    {23, XK_5},
    {24, XK_equal},
    {25, XK_9},
    {26, XK_7},
    {27, XK_minus},
    {28, XK_8},
    {29, XK_0},
    {30, XK_bracketright},
    {31, XK_o},
    {32, XK_u},
    {33, XK_bracketleft},
    {34, XK_i},
    {35, XK_p},
    {36, XK_Return},
    {37, XK_l},
    {38, XK_j},
    {39, XK_apostrophe},
    {40, XK_k},
    {41, XK_semicolon},
    {42, XK_backslash},
    {43, XK_comma},
    {44, XK_slash},
    {45, XK_n},
    {46, XK_m},
    {47, XK_period},
    {48, XK_Tab},
    {49, XK_space},
    {50, XK_grave},
    {51, XK_BackSpace},
    {53, XK_Escape},
    {54, XK_Super_R},
    {55, XK_Super_L},
    {56, XK_Shift_L},
    {57, XK_Caps_Lock},
    {58, XK_Alt_L},
    {59, XK_Control_L},
    {60, XK_Shift_R},
    {61, XK_Alt_R},
    {62, XK_Control_R},
    {64, XK_F17},
    {65, XK_KP_Decimal},
    {67, XK_KP_Multiply},
    {69, XK_KP_Add},
    {71, XK_Num_Lock},
    {72, XF86XK_AudioRaiseVolume},
    {73, XF86XK_AudioLowerVolume},
    {74, XF86XK_AudioMute},
    {75, XK_KP_Divide},
    {76, XK_KP_Enter},
    {78, XK_KP_Subtract},
    {79, XK_F18},
    {80, XK_F19},
    {81, XK_KP_Equal},
    {82, XK_KP_0},
    {83, XK_KP_1},
    {84, XK_KP_2},
    {85, XK_KP_3},
    {86, XK_KP_4},
    {87, XK_KP_5},
    {88, XK_KP_6},
    {89, XK_KP_7},
    {90, XK_F20},
    {91, XK_KP_8},
    {92, XK_KP_9},
    {96, XK_F5},
    {97, XK_F6},
    {98, XK_F7},
    {99, XK_F3},
    {100, XK_F8},
    {101, XK_F9},
    {103, XK_F11},
    {105, XK_F13},
    {106, XK_F16},
    {107, XK_F14},
    {109, XK_F10},
    {111, XK_F12},
    {113, XK_F15},
    {114, XK_Insert},
    {115, XK_Home},
    {116, XK_Prior},
    {117, XK_Delete},
    {118, XK_F4},
    {119, XK_End},
    {120, XK_F2},
    {121, XK_Next},
    {122, XK_F1},
    {123, XK_Left},
    {124, XK_Right},
    {125, XK_Down},
    {126, XK_Up},
};

}  // namespace

// A missing row is reported as nullopt rather than as a number, because code 0 is a real key
// (XK_a). Code 52, for instance, has no row and yields nullopt.
std::optional<Platform::KeySymbol> keysymForMacKeyCode(std::uint16_t macKeyCode) {
    auto it = macKeyTable.find(macKeyCode);
    if (it == macKeyTable.end()) return std::nullopt;
    return it->second;
}

std::optional<Platform::KeySymbol> keysymForCodePoint(char32_t cp) {
    // These characters must be matched before the control character test below, which would
    // otherwise reject them: line feed is 0x0A, under the 0x20 limit.
    switch (cp) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    default: break;
    }
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return std::nullopt;  // control characters
    if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;                          // surrogates
    if (cp > 0x10FFFF) return std::nullopt;
    // For example U+00E9 becomes keysym 0xE9.
    if (cp < 0x100) return static_cast<Platform::KeySymbol>(cp);  // Latin-1 keysyms equal their code points
    // For example U+20AC becomes 0x010020AC. The range check above keeps the largest result at
    // 0x0110FFFF.
    return static_cast<Platform::KeySymbol>(0x01000000u + cp);
}

// Matches exactly one bit. A combination such as 3 (Shift and Control) falls to the default and
// gives 0, so flags have to be split into single bits before the call.
Platform::KeySymbol keysymForModifierFlag(std::int64_t flag) {
    switch (flag) {
    case modifierShift: return XK_Shift_L;
    case modifierControl: return XK_Control_L;
    case modifierOption: return XK_Alt_L;
    case modifierCommand: return XK_Super_L;
    default: return 0;
    }
}

// Folds both hands into one bit, so converting back loses the side: XK_Alt_R gives 4, and 4 gives
// XK_Alt_L. Caps Lock and Num Lock have no bit and return 0 like ordinary keys.
std::int64_t modifierFlagForKeysym(Platform::KeySymbol keysym) {
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R: return modifierShift;
    case XK_Control_L:
    case XK_Control_R: return modifierControl;
    case XK_Alt_L:
    case XK_Alt_R: return modifierOption;
    case XK_Super_L:
    case XK_Super_R: return modifierCommand;
    default: return 0;
    }
}

}  // namespace DidadivuInput
