/*
 * Certificates and P-256 keys are generated, then read back with GnuTLS and compared byte for byte
 * or field for field. ParsedCertificate holds the GnuTLS view of one DER certificate, and its
 * status has to be checked before its fields mean anything. The validity tests pass a fixed UTC
 * start time and pin the process's TZ variable first, because the end date is counted in local
 * days. The key tests take a 97-byte representation apart by offset: the 0x04 mark at 0, X at 1, Y
 * at 33 and the scalar at 65.
 */
#include <gtest/gtest.h>

#include <gnutls/abstract.h>
#include <gnutls/x509.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/P256PrivateKey.h"
#include "DidadivuSecurity/SelfSignedCertificateGenerator.h"

using namespace DidadivuSecurity;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A parsed certificate for inspection with GnuTLS.
class ParsedCertificate {
public:
    // The datum borrows the vector's bytes, and the const_cast is there because GnuTLS declares
    // the pointer non-const. A failed import leaves a handle that can still be released but holds
    // no certificate, so tests assert ok() before they read from it.
    explicit ParsedCertificate(const Bytes& der) {
        gnutls_x509_crt_init(&crt_);
        const gnutls_datum_t datum{const_cast<unsigned char*>(der.data()), static_cast<unsigned>(der.size())};
        status_ = gnutls_x509_crt_import(crt_, &datum, GNUTLS_X509_FMT_DER);
    }
    ~ParsedCertificate() { gnutls_x509_crt_deinit(crt_); }
    bool ok() const { return status_ == 0; }
    gnutls_x509_crt_t get() const { return crt_; }

    // On input size is the buffer's capacity, on success the length of the name, so the string is
    // built from exactly that many characters. A failure, including a name that does not fit,
    // becomes text that no expected name equals.
    std::string dn(bool issuer) const {
        char buffer[256];
        size_t size = sizeof buffer;
        const int rc =
            issuer ? gnutls_x509_crt_get_issuer_dn(crt_, buffer, &size) : gnutls_x509_crt_get_dn(crt_, buffer, &size);
        return rc == 0 ? std::string(buffer, size) : std::string("<error>");
    }

    // The SPKI point as 0x04 || X || Y with 32-byte coordinates.
    Bytes point() const {
        gnutls_pubkey_t key;
        gnutls_pubkey_init(&key);
        gnutls_pubkey_import_x509(key, crt_, 0);
        gnutls_ecc_curve_t curve;
        gnutls_datum_t x{}, y{};
        Bytes out;
        // NO_LZ keeps GnuTLS from putting a zero byte before a coordinate whose top bit is set.
        // With it a size could be 33, and the unsigned 32 - x.size below would wrap to a huge
        // count. A coordinate that comes out as 31 bytes gets one zero in front. A failed export
        // or another curve leaves the result empty, which equals no 65-byte point.
        if (gnutls_pubkey_export_ecc_raw2(key, &curve, &x, &y, GNUTLS_EXPORT_FLAG_NO_LZ) == 0 &&
            curve == GNUTLS_ECC_CURVE_SECP256R1) {
            out.push_back(0x04);
            out.insert(out.end(), 32 - x.size, 0);
            out.insert(out.end(), x.data, x.data + x.size);
            out.insert(out.end(), 32 - y.size, 0);
            out.insert(out.end(), y.data, y.data + y.size);
        }
        // Both datums start zeroed, so freeing them is harmless when the export filled in nothing.
        gnutls_free(x.data);
        gnutls_free(y.data);
        gnutls_pubkey_deinit(key);
        return out;
    }

private:
    gnutls_x509_crt_t crt_ = nullptr;
    int status_ = -1;
};

// Uses timegm, not mktime, so the result does not depend on the zone a ScopedTimeZone has set.
// January 2030 becomes tm_year 130 and tm_mon 0.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return std::chrono::system_clock::from_time_t(timegm(&t));
}

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The text is copied before setenv runs, since that call may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty optional means TZ was not set at all, which differs from TZ set to an empty string;
    // the destructor restores either state.
    std::optional<std::string> saved_;
};

}  // namespace

TEST(SelfSignedCertificateGeneratorTest, CertificateParsesSelfVerifiesAndCarriesTheKey) {
    const HostCertificate certificate = SelfSignedCertificateGenerator::generate("Didadivu Host", 3650);
    ASSERT_TRUE(certificate.privateKeyRepresentation.has_value());
    const Bytes& key = *certificate.privateKeyRepresentation;
    // 97 is 1 byte of prefix plus 32 each for X, Y and the scalar.
    ASSERT_EQ(key.size(), 97u);
    EXPECT_EQ(key[0], 0x04);

    ParsedCertificate parsed(certificate.certificateDER);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(gnutls_x509_crt_get_version(parsed.get()), 3);
    EXPECT_EQ(parsed.dn(false), "CN=Didadivu Host");
    // Two failed lookups would also compare equal here; the check of the subject's literal text
    // above rules that out.
    EXPECT_EQ(parsed.dn(true), parsed.dn(false));
    EXPECT_EQ(gnutls_x509_crt_get_signature_algorithm(parsed.get()), GNUTLS_SIGN_ECDSA_SHA256);
    char oid[128];
    size_t oidSize = sizeof oid;
    // Index 0 asks for the first extension, so this error means the certificate has none.
    EXPECT_EQ(gnutls_x509_crt_get_extension_info(parsed.get(), 0, oid, &oidSize, nullptr),
              GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE)
        << "no extensions";

    gnutls_x509_crt_t self = parsed.get();
    // Starts nonzero so that the zero expected below must have been written by the verification,
    // which gets the certificate as its own single CA.
    unsigned status = 0xFFFF;
    ASSERT_EQ(gnutls_x509_crt_verify(parsed.get(), &self, 1, 0, &status), 0);
    EXPECT_EQ(status, 0u) << "the signature verifies with its own key";

    // The first 65 bytes of the private representation are the public point, so this ties the
    // returned key to the certificate.
    EXPECT_EQ(parsed.point(), Bytes(key.begin(), key.begin() + 65));
    const auto activation = gnutls_x509_crt_get_activation_time(parsed.get());
    EXPECT_LE(std::llabs(activation - std::time(nullptr)), 5);
    // Outer length in the long two-byte form for a certificate of about 290 bytes.
    EXPECT_EQ(certificate.certificateDER[0], 0x30);
    EXPECT_EQ(certificate.certificateDER[1], 0x82);

    // The same name and lifetime again must still give a new key and a new certificate.
    const HostCertificate other = SelfSignedCertificateGenerator::generate("Didadivu Host", 3650);
    EXPECT_NE(other.certificateDER, certificate.certificateDER);
    EXPECT_NE(other.privateKeyRepresentation, certificate.privateKeyRepresentation);
}

TEST(SelfSignedCertificateGeneratorTest, ValidityKeepsLocalClockTimeAcrossDaylightSaving) {
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    // 12:00 UTC is 07:00 EST; 180 days later it is 07:00 EDT, one hour earlier in UTC.
    const auto certificate = SelfSignedCertificateGenerator::generate("x", 180, utc(2030, 1, 15, 12));
    ParsedCertificate parsed(certificate.certificateDER);
    ASSERT_TRUE(parsed.ok());
    const auto notBefore = gnutls_x509_crt_get_activation_time(parsed.get());
    const auto notAfter = gnutls_x509_crt_get_expiration_time(parsed.get());
    EXPECT_EQ(notBefore, std::chrono::system_clock::to_time_t(utc(2030, 1, 15, 12)));
    // The end is 14 July 2030, 11:00 UTC: 15,552,000 seconds for 180 full days, less one hour.
    EXPECT_EQ(notAfter - notBefore, 180 * 86400 - 3600);
}

TEST(SelfSignedCertificateGeneratorTest, DatesFrom2050AreGeneralizedTimeAndStillParse) {
    // Without daylight saving each local day has 86400 seconds, so the expected end keeps the hour
    // of the start.
    ScopedTimeZone zone("UTC0");
    const auto certificate = SelfSignedCertificateGenerator::generate("Didadivu Host", 3650, utc(2045, 6, 1, 8));
    ParsedCertificate parsed(certificate.certificateDER);
    ASSERT_TRUE(parsed.ok());
    // Ten calendar years from 1 June 2045 hold 3652 days because of 29 February in 2048 and 2052;
    // 3650 days therefore end two days earlier, on 30 May.
    EXPECT_EQ(gnutls_x509_crt_get_expiration_time(parsed.get()),
              std::chrono::system_clock::to_time_t(utc(2055, 5, 30, 8)));
    const std::string der(certificate.certificateDER.begin(), certificate.certificateDER.end());
    // Tag 0x18 is GeneralizedTime with 15 characters and a four-digit year. The literal is split
    // because a hex escape takes in every hex digit that follows it, so the date's digits would
    // join \x0F.
    EXPECT_NE(der.find("\x18\x0F"
                       "20550530080000Z"),
              std::string::npos);
    // The start lies before 2050 and stays a UTCTime, tag 0x17, with 13 characters and a two-digit
    // year.
    EXPECT_NE(der.find("\x17\x0D"
                       "450601080000Z"),
              std::string::npos);
}

TEST(P256PrivateKeyTest, RepresentationIsAlways97BytesAndRoundTrips) {
    // Scalar 1: the key whose public point is the curve's generator. Its
    // scalar is 31 zero bytes and a one.
    Bytes generatorKey = {0x04};
    const Bytes gx = {0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
                      0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
    const Bytes gy = {0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16,
                      0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
    generatorKey.insert(generatorKey.end(), gx.begin(), gx.end());
    generatorKey.insert(generatorKey.end(), gy.begin(), gy.end());
    generatorKey.insert(generatorKey.end(), 31, 0x00);
    generatorKey.push_back(0x01);
    EXPECT_EQ(P256PrivateKey::fromRepresentation(generatorKey).representation(), generatorKey);

    // Generated keys whose components start with zero bytes keep them.
    int withLeadingZero = 0;
    // About 3 keys in 256 have a zero as the first byte of X, Y or the scalar, so 3000 tries yield
    // some 35 on average and a run without one is practically impossible. The loop stops after
    // two.
    for (int i = 0; i < 3000 && withLeadingZero < 2; ++i) {
        const Bytes key = P256PrivateKey::generate().representation();
        ASSERT_EQ(key.size(), 97u);
        if (key[1] == 0 || key[33] == 0 || key[65] == 0) {
            ++withLeadingZero;
            EXPECT_EQ(P256PrivateKey::fromRepresentation(key).representation(), key);
        }
    }
    EXPECT_GT(withLeadingZero, 0);

    // One byte short, then the right length but without the 0x04 prefix and with a zero scalar.
    EXPECT_THROW(P256PrivateKey::fromRepresentation(Bytes(96, 0x04)), DidadivuSecurityError);
    EXPECT_THROW(P256PrivateKey::fromRepresentation(Bytes(97, 0x00)), DidadivuSecurityError);
}
