#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "DidadivuSecurity/HostCertificateStore.h"

namespace DidadivuSecurity {

// Returns the stored host certificate, or makes, stores and returns a new one.
// Not thread-safe: one caller at a time.
class CertificateManager {
public:
    static constexpr std::string_view defaultCommonName = "Didadivu Host";
    static constexpr std::int64_t defaultValidityDays = 3650;

    CertificateManager(std::unique_ptr<HostCertificateStore> store, std::string commonName, std::int64_t validityDays)
        : store_(std::move(store)), commonName_(std::move(commonName)), validityDays_(validityDays) {}

    // Load errors are thrown as they are; nothing new is made then.
    HostCertificate currentOrCreate();
    // Always a new certificate, stored in place of the old one. On a failure
    // the stored certificate is unchanged.
    HostCertificate rotate();

    HostCertificateStore& store() { return *store_; }
    const std::string& commonName() const { return commonName_; }
    std::int64_t validityDays() const { return validityDays_; }

private:
    HostCertificate createAndSave();

    std::unique_ptr<HostCertificateStore> store_;
    std::string commonName_;
    std::int64_t validityDays_;
};

}  // namespace DidadivuSecurity
