#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "DidadivuSecurity/GnuTLSHandles.h"

namespace DidadivuSecurity {

// A P-256 private key held by GnuTLS in memory. Its external representation is
// 97 bytes: 0x04, X, Y and the private scalar K, each 32 bytes big-endian
// (leading zero bytes kept). Failures throw certificateGenerationFailed.
class P256PrivateKey {
public:
    static constexpr std::size_t representationSize = 97;
    static constexpr std::size_t publicKeySize = 65;

    static P256PrivateKey generate();
    // Throws certificateGenerationFailed when the bytes are not a P-256 key.
    static P256PrivateKey fromRepresentation(std::span<const std::uint8_t> representation);

    std::vector<std::uint8_t> representation() const;
    // The uncompressed point 0x04 || X || Y.
    std::vector<std::uint8_t> publicKey() const;
    // ECDSA over the SHA-256 digest of `message`, in the DER form SEQUENCE { r, s }.
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;

    gnutls_privkey_t handle() const { return key_.get(); }

private:
    explicit P256PrivateKey(GnuTLS::PrivateKey key) : key_(std::move(key)) {}
    GnuTLS::PrivateKey key_;
};

}  // namespace DidadivuSecurity
