#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "DidadivuSecurity/TrustedDevice.h"

namespace DidadivuSecurity {

// A read-only snapshot of "trusted_devices.json". Loading never fails: a
// missing, unreadable or malformed file gives an empty store.
class TrustedDeviceStore {
public:
    static constexpr std::string_view fileName = "trusted_devices.json";
    // The application writes a few hundred bytes per device; a larger file
    // than this is not its file and is not read into memory.
    static constexpr std::uintmax_t maximumFileSize = 16 * 1024 * 1024;

    TrustedDeviceStore() = default;
    explicit TrustedDeviceStore(std::vector<TrustedDevice> devices) : devices_(std::move(devices)) {}

    // The Application Support folder, then "trusted_devices.json". Nothing is
    // created or checked.
    static std::filesystem::path defaultFileURL();
    static TrustedDeviceStore load(const std::filesystem::path& file);

    const std::vector<TrustedDevice>& devices() const { return devices_; }

    // The first device whose fingerprint key equals the key of `fingerprint`;
    // the key is the normal form, or the upper-cased text when it has none.
    std::optional<TrustedDevice> device(std::string_view matchingFingerprint) const;
    bool isTrusted(std::string_view fingerprint) const;
    bool isBlocked(std::string_view fingerprint) const;

    friend bool operator==(const TrustedDeviceStore&, const TrustedDeviceStore&) = default;

private:
    std::vector<TrustedDevice> devices_;
};

}  // namespace DidadivuSecurity
