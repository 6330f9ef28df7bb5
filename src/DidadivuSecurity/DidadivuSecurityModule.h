#pragma once

#include <string_view>

namespace DidadivuSecurity::DidadivuSecurityModule {

// The host's command-line flag that carries the expected certificate fingerprint.
inline constexpr std::string_view expectedPinFlag = "--expected-pin";

}  // namespace DidadivuSecurity::DidadivuSecurityModule
