/*
 * Packs a Retry token's serial number and issue time into one encrypted block inside a connection
 * ID, and unpacks it again. The constructor draws a random key that is not stored elsewhere, so an
 * ID can be opened only by the object that sealed it. seal() and open() share one cipher handle
 * and change its state, so their calls must not overlap.
 */
#include "DidadivuTransport/RetryConnectionIds.h"

#include <cstring>
#include <string>
#include <system_error>

#include "DidadivuTransport/TransportError.h"
#include "Support/RandomBytes.h"

namespace DidadivuTransport {

namespace {

constexpr std::size_t blockSize = 16;
// One AES block with a zero IV: the block cipher itself.
const std::uint8_t zeroIV[blockSize] = {};

}  // namespace

RetryConnectionIds::RetryConnectionIds() {
    std::uint8_t key[16];
    try {
        Support::fillRandomBytes(key);
    } catch (const std::system_error& error) {
        throw TransportError::msquicUnavailable(std::string("Retry ID key generation failed: ") + error.what());
    }
    gnutls_datum_t keyDatum{key, sizeof key};
    gnutls_datum_t iv{const_cast<std::uint8_t*>(zeroIV), blockSize};
    const int rv = gnutls_cipher_init(&cipher_, GNUTLS_CIPHER_AES_128_CBC, &keyDatum, &iv);
    // Wiped before the result is checked, so the key does not stay on the stack when the start
    // fails either.
    gnutls_memset(key, 0, sizeof key);
    if (rv < 0) throw TransportError::msquicUnavailable(std::string("Retry ID cipher failed: ") + gnutls_strerror(rv));
}

RetryConnectionIds::~RetryConnectionIds() { gnutls_cipher_deinit(cipher_); }

ngtcp2_cid RetryConnectionIds::seal(const HandshakeAdmission::RetryToken& token) {
    std::uint8_t block[blockSize];
    // Only this endpoint reads the block back: host byte order will do.
    const std::uint64_t fields[2] = {token.serial, static_cast<std::uint64_t>(token.issuedAt.count())};
    std::memcpy(block, fields, blockSize);
    ngtcp2_cid id{};
    id.datalen = length;
    // CBC carries state from call to call. Without this reset, a second ID would depend on the
    // first and open() could not recover its fields.
    gnutls_cipher_set_iv(cipher_, const_cast<std::uint8_t*>(zeroIV), blockSize);
    gnutls_cipher_encrypt2(cipher_, block, blockSize, id.data, blockSize);
    // Bytes 16 and 17 are random filler that open() ignores: 16 sealed bytes plus 2 make the
    // length of 18.
    gnutls_rnd(GNUTLS_RND_NONCE, id.data + blockSize, length - blockSize);
    return id;
}

std::optional<HandshakeAdmission::RetryToken> RetryConnectionIds::open(const ngtcp2_cid& id) {
    if (id.datalen != length) return std::nullopt;
    std::uint8_t block[blockSize];
    gnutls_cipher_set_iv(cipher_, const_cast<std::uint8_t*>(zeroIV), blockSize);
    // Decryption cannot tell a foreign ID from a sealed one: any 18-byte ID yields some serial and
    // time.
    if (gnutls_cipher_decrypt2(cipher_, id.data, blockSize, block, blockSize) < 0) return std::nullopt;
    std::uint64_t fields[2];
    std::memcpy(fields, block, blockSize);
    return HandshakeAdmission::RetryToken{
        fields[0], HandshakeAdmission::Time(static_cast<HandshakeAdmission::Time::rep>(fields[1]))};
}

}  // namespace DidadivuTransport
