#pragma once

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace DidadivuSecurity::GnuTLS {

struct PrivateKeyDeleter {
    void operator()(gnutls_privkey_st* key) const { gnutls_privkey_deinit(key); }
};
struct PublicKeyDeleter {
    void operator()(gnutls_pubkey_st* key) const { gnutls_pubkey_deinit(key); }
};
struct CertificateDeleter {
    void operator()(gnutls_x509_crt_int* certificate) const { gnutls_x509_crt_deinit(certificate); }
};

using PrivateKey = std::unique_ptr<gnutls_privkey_st, PrivateKeyDeleter>;
using PublicKey = std::unique_ptr<gnutls_pubkey_st, PublicKeyDeleter>;
using Certificate = std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter>;

// A datum whose memory GnuTLS allocated; the secret ones are wiped on release.
class Datum {
public:
    Datum() = default;
    ~Datum() {
        if (datum_.data != nullptr) {
            gnutls_memset(datum_.data, 0, datum_.size);
            gnutls_free(datum_.data);
        }
    }
    Datum(const Datum&) = delete;
    Datum& operator=(const Datum&) = delete;

    gnutls_datum_t* out() { return &datum_; }
    std::span<const unsigned char> bytes() const { return {datum_.data, datum_.size}; }

private:
    gnutls_datum_t datum_{nullptr, 0};
};

// A borrowed view of bytes as the const datum GnuTLS reads.
inline gnutls_datum_t borrow(std::span<const std::uint8_t> bytes) {
    return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

inline std::string describe(int status) { return gnutls_strerror(status); }

}  // namespace DidadivuSecurity::GnuTLS
