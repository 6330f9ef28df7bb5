/*
 * Makes a self-signed certificate for the loopback client and turns its raw elliptic curve key
 * into PKCS#8 DER through GnuTLS.
 */
#pragma once

#include <gnutls/x509.h>

#include <stdexcept>

#include "DidadivuSecurity/SelfSignedCertificateGenerator.h"
#include "DidadivuTransportTestSupport/QuicLoopbackClient.h"

namespace E2E {

// A self-signed client identity with its key as PKCS#8 DER.
inline DidadivuTransport::QuicLoopbackClient::Certificate clientCertificate() {
    auto generated = DidadivuSecurity::SelfSignedCertificateGenerator::generate("Didadivu Test Client", 30);
    const auto& representation = *generated.privateKeyRepresentation;
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_privkey_init(&key);
    // The raw key is one leading byte followed by three 32-byte numbers: x at 1, y at 33 and the
    // private number at 65, 97 bytes in all.
    gnutls_datum_t x{const_cast<unsigned char*>(representation.data() + 1), 32};
    gnutls_datum_t y{const_cast<unsigned char*>(representation.data() + 33), 32};
    gnutls_datum_t k{const_cast<unsigned char*>(representation.data() + 65), 32};
    gnutls_datum_t der{nullptr, 0};
    const bool ok = gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_SECP256R1, &x, &y, &k) >= 0 &&
                    gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &der) >= 0;
    // The key object is released before the check, so the throw below does not leak it.
    gnutls_x509_privkey_deinit(key);
    if (!ok) throw std::runtime_error("client key export failed");
    // Copied out first, because the buffer belongs to GnuTLS and is freed next.
    Support::Bytes keyDER(der.data, der.data + der.size);
    gnutls_free(der.data);
    return {generated.certificateDER, keyDER};
}

}  // namespace E2E
