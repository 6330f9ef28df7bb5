#pragma once

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <optional>

#include "DidadivuTransport/HandshakeAdmission.h"

namespace DidadivuTransport {

// The connection ID a Retry hands a client, which its next Initial carries
// back: it holds the Retry token's serial number and issue time, sealed with
// a key of the endpoint's own so the wire shows neither how many Retries the
// host sent nor its clock. It needs no authentication of its own: the Retry
// token is bound to it, and only an Initial whose token verifies is opened.
class RetryConnectionIds {
public:
    static constexpr std::size_t length = 18;

    RetryConnectionIds();
    ~RetryConnectionIds();
    RetryConnectionIds(const RetryConnectionIds&) = delete;
    RetryConnectionIds& operator=(const RetryConnectionIds&) = delete;

    ngtcp2_cid seal(const HandshakeAdmission::RetryToken& token);
    // The token an ID sealed; none for an ID of another length.
    std::optional<HandshakeAdmission::RetryToken> open(const ngtcp2_cid& id);

private:
    gnutls_cipher_hd_t cipher_ = nullptr;
};

}  // namespace DidadivuTransport
