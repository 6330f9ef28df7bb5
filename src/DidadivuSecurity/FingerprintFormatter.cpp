/*
 * Turns certificate bytes into fingerprint text and brings fingerprint text from any source into
 * one comparable form. sha256Fingerprint hashes the bytes and lets format write the digest as
 * pairs. normalized goes the other way as far as digits: it decodes the text scalar by scalar,
 * drops separators and raises letters to upper case, so "ab:0f" becomes "AB0F". No state is kept
 * between calls.
 */
#include "DidadivuSecurity/FingerprintFormatter.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <array>
#include <optional>

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "Support/Utf8.h"

namespace DidadivuSecurity::FingerprintFormatter {

namespace {

// Decodes one well-formed UTF-8 scalar at `pos`; nullopt when ill-formed.
std::optional<char32_t> decodeScalar(std::string_view text, std::size_t& pos) {
    // The caller must ensure pos < text.size(). pos moves only when a scalar was decoded.
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes. It exposes overlong forms: C1 81 decodes to
    // 0x41, below 0x80, and is refused.
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (pos + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    pos += length;
    return value;
}

}  // namespace

std::string sha256Fingerprint(std::span<const std::uint8_t> certificateDER) {
    std::array<std::uint8_t, 32> digest{};
    const int rc = gnutls_hash_fast(GNUTLS_DIG_SHA256, certificateDER.data(), certificateDER.size(), digest.data());
    if (rc < 0) {
        // SHA-256 is built into GnuTLS; a failure here means the library is unusable.
        throw DidadivuSecurityError::certificateGenerationFailed(std::string("SHA-256 unavailable: ") +
                                                                 gnutls_strerror(rc));
    }
    return format(digest);
}

std::string format(std::span<const std::uint8_t> bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Without this return, the size below would wrap around for zero bytes. For 32 bytes it gives
    // 32 * 3 - 1 = 95.
    if (bytes.empty()) return out;
    out.reserve(bytes.size() * 3 - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ':';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

std::string normalized(std::string_view text) {
    std::string out;
    out.reserve(64);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto scalar = decodeScalar(text, pos);
        if (!scalar) throw DidadivuSecurityError::invalidFingerprint(std::string(text));
        const char32_t c = *scalar;
        if (c == '-' || c == ':' || Support::isUnicodeWhiteSpace(c)) continue;
        if (c >= '0' && c <= '9') {
            out += static_cast<char>(c);
        } else if (c >= 'a' && c <= 'f') {
            out += static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'F') {
            out += static_cast<char>(c);
        } else {
            throw DidadivuSecurityError::invalidFingerprint(std::string(text));
        }
    }
    // Only the total count matters, not where separators stand: "A:BC-D" gives "ABCD", while "ABC"
    // and "--" throw. The length of a SHA-256 digest is not required here.
    if (out.empty() || out.size() % 2 != 0) throw DidadivuSecurityError::invalidFingerprint(std::string(text));
    return out;
}

}  // namespace DidadivuSecurity::FingerprintFormatter
