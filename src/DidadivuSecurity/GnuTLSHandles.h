/*
 * Ties GnuTLS objects and buffers to C++ scopes, so they are released on every exit, exceptions
 * included. The usual path is to call the library's init function on a raw pointer, check its
 * status and only then wrap the pointer in the matching alias. Datum receives buffers that GnuTLS
 * allocates, and borrow passes the caller's bytes in without copying.
 */
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace DidadivuSecurity::GnuTLS {

// unique_ptr skips the deleter for a null pointer, so a moved-from handle releases nothing.
struct PrivateKeyDeleter {
    void operator()(gnutls_privkey_st* key) const { gnutls_privkey_deinit(key); }
};
struct PublicKeyDeleter {
    void operator()(gnutls_pubkey_st* key) const { gnutls_pubkey_deinit(key); }
};
struct CertificateDeleter {
    void operator()(gnutls_x509_crt_int* certificate) const { gnutls_x509_crt_deinit(certificate); }
};

struct X509PrivateKeyDeleter {
    void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
// A session refers to its credentials instead of copying them, so the Credentials must outlive the
// Session.
struct SessionDeleter {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
struct CredentialsDeleter {
    void operator()(gnutls_certificate_credentials_t credentials) const {
        gnutls_certificate_free_credentials(credentials);
    }
};
struct PriorityDeleter {
    void operator()(gnutls_priority_t priority) const { gnutls_priority_deinit(priority); }
};

using PrivateKey = std::unique_ptr<gnutls_privkey_st, PrivateKeyDeleter>;
using PublicKey = std::unique_ptr<gnutls_pubkey_st, PublicKeyDeleter>;
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter>;
using X509PrivateKey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, X509PrivateKeyDeleter>;
// A TLS session, certificate credentials and a priority list.
using Session = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, SessionDeleter>;
using Credentials = std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, CredentialsDeleter>;
using Priority = std::unique_ptr<std::remove_pointer_t<gnutls_priority_t>, PriorityDeleter>;

// A datum whose memory GnuTLS allocated; the secret ones are wiped on release.
class Datum {
public:
    Datum() = default;
    ~Datum() {
        // data stays null until a GnuTLS call fills it. gnutls_memset is used because a plain
        // memset just before a free may be optimized away.
        if (datum_.data != nullptr) {
            gnutls_memset(datum_.data, 0, datum_.size);
            gnutls_free(datum_.data);
        }
    }
    Datum(const Datum&) = delete;
    Datum& operator=(const Datum&) = delete;

    // Meant for one filling call per Datum: a second would overwrite the pointer and the first
    // buffer would never be freed.
    gnutls_datum_t* out() { return &datum_; }
    // The view is valid only while this Datum lives.
    std::span<const unsigned char> bytes() const { return {datum_.data, datum_.size}; }

private:
    gnutls_datum_t datum_{nullptr, 0};
};

// A borrowed view of bytes as the const datum GnuTLS reads.
inline gnutls_datum_t borrow(std::span<const std::uint8_t> bytes) {
    // The bytes must outlive the returned datum. The const_cast is needed only because
    // gnutls_datum_t has a non-const pointer.
    return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

inline std::string describe(int status) { return gnutls_strerror(status); }

}  // namespace DidadivuSecurity::GnuTLS
