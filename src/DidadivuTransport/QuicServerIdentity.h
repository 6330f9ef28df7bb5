#pragma once

#include "DidadivuSecurity/HostCertificate.h"
#include "Support/BigEndian.h"

namespace DidadivuTransport {

// The TLS identity the listener presents, held in memory only: the
// certificate in DER form and its P-256 private key in one of three forms:
// DER (SEC1 or PKCS#8, first byte 0x30), the 97-byte X9.63 form (0x04, X, Y,
// scalar) or the bare 32-byte scalar (the public point is then taken from the
// certificate).
struct QuicServerIdentity {
    Support::Bytes certificateDER;
    Support::Bytes privateKey;
};

// The host certificate as a listener identity (the key may be absent: the
// listener's start then fails with a clear detail).
QuicServerIdentity identityFromHostCertificate(const DidadivuSecurity::HostCertificate& certificate);

}  // namespace DidadivuTransport
