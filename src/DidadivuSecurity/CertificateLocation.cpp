/*
 * Chooses the certificate folder, with the environment variable taking precedence over the
 * Application Support folder.
 */
#include "DidadivuSecurity/CertificateLocation.h"

#include <cstdlib>
#include <exception>

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "Support/Paths.h"

namespace DidadivuSecurity::CertificateLocation {

std::filesystem::path persistentCertificateDirectory() {
    // getenv needs zero-terminated text, which a string_view doesn't promise, hence the string.
    const char* configured = std::getenv(std::string(environmentVariable).c_str());
    if (configured != nullptr && *configured != '\0') return std::filesystem::path(configured);

    std::filesystem::path folder;
    // A thrown error and an empty path end in the same certificateStorageFailed.
    try {
        folder = Support::applicationSupportDirectory();
    } catch (const std::exception&) {
        folder.clear();
    }
    if (folder.empty()) {
        throw DidadivuSecurityError::certificateStorageFailed("Application Support directory unavailable");
    }
    return folder;
}

}  // namespace DidadivuSecurity::CertificateLocation
