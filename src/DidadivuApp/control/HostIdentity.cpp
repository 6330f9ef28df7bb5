/*
 * Obtains the host certificate in falling order of preference: from the given folder, from the
 * default folder, and at last from a store in memory. The manager that delivered the certificate
 * is kept, so a later rotate() works on the same store. Exceptions of the security library are
 * turned into log lines here; a caller sees a failure as a missing certificate.
 */
#include "DidadivuApp/control/HostIdentity.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "DidadivuSecurity/CertificateLocation.h"
#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FileCertificateStore.h"
#include "DidadivuSecurity/InMemoryCertificateStore.h"

namespace DidadivuApp {

using Diagnostics::LogLevel;
namespace CertificateLocation = DidadivuSecurity::CertificateLocation;

namespace {

// Prefers the security library's own description to what(), which other exceptions are described
// by.
QString describe(const std::exception& error) {
    if (const auto* security = dynamic_cast<const DidadivuSecurity::DidadivuSecurityError*>(&error)) {
        return QString::fromStdString(security->localizedDescription());
    }
    return QString::fromUtf8(error.what());
}

// The first 16 characters of its fingerprint and "...".
QString shortFingerprint(const DidadivuSecurity::HostCertificate& certificate) {
    return QString::fromStdString(certificate.sha256Fingerprint()).left(16) + QStringLiteral("...");
}

// Both stores go through here, so the in-memory certificate gets the same common name and validity
// as the one on disk.
std::unique_ptr<DidadivuSecurity::CertificateManager> managerOver(
    std::unique_ptr<DidadivuSecurity::HostCertificateStore> store) {
    return std::make_unique<DidadivuSecurity::CertificateManager>(
        std::move(store), std::string(CertificateLocation::commonName), CertificateLocation::validityDays);
}

}  // namespace

// `log` must be callable: it is used during construction, and calling an empty std::function
// throws.
HostIdentity::HostIdentity(const QString& folder, Log log) : log_(std::move(log)), folder_(folder) {
    if (folder_.isEmpty()) {
        try {
            folder_ = QString::fromStdString(CertificateLocation::persistentCertificateDirectory().string());
        } catch (const std::exception&) {
            // A folder that cannot be determined is treated like none, which leads to the
            // in-memory branch below.
            folder_.clear();
        }
    }
    if (folder_.isEmpty()) {
        log_(LogLevel::error,
             QStringLiteral("Application Support directory unavailable \u2014 using in-memory certificate"));
        loadInMemory();
        return;
    }
    manager_ = managerOver(
        std::make_unique<DidadivuSecurity::FileCertificateStore>(std::filesystem::path(folder_.toStdString())));
    try {
        certificate_ = manager_->currentOrCreate();
        log_(LogLevel::info, QStringLiteral("Certificate loaded: ") + shortFingerprint(*certificate_));
    } catch (const std::exception& error) {
        log_(LogLevel::error, QStringLiteral("Failed to load certificate: ") + describe(error));
        // folder_ keeps its path in this case, so inMemory() and not folder() tells where the
        // certificate lives.
        loadInMemory();
    }
}

// Defined here because the header only declares CertificateManager, and unique_ptr needs the
// complete type to delete it.
HostIdentity::~HostIdentity() = default;

// Replaces a manager whose store failed. If this fails as well, certificate_ stays empty and
// HostController::startListening() refuses to start.
void HostIdentity::loadInMemory() {
    manager_ = managerOver(std::make_unique<DidadivuSecurity::InMemoryCertificateStore>());
    try {
        certificate_ = manager_->currentOrCreate();
        inMemory_ = true;
        log_(LogLevel::warning, QStringLiteral("Using in-memory certificate"));
    } catch (const std::exception& error) {
        log_(LogLevel::error, QStringLiteral("Failed to create certificate: ") + describe(error));
    }
}

std::optional<DidadivuSecurity::HostCertificate> HostIdentity::rotate() {
    if (!manager_) {
        log_(LogLevel::error, QStringLiteral("Certificate manager not available"));
        return std::nullopt;
    }
    try {
        // Assigned only after rotate() has returned, so an exception leaves the current
        // certificate in place.
        certificate_ = manager_->rotate();
    } catch (const std::exception& error) {
        log_(LogLevel::error, QStringLiteral("Failed to rotate certificate: ") + describe(error));
        return std::nullopt;
    }
    log_(LogLevel::success, QStringLiteral("Certificate rotated: ") + shortFingerprint(*certificate_));
    return certificate_;
}

}  // namespace DidadivuApp
