/*
 * Gives GnuTLS handles a single owner by pairing each with a deleter in a unique_ptr. The handle
 * types are themselves pointers, so the aliases strip that pointer to name the type unique_ptr
 * points to. A null handle is skipped, as unique_ptr calls its deleter only for a non-null
 * pointer.
 */
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <memory>
#include <type_traits>

namespace DidadivuTransport {

// Owners of GnuTLS handles; each frees its handle with the matching call.
struct GnuTlsSessionDeleter {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
// A session given these credentials keeps only a pointer to them, so they must outlive it: an
// owner of both declares the credentials first, as members are destroyed in reverse order.
struct GnuTlsCredentialsDeleter {
    void operator()(gnutls_certificate_credentials_t credentials) const {
        gnutls_certificate_free_credentials(credentials);
    }
};
struct GnuTlsPriorityDeleter {
    void operator()(gnutls_priority_t priority) const { gnutls_priority_deinit(priority); }
};
struct GnuTlsCertificateDeleter {
    void operator()(gnutls_x509_crt_t certificate) const { gnutls_x509_crt_deinit(certificate); }
};
struct GnuTlsPrivateKeyDeleter {
    void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};

using GnuTlsSession = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, GnuTlsSessionDeleter>;
using GnuTlsCredentials =
    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, GnuTlsCredentialsDeleter>;
using GnuTlsPriority = std::unique_ptr<std::remove_pointer_t<gnutls_priority_t>, GnuTlsPriorityDeleter>;
using GnuTlsCertificate = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, GnuTlsCertificateDeleter>;
using GnuTlsPrivateKey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, GnuTlsPrivateKeyDeleter>;

}  // namespace DidadivuTransport
