#pragma once

#include <filesystem>
#include <string_view>

#include "DidadivuSecurity/HostCertificateStore.h"

namespace DidadivuSecurity {

// The host certificate as two files in one folder: "host_cert.der" (the DER)
// and "host_key.bin" (the 97-byte key, mode 0600). The folder is not touched
// until the first load or save. Every failure is certificateStorageFailed.
class FileCertificateStore final : public HostCertificateStore {
public:
    static constexpr std::string_view certificateFileName = "host_cert.der";
    static constexpr std::string_view keyFileName = "host_key.bin";

    explicit FileCertificateStore(std::filesystem::path directoryURL) : directoryURL_(std::move(directoryURL)) {}

    const std::filesystem::path& directoryURL() const { return directoryURL_; }

    // Nothing when "host_cert.der" is missing (also when a key file exists).
    // A certificate that does not parse, or a key that is not the
    // certificate's key, is a storage error rather than a usable identity.
    std::optional<HostCertificate> loadCertificate() override;
    // Creates the folder chain, writes both files to temporary files first
    // (the key one created 0600 before any byte), syncs them, then renames the
    // key and then the certificate into place.
    void saveCertificate(const HostCertificate& certificate) override;

private:
    std::optional<HostCertificate> readPair() const;

    std::filesystem::path directoryURL_;
};

}  // namespace DidadivuSecurity
