/*
 * Computes a certificate's fingerprint and decides whether a stored certificate and key form a
 * usable identity. The check runs in stages, each relying on the one before: parse the DER,
 * extract a P-256 public key, import the private key, then sign a probe and verify it with the
 * public key. Each failure is reported as a storage error, whatever the lower layer threw.
 */
#include "DidadivuSecurity/HostCertificate.h"

#include <algorithm>
#include <array>

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FingerprintFormatter.h"
#include "DidadivuSecurity/GnuTLSHandles.h"
#include "DidadivuSecurity/P256PrivateKey.h"

namespace DidadivuSecurity {

std::string HostCertificate::sha256Fingerprint() const {
    return FingerprintFormatter::sha256Fingerprint(certificateDER);
}

void checkCertificateConsistency(const HostCertificate& certificate) {
    auto storageError = [](const std::string& text) { return DidadivuSecurityError::certificateStorageFailed(text); };

    gnutls_x509_crt_t rawCertificate = nullptr;
    if (gnutls_x509_crt_init(&rawCertificate) < 0) throw storageError("certificate parser unavailable");
    GnuTLS::Certificate parsed(rawCertificate);
    const gnutls_datum_t der = GnuTLS::borrow(certificate.certificateDER);
    // Empty input is refused first, so the import is never given a datum without bytes.
    if (certificate.certificateDER.empty() || gnutls_x509_crt_import(parsed.get(), &der, GNUTLS_X509_FMT_DER) < 0) {
        throw storageError("host_cert.der does not hold a valid X.509 certificate");
    }

    gnutls_pubkey_t rawPublicKey = nullptr;
    if (gnutls_pubkey_init(&rawPublicKey) < 0) throw storageError("public key parser unavailable");
    GnuTLS::PublicKey publicKey(rawPublicKey);
    gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
    GnuTLS::Datum x, y;
    // The order matters: the export needs the imported key, and curve is meaningful only after the
    // export succeeded. The coordinates are not used further; x and y just release them.
    if (gnutls_pubkey_import_x509(publicKey.get(), parsed.get(), 0) < 0 ||
        gnutls_pubkey_export_ecc_raw2(publicKey.get(), &curve, x.out(), y.out(), GNUTLS_EXPORT_FLAG_NO_LZ) < 0 ||
        curve != GNUTLS_ECC_CURVE_SECP256R1) {
        throw storageError("host_cert.der does not carry a P-256 public key");
    }

    // A certificate without a key is a valid state, so the check ends here.
    if (!certificate.privateKeyRepresentation) return;
    // P256PrivateKey has no default constructor, so the optional lets the key be created inside
    // the try block and used after it.
    std::optional<P256PrivateKey> key;
    try {
        key.emplace(P256PrivateKey::fromRepresentation(*certificate.privateKeyRepresentation));
    } catch (const DidadivuSecurityError&) {
        throw storageError("host_key.bin does not hold a 97-byte P-256 private key");
    }
    // A signature made with the stored key must verify with the certificate's
    // key; this also catches a scalar that does not belong to the stored point.
    static constexpr std::array<std::uint8_t, 16> probe{'d', 'i', 'd', 'a', 'd', 'i', 'v', 'u',
                                                        '-', 'k', 'e', 'y', 'c', 'h', 'e', 'c'};
    std::vector<std::uint8_t> signature;
    try {
        signature = key->sign(probe);
    } catch (const DidadivuSecurityError&) {
        throw storageError("host_key.bin cannot sign");
    }
    const gnutls_datum_t data = GnuTLS::borrow(probe);
    const gnutls_datum_t sig = GnuTLS::borrow(signature);
    // A negative status means the signature did not verify. The algorithm has to match
    // P256PrivateKey::sign, which hashes with SHA-256.
    if (gnutls_pubkey_verify_data2(publicKey.get(), GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &sig) < 0) {
        throw storageError("host_key.bin does not belong to the certificate in host_cert.der");
    }
}

}  // namespace DidadivuSecurity
