/*
 * Loads the host certificate and private key into GnuTLS once, then creates TLS server sessions
 * for QUIC connections from them. The constructor imports the certificate before the key, because
 * one key form needs the certificate's public point, and then fills the credentials and the
 * priority. newSession() attaches both to each session, and GnuTLS keeps only a pointer to the
 * credentials, so the context must outlive its sessions. Failures on the way are thrown as
 * TransportError::msquicUnavailable.
 */
#include "DidadivuTransport/QuicTlsServerContext.h"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <cstring>
#include <string_view>

#include "DidadivuTransport/DidadivuTransportModule.h"
#include "DidadivuTransport/QuicStatus.h"
#include "DidadivuTransport/TransportError.h"

namespace DidadivuTransport {

namespace GnuTLS = DidadivuSecurity::GnuTLS;

namespace {

// Removes all versions and ciphers from NORMAL and adds back TLS 1.3 with three AEAD ciphers. The
// compatibility mode is switched off because QUIC does not use the TLS middlebox workaround.
constexpr const char* tlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "%DISABLE_TLS13_COMPAT_MODE";

[[noreturn]] void fail(std::string_view label, int error) {
    throw TransportError::msquicUnavailable(gnutlsFailureDetail(label, error));
}

// Wraps the bytes without copying them, so they must outlive the GnuTLS call. The cast is needed
// only because gnutls_datum_t has no const form; use it for input alone.
gnutls_datum_t datum(const std::uint8_t* data, std::size_t size) {
    return gnutls_datum_t{const_cast<unsigned char*>(data), static_cast<unsigned int>(size)};
}

// Owns a buffer that GnuTLS allocates for an output datum. The destructor also runs when fail()
// throws, and freeing a datum that was never filled does nothing.
struct FreedDatum {
    gnutls_datum_t value{nullptr, 0};
    ~FreedDatum() { gnutls_free(value.data); }
};

// The handle is owned as soon as it exists, so each later throw releases it. The certificate is
// read only for the bare scalar form.
GnuTLS::X509PrivateKey importPrivateKey(const Support::Bytes& key, gnutls_x509_crt_t certificate) {
    gnutls_x509_privkey_t raw = nullptr;
    if (int rv = gnutls_x509_privkey_init(&raw); rv < 0) fail("gnutls_x509_privkey_init", rv);
    GnuTLS::X509PrivateKey owned(raw);

    if (!key.empty() && key.front() == 0x30) {
        gnutls_datum_t d = datum(key.data(), key.size());
        if (int rv = gnutls_x509_privkey_import2(raw, &d, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN); rv < 0)
            fail("host private key import", rv);
        return owned;
    }
    if (key.size() == 97 && key.front() == 0x04) {
        // After the 0x04 byte come three 32-byte fields: X at offset 1, Y at 33 and the scalar at
        // 65, which ends at 97.
        gnutls_datum_t x = datum(key.data() + 1, 32), y = datum(key.data() + 33, 32), k = datum(key.data() + 65, 32);
        if (int rv = gnutls_x509_privkey_import_ecc_raw(raw, GNUTLS_ECC_CURVE_SECP256R1, &x, &y, &k); rv < 0)
            fail("host private key import", rv);
        return owned;
    }
    if (key.size() == 32) {
        // The bare scalar: the public point is the certificate's.
        gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
        FreedDatum x, y;
        if (int rv = gnutls_x509_crt_get_pk_ecc_raw(certificate, &curve, &x.value, &y.value); rv < 0)
            fail("host certificate public key", rv);
        gnutls_datum_t k = datum(key.data(), key.size());
        // The curve is the one read from the certificate, so it matches the point passed with it.
        if (int rv = gnutls_x509_privkey_import_ecc_raw(raw, curve, &x.value, &y.value, &k); rv < 0)
            fail("host private key import", rv);
        return owned;
    }
    // An absent key arrives here as an empty one and gets its own message, apart from the one for
    // an unknown length.
    if (key.empty()) throw TransportError::msquicUnavailable("host certificate private key is unavailable");
    throw TransportError::msquicUnavailable("unsupported P-256 private key representation length " +
                                            std::to_string(key.size()) + "; regenerate the host certificate");
}

// Refuses every ClientHello whose ALPN did not select our protocol, also one
// that offered no ALPN at all.
int checkSelectedProtocol(gnutls_session_t session, unsigned int, unsigned int, unsigned int, const gnutls_datum_t*) {
    gnutls_datum_t selected{nullptr, 0};
    // A non-zero result means that no protocol was negotiated.
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    // The name belongs to the session and has no terminating zero, so the view takes its length
    // from the datum.
    std::string_view protocol(reinterpret_cast<const char*>(selected.data), selected.size);
    if (protocol != DidadivuTransportModule::alpn) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    return 0;
}

}  // namespace

QuicServerIdentity identityFromHostCertificate(const DidadivuSecurity::HostCertificate& certificate) {
    // An absent key is not an error yet: it becomes an empty one, which the context's constructor
    // rejects.
    return QuicServerIdentity{certificate.certificateDER,
                              certificate.privateKeyRepresentation.value_or(Support::Bytes{})};
}

QuicTlsServerContext::QuicTlsServerContext(const QuicServerIdentity& identity) {
    if (identity.certificateDER.empty()) throw TransportError::msquicUnavailable("host certificate DER is empty");

    gnutls_x509_crt_t rawCertificate = nullptr;
    if (int rv = gnutls_x509_crt_init(&rawCertificate); rv < 0) fail("gnutls_x509_crt_init", rv);
    GnuTLS::Certificate certificate(rawCertificate);
    gnutls_datum_t der = datum(identity.certificateDER.data(), identity.certificateDER.size());
    if (int rv = gnutls_x509_crt_import(rawCertificate, &der, GNUTLS_X509_FMT_DER); rv < 0)
        fail("host certificate import", rv);

    GnuTLS::X509PrivateKey key = importPrivateKey(identity.privateKey, rawCertificate);

    gnutls_certificate_credentials_t rawCredentials = nullptr;
    if (int rv = gnutls_certificate_allocate_credentials(&rawCredentials); rv < 0)
        fail("gnutls_certificate_allocate_credentials", rv);
    credentials_.reset(rawCredentials);
    // GnuTLS takes its own copies here, so the local certificate and key handles may be released
    // when the constructor ends. A key that does not belong to the certificate fails at this call.
    if (int rv = gnutls_certificate_set_x509_key(rawCredentials, &rawCertificate, 1, key.get()); rv < 0)
        fail("host certificate and key", rv);

    gnutls_priority_t rawPriority = nullptr;
    if (int rv = gnutls_priority_init(&rawPriority, tlsPriority, nullptr); rv < 0) fail("gnutls_priority_init", rv);
    priority_.reset(rawPriority);
}

GnuTLS::Session QuicTlsServerContext::newSession(ngtcp2_crypto_conn_ref* connectionRef) const {
    gnutls_session_t raw = nullptr;
    // QUIC has no EndOfEarlyData message, so the session must neither send nor expect one.
    if (int rv = gnutls_init(&raw, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA); rv < 0) fail("gnutls_init", rv);
    GnuTLS::Session session(raw);
    if (ngtcp2_crypto_gnutls_configure_server_session(raw) != 0)
        throw TransportError::msquicUnavailable("ngtcp2_crypto_gnutls_configure_server_session failed");
    // The ngtcp2 callbacks read the session pointer back as an ngtcp2_crypto_conn_ref; storing
    // another type here would break them.
    gnutls_session_set_ptr(raw, connectionRef);
    if (int rv = gnutls_priority_set(raw, priority_.get()); rv < 0) fail("gnutls_priority_set", rv);
    if (int rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials_.get()); rv < 0)
        fail("gnutls_credentials_set", rv);
    gnutls_certificate_server_set_request(raw, GNUTLS_CERT_REQUEST);

    const std::string_view alpn = DidadivuTransportModule::alpn;
    gnutls_datum_t protocol = datum(reinterpret_cast<const std::uint8_t*>(alpn.data()), alpn.size());
    // GnuTLS copies the name into the session, so the local datum need not live on.
    if (int rv = gnutls_alpn_set_protocols(raw, &protocol, 1, GNUTLS_ALPN_MANDATORY); rv < 0)
        fail("gnutls_alpn_set_protocols", rv);
    // The hook must run after the ClientHello has been processed; before that, no protocol has
    // been selected and each client would be refused.
    gnutls_handshake_set_hook_function(raw, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, checkSelectedProtocol);
    return session;
}

}  // namespace DidadivuTransport
