/*
 * Holds two compile-time text constants for the module, without state or behaviour.
 */
#pragma once

#include <string_view>

namespace DidadivuMedia {

struct DidadivuMediaModule {
    static constexpr std::string_view placeholder = "DidadivuMedia";
    static constexpr std::string_view defaultCodec = "H.264 Annex-B";
};

}  // namespace DidadivuMedia
