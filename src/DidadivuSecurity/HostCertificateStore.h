#pragma once

#include <optional>

#include "DidadivuSecurity/HostCertificate.h"

namespace DidadivuSecurity {

// Where the host certificate is kept.
class HostCertificateStore {
public:
    virtual ~HostCertificateStore() = default;
    // The stored certificate, or nothing when none is stored.
    virtual std::optional<HostCertificate> loadCertificate() = 0;
    // Stores `certificate` in place of any stored one.
    virtual void saveCertificate(const HostCertificate& certificate) = 0;
};

}  // namespace DidadivuSecurity
