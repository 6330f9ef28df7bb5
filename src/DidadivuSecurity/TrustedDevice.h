#pragma once

#include <optional>
#include <string>

namespace DidadivuSecurity {

// One entry of the application's trusted-device file as the host reads it.
struct TrustedDevice {
    std::string id;
    std::string name;         // never empty
    std::string fingerprint;  // as the file holds it
    bool blocked = false;
    std::string addedAt;
    std::optional<std::string> lastConnectedAt;

    friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

}  // namespace DidadivuSecurity
