/*
 * Creates, imports, exports and uses P-256 keys through GnuTLS. generate and fromRepresentation
 * are the two ways in, and both wrap a fully initialized handle. representation writes the fixed
 * layout that fromRepresentation reads, and publicKey is cut from that same layout. GnuTLS
 * failures leave as errors naming the step and the library's text.
 */
#include "DidadivuSecurity/P256PrivateKey.h"

#include <gnutls/crypto.h>

#include <algorithm>
#include <string>

#include "DidadivuSecurity/DidadivuSecurityError.h"

namespace DidadivuSecurity {

namespace {

// Size of X, Y and K alike, which gives 1 + 3 * 32 = 97 bytes for the whole representation.
constexpr std::size_t coordinateSize = 32;

[[noreturn]] void fail(const std::string& step, int status) {
    throw DidadivuSecurityError::certificateGenerationFailed(step + ": " + GnuTLS::describe(status));
}

GnuTLS::PrivateKey newKey() {
    gnutls_privkey_t raw = nullptr;
    if (const int rc = gnutls_privkey_init(&raw); rc < 0) fail("key creation", rc);
    return GnuTLS::PrivateKey(raw);
}

// Appends `value` left-padded with zero bytes to exactly 32 bytes.
void appendPadded(std::vector<std::uint8_t>& out, std::span<const unsigned char> value) {
    while (value.size() > coordinateSize && value.front() == 0) value = value.subspan(1);
    // Leading zeros are already gone, so a value that is still too long does not fit its slot and
    // is refused instead of being cut.
    if (value.size() > coordinateSize) {
        throw DidadivuSecurityError::certificateGenerationFailed("key component longer than 32 bytes");
    }
    // A component exported with 30 bytes gets two zero bytes in front, which keeps the later
    // fields at their fixed offsets.
    out.insert(out.end(), coordinateSize - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

P256PrivateKey P256PrivateKey::generate() {
    auto key = newKey();
    // The macro packs the curve itself into the bits argument, so GnuTLS uses exactly this curve
    // instead of choosing one by key size.
    const unsigned bits = GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1);
    if (const int rc = gnutls_privkey_generate(key.get(), GNUTLS_PK_ECDSA, bits, 0); rc < 0) {
        fail("key creation", rc);
    }
    return P256PrivateKey(std::move(key));
}

P256PrivateKey P256PrivateKey::fromRepresentation(std::span<const std::uint8_t> representation) {
    // The size is tested first, so the first byte is not read from an empty span.
    if (representation.size() != representationSize || representation[0] != 0x04) {
        throw DidadivuSecurityError::certificateGenerationFailed("not a 97-byte P-256 key representation");
    }
    auto key = newKey();
    // X, Y and K start at offsets 1, 33 and 65. The datums are views into the caller's bytes, not
    // copies.
    const gnutls_datum_t x = GnuTLS::borrow(representation.subspan(1, coordinateSize));
    const gnutls_datum_t y = GnuTLS::borrow(representation.subspan(1 + coordinateSize, coordinateSize));
    const gnutls_datum_t k = GnuTLS::borrow(representation.subspan(1 + 2 * coordinateSize, coordinateSize));
    if (const int rc = gnutls_privkey_import_ecc_raw(key.get(), GNUTLS_ECC_CURVE_SECP256R1, &x, &y, &k); rc < 0) {
        fail("key import", rc);
    }
    return P256PrivateKey(std::move(key));
}

std::vector<std::uint8_t> P256PrivateKey::representation() const {
    gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
    GnuTLS::Datum x, y, k;
    if (const int rc =
            gnutls_privkey_export_ecc_raw2(key_.get(), &curve, x.out(), y.out(), k.out(), GNUTLS_EXPORT_FLAG_NO_LZ);
        rc < 0) {
        fail("key export", rc);
    }
    if (curve != GNUTLS_ECC_CURVE_SECP256R1) {
        throw DidadivuSecurityError::certificateGenerationFailed("key is not on the P-256 curve");
    }
    // The full size is reserved before the scalar is appended, so the vector does not regrow and
    // copy it.
    std::vector<std::uint8_t> out{0x04};
    out.reserve(representationSize);
    appendPadded(out, x.bytes());
    appendPadded(out, y.bytes());
    appendPadded(out, k.bytes());
    return out;
}

std::vector<std::uint8_t> P256PrivateKey::publicKey() const {
    auto whole = representation();
    // Keeping the first 65 bytes drops the 32 bytes of K from the end.
    whole.resize(publicKeySize);
    return whole;
}

std::vector<std::uint8_t> P256PrivateKey::sign(std::span<const std::uint8_t> message) const {
    const gnutls_datum_t data = GnuTLS::borrow(message);
    GnuTLS::Datum signature;
    if (const int rc = gnutls_privkey_sign_data(key_.get(), GNUTLS_DIG_SHA256, 0, &data, signature.out()); rc < 0) {
        fail("signing", rc);
    }
    // The bytes are copied out before signature wipes and frees the GnuTLS buffer. The DER length
    // varies, up to 72 bytes for P-256.
    return {signature.bytes().begin(), signature.bytes().end()};
}

}  // namespace DidadivuSecurity
