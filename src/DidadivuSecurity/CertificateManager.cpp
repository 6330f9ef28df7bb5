/*
 * Serves the host certificate from the store and generates one only when none is stored or
 * rotate() asks for it.
 */
#include "DidadivuSecurity/CertificateManager.h"

#include "DidadivuSecurity/SelfSignedCertificateGenerator.h"

namespace DidadivuSecurity {

HostCertificate CertificateManager::currentOrCreate() {
    if (auto stored = store_->loadCertificate()) return std::move(*stored);
    return createAndSave();
}

HostCertificate CertificateManager::rotate() { return createAndSave(); }

HostCertificate CertificateManager::createAndSave() {
    HostCertificate certificate = SelfSignedCertificateGenerator::generate(commonName_, validityDays_);
    // Saved before it is returned, so a failed save never hands out an unstored certificate.
    store_->saveCertificate(certificate);
    return certificate;
}

}  // namespace DidadivuSecurity
