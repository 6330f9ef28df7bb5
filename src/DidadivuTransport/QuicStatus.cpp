/*
 * Turns status numbers and library error codes into failure text. ensureQuicStatus() is the only
 * function here that throws; the ngtcp2 and GnuTLS variants just build text and leave the throwing
 * to their callers.
 */
#include "DidadivuTransport/QuicStatus.h"

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <cstring>

#include "DidadivuTransport/TransportError.h"

namespace DidadivuTransport {

std::string quicStatusHex(std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Testing after the body makes 0 come out as "0" instead of an empty string. The lowest digit
    // is found first, hence the insertion at the front: 110 gives "e", then "6e".
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

bool quicStatusFailed(std::int32_t status) { return status > 0; }

std::string quicFailureDetail(std::string_view label, std::int32_t status) {
    std::string detail(label);
    detail += " failed with QUIC_STATUS 0x";
    // A negative status is printed as its 32-bit two's complement, so -2 reads fffffffe.
    detail += quicStatusHex(static_cast<std::uint32_t>(status));
    if (status > 0) {
        char buffer[128];
        // The GNU variant returns a pointer to the text, not always into buffer.
        const char* text = strerror_r(status, buffer, sizeof buffer);
        if (text != nullptr && *text != '\0') {
            detail += " (";
            detail += text;
            detail += ")";
        }
    }
    return detail;
}

void ensureQuicStatus(std::int32_t status, std::string_view label) {
    if (quicStatusFailed(status)) throw TransportError::msquicUnavailable(quicFailureDetail(label, status));
}

std::string ngtcp2FailureDetail(std::string_view label, int liberr) {
    std::string detail(label);
    detail += " failed: ";
    detail += ngtcp2_strerror(liberr);
    return detail;
}

std::string gnutlsFailureDetail(std::string_view label, int error) {
    std::string detail(label);
    detail += " failed: ";
    detail += gnutls_strerror(error);
    return detail;
}

}  // namespace DidadivuTransport
