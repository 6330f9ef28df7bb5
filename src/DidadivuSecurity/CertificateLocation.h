#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace DidadivuSecurity::CertificateLocation {

inline constexpr std::string_view environmentVariable = "DIDADIVU_CERT_DIR";
inline constexpr std::string_view commonName = "Didadivu Host";
inline constexpr std::int64_t validityDays = 3650;

// DIDADIVU_CERT_DIR when set and not empty (a relative path counts from the
// current folder; nothing is created or checked), else the Application
// Support folder. Throws certificateStorageFailed("Application Support
// directory unavailable") when there is none.
std::filesystem::path persistentCertificateDirectory();

}  // namespace DidadivuSecurity::CertificateLocation
