#pragma once

#include <ngtcp2/ngtcp2_crypto.h>

#include "DidadivuSecurity/GnuTLSHandles.h"
#include "DidadivuTransport/QuicServerIdentity.h"

namespace DidadivuTransport {

// The server side of TLS for every QUIC connection of one listener: TLS 1.3
// only, the ALPN "didadivu" required, the host certificate and key loaded
// from memory, and a client certificate requested but not required (a
// self-signed one is accepted; its fingerprint decides trust later).
class QuicTlsServerContext {
public:
    // Throws TransportError::msquicUnavailable when the identity does not load.
    explicit QuicTlsServerContext(const QuicServerIdentity& identity);

    // A server session configured for QUIC whose callbacks reach the
    // connection through connectionRef (which must outlive the session).
    DidadivuSecurity::GnuTLS::Session newSession(ngtcp2_crypto_conn_ref* connectionRef) const;

private:
    DidadivuSecurity::GnuTLS::Credentials credentials_;
    DidadivuSecurity::GnuTLS::Priority priority_;
};

}  // namespace DidadivuTransport
