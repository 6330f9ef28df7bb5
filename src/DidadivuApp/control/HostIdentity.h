#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "DidadivuApp/control/diagnostics/LogEntry.h"
#include "DidadivuSecurity/HostCertificate.h"

namespace DidadivuSecurity {
class CertificateManager;
}

namespace DidadivuApp {

// The host certificate the app shows and starts the host with: the one in
// the certificate folder (made there when missing), else one kept in memory
// that the host cannot see; and its rotation. Each outcome is logged.
class HostIdentity {
public:
    using Log = std::function<void(Diagnostics::LogLevel, const QString&)>;

    // Loads the certificate of `folder` (empty: the host's rule,
    // DIDADIVU_CERT_DIR, else the application data folder).
    HostIdentity(const QString& folder, Log log);
    ~HostIdentity();
    HostIdentity(const HostIdentity&) = delete;
    HostIdentity& operator=(const HostIdentity&) = delete;

    const std::optional<DidadivuSecurity::HostCertificate>& certificate() const { return certificate_; }
    // Whether it is the in-memory fallback.
    bool inMemory() const { return inMemory_; }
    const QString& folder() const { return folder_; }
    // A new certificate in place of the current one; none when it could not
    // be made (the current one stays).
    std::optional<DidadivuSecurity::HostCertificate> rotate();

private:
    void loadInMemory();

    Log log_;
    QString folder_;
    std::unique_ptr<DidadivuSecurity::CertificateManager> manager_;
    std::optional<DidadivuSecurity::HostCertificate> certificate_;
    bool inMemory_ = false;
};

}  // namespace DidadivuApp
