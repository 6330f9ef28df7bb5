/*
 * Keeps the host certificate in a single optional member for the life of the object: a save
 * overwrites it, a load returns a copy, and neither runs a consistency check.
 */
#pragma once

#include <optional>

#include "DidadivuSecurity/HostCertificateStore.h"

namespace DidadivuSecurity {

class InMemoryCertificateStore final : public HostCertificateStore {
public:
    explicit InMemoryCertificateStore(std::optional<HostCertificate> certificate = std::nullopt)
        : storedCertificate_(std::move(certificate)) {}

    std::optional<HostCertificate> loadCertificate() override { return storedCertificate_; }
    void saveCertificate(const HostCertificate& certificate) override { storedCertificate_ = certificate; }

private:
    std::optional<HostCertificate> storedCertificate_;
};

}  // namespace DidadivuSecurity
