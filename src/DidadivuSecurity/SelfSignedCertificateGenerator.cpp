/*
 * Builds a host identity in memory: a new P-256 key and a DER certificate signed with that same
 * key. The two-argument generate hands the current time to the other one, which takes the public
 * key from the key's representation, works out the validity dates, encodes the part to be signed,
 * signs it and wraps everything in one SEQUENCE. A failing random source or a date out of range
 * ends in certificateGenerationFailed.
 */
#include "DidadivuSecurity/SelfSignedCertificateGenerator.h"

#include <gnutls/crypto.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "DidadivuSecurity/CertificateASN1.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/GnuTLSHandles.h"
#include "DidadivuSecurity/P256PrivateKey.h"

namespace DidadivuSecurity::SelfSignedCertificateGenerator {

namespace {

// Zero is drawn again because an X.509 serial number has to be positive.
std::uint64_t randomSerial() {
    std::uint64_t serial = 0;
    while (serial == 0) {
        if (const int rc = gnutls_rnd(GNUTLS_RND_RANDOM, &serial, sizeof serial); rc < 0) {
            throw DidadivuSecurityError::certificateGenerationFailed("random source: " + GnuTLS::describe(rc));
        }
    }
    return serial;
}

// notBefore plus `days` calendar days at the same local clock time; a plain
// count of seconds only when the calendar cannot give the date.
std::time_t addCalendarDays(std::time_t start, std::int64_t days) {
    std::tm local{};
    // tm_mday is at most 31, so the margin of 31 keeps the addition below from overflowing an int.
    if (localtime_r(&start, &local) != nullptr && days >= std::numeric_limits<int>::min() + 31 &&
        days <= std::numeric_limits<int>::max() - 31) {
        local.tm_mday += static_cast<int>(days);
        // With -1, mktime works out daylight saving for the target date; the start's own flag
        // would move the clock time by an hour across a change.
        local.tm_isdst = -1;
        errno = 0;
        const std::time_t result = std::mktime(&local);
        // -1 is also the valid time one second before the epoch, so errno, cleared just before,
        // tells it from a failure.
        if (result != static_cast<std::time_t>(-1) || errno == 0) return result;
    }
    constexpr std::int64_t secondsPerDay = 86400;
    const std::int64_t limit = std::numeric_limits<std::time_t>::max() / secondsPerDay;
    // Tested before multiplying, so that the product of days and 86400 stays in range.
    if (days > limit || days < -limit) throw std::out_of_range("validity out of range");
    return start + static_cast<std::time_t>(days * secondsPerDay);
}

}  // namespace

HostCertificate generate(std::string_view commonName, std::int64_t validityDays) {
    return generate(commonName, validityDays, std::chrono::system_clock::now());
}

HostCertificate generate(std::string_view commonName, std::int64_t validityDays,
                         std::chrono::system_clock::time_point notBeforeMoment) {
    const P256PrivateKey key = P256PrivateKey::generate();
    std::vector<std::uint8_t> representation = key.representation();
    if (representation.size() != P256PrivateKey::representationSize) {
        throw DidadivuSecurityError::certificateGenerationFailed("public key unavailable");
    }
    // The span borrows from representation, which therefore is moved into the result only at the
    // end, after tbs is built.
    const std::span<const std::uint8_t> publicKey(representation.data(), P256PrivateKey::publicKeySize);

    // Rounds down to whole seconds, also before the epoch: 10.9 s becomes 10 and -0.5 s becomes
    // -1.
    const std::time_t notBefore =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(notBeforeMoment));
    CertificateASN1::Bytes tbs;
    try {
        const std::time_t notAfter = addCalendarDays(notBefore, validityDays);
        tbs = CertificateASN1::tbsCertificate(commonName, randomSerial(), notBefore, notAfter, publicKey);
    } catch (const std::out_of_range& error) {
        throw DidadivuSecurityError::certificateGenerationFailed(std::string("validity dates: ") + error.what());
    }

    const std::vector<std::uint8_t> signature = key.sign(tbs);
    // The signed bytes go in unchanged, then the algorithm, then the signature: X.509 fixes this
    // order, and the signature holds only for exactly these bytes.
    CertificateASN1::Bytes body = tbs;
    const auto algorithm =
        CertificateASN1::tagged(0x30, CertificateASN1::objectIdentifier(CertificateASN1::ecdsaWithSHA256));
    body.insert(body.end(), algorithm.begin(), algorithm.end());
    const auto signatureBits = CertificateASN1::bitString(signature);
    body.insert(body.end(), signatureBits.begin(), signatureBits.end());

    HostCertificate certificate;
    certificate.certificateDER = CertificateASN1::tagged(0x30, body);
    certificate.privateKeyRepresentation = std::move(representation);
    return certificate;
}

}  // namespace DidadivuSecurity::SelfSignedCertificateGenerator
