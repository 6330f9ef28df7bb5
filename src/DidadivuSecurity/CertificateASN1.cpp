/*
 * Builds DER from the inside out: the content of an element is finished first, then tagged() puts
 * the tag and the length in front, because the length depends on the finished content. The small
 * encoders for numbers, identifiers, times and names return complete elements, which
 * tbsCertificate joins into the part of a certificate that gets signed. Bad identifiers and times
 * outside the range are reported by exceptions.
 */
#include "DidadivuSecurity/CertificateASN1.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace DidadivuSecurity::CertificateASN1 {

namespace {

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (const auto& part : parts) append(out, part);
    return out;
}

std::tm utcFields(std::time_t moment) {
    std::tm fields{};
    // gmtime_r fills the caller's struct rather than a shared static one, and returns null when
    // the year doesn't fit.
    if (gmtime_r(&moment, &fields) == nullptr) throw std::out_of_range("time outside the calendar");
    return fields;
}

Bytes timeElement(std::uint8_t tag, std::time_t moment, bool fourDigitYear) {
    const std::tm t = utcFields(moment);
    const long year = static_cast<long>(t.tm_year) + 1900;
    // Four digits at most, so the longest text is 15 characters and fits the buffer with its
    // terminator.
    if (year < 0 || year > 9999) throw std::out_of_range("year outside 0 to 9999");
    char text[20];
    // 5 April 2031, 06:07:08 UTC becomes "20310405060708Z" with four year digits and
    // "310405060708Z" with two. tm_mon counts from 0, hence the added 1.
    const int n = fourDigitYear ? std::snprintf(text, sizeof text, "%04ld%02d%02d%02d%02d%02dZ", year, t.tm_mon + 1,
                                                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)
                                : std::snprintf(text, sizeof text, "%02ld%02d%02d%02d%02d%02dZ", year % 100,
                                                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text);
    // n leaves out the terminating zero, which must not enter the element.
    return tagged(tag, std::span(begin, static_cast<std::size_t>(n)));
}

}  // namespace

// Sizes below 128 take one byte. Larger ones take a byte of 0x80 plus the number of size bytes,
// then the size in big-endian order: 300 is 0x012C and gives 82 01 2C.
Bytes length(std::size_t count) {
    if (count < 128) return {static_cast<std::uint8_t>(count)};
    Bytes digits;
    for (std::size_t v = count; v != 0; v >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(v & 0xFF));
    digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 + digits.size()));
    return digits;
}

Bytes tagged(std::uint8_t tag, std::span<const std::uint8_t> content) {
    Bytes out{tag};
    append(out, length(content.size()));
    append(out, content);
    return out;
}

Bytes integer(std::span<const std::uint8_t> magnitude) {
    // Drop leading zero bytes while the next byte keeps the value positive.
    std::size_t start = 0;
    while (magnitude.size() - start > 1 && magnitude[start] == 0x00 && magnitude[start + 1] < 0x80) ++start;
    const auto digits = magnitude.subspan(start);
    Bytes content;
    content.reserve(digits.size() + 1);
    // DER integers are signed, so a leading byte of 0x80 or more needs a zero in front to stay
    // positive: 80 becomes 02 02 00 80. An empty magnitude is written as zero.
    if (digits.empty() || digits[0] >= 0x80) content.insert(content.end(), std::uint8_t{0x00});
    content.insert(content.end(), digits.begin(), digits.end());
    return tagged(0x02, content);
}

Bytes objectIdentifier(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = dotted.find('.', pos);
        const std::string_view part =
            dotted.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        std::uint64_t arc = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), arc);
        // from_chars stops at the first non-digit without an error, so the end must be checked
        // too; otherwise "1.2x" would pass as "1.2". An empty part, as in "1..2", is also refused.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) {
            throw std::invalid_argument("malformed object identifier: " + std::string(dotted));
        }
        arcs.push_back(arc);
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    // The first two arcs share one number below, which can only be split again if the second stays
    // under 40 when the first is 0 or 1.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) {
        throw std::invalid_argument("malformed object identifier: " + std::string(dotted));
    }
    Bytes content;
    auto appendArc = [&](std::uint64_t arc) {
        // Seven bits per byte, highest group first, with the top bit set on every byte but the
        // last: 10045 is 78 * 128 + 61 and gives CE 3D.
        Bytes groups{static_cast<std::uint8_t>(arc & 0x7F)};
        for (arc >>= 7; arc != 0; arc >>= 7)
            groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (arc & 0x7F)));
        append(content, groups);
    };
    // 1.2 becomes 1 * 40 + 2 = 42, a single byte 2A.
    appendArc(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) appendArc(arcs[i]);
    return tagged(0x06, content);
}

Bytes name(std::string_view commonName) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(commonName.data());
    const Bytes attribute = concat({objectIdentifier("2.5.4.3"), tagged(0x0C, std::span(text, commonName.size()))});
    // From the inside: the attribute as a SEQUENCE, a SET holding that one attribute, and the
    // SEQUENCE that forms the Name.
    return tagged(0x30, tagged(0x31, tagged(0x30, attribute)));
}

Bytes utcTime(std::time_t moment) { return timeElement(0x17, moment, false); }

Bytes generalizedTime(std::time_t moment) { return timeElement(0x18, moment, true); }

Bytes validityTime(std::time_t moment) {
    const long year = static_cast<long>(utcFields(moment).tm_year) + 1900;
    // A two-digit year is read in certificates as 19YY from 50 up and as 20YY below 50, so other
    // years need all four digits.
    if (year >= 1950 && year <= 2049) return utcTime(moment);
    return generalizedTime(moment);
}

Bytes bitString(std::span<const std::uint8_t> content) {
    // The first content byte of a BIT STRING counts the unused bits at its end; whole bytes leave
    // none.
    Bytes body{0x00};
    append(body, content);
    return tagged(0x03, body);
}

Bytes subjectPublicKeyInfo(std::span<const std::uint8_t> publicKey) {
    // The identifiers name an elliptic-curve public key and the P-256 curve.
    const Bytes algorithm =
        tagged(0x30, concat({objectIdentifier("1.2.840.10045.2.1"), objectIdentifier("1.2.840.10045.3.1.7")}));
    return tagged(0x30, concat({algorithm, bitString(publicKey)}));
}

Bytes tbsCertificate(std::string_view commonName, std::uint64_t serialNumber, std::time_t notBefore,
                     std::time_t notAfter, std::span<const std::uint8_t> publicKeyData) {
    Bytes serial;
    for (std::uint64_t v = serialNumber; v != 0; v >>= 8)
        serial.insert(serial.begin(), static_cast<std::uint8_t>(v & 0xFF));
    // The loop adds no byte for serial number 0.
    if (serial.empty()) serial.push_back(0x00);
    // Versions count from 0, so the value 2 means X.509 v3.
    const Bytes version = integer(std::array<std::uint8_t, 1>{0x02});
    const Bytes subjectName = name(commonName);
    // The order of the fields is fixed by X.509. The same name stands as issuer and as subject, as
    // a self-signed certificate needs.
    return tagged(0x30, concat({tagged(0xA0, version), integer(serial), tagged(0x30, objectIdentifier(ecdsaWithSHA256)),
                                subjectName, tagged(0x30, concat({validityTime(notBefore), validityTime(notAfter)})),
                                subjectName, subjectPublicKeyInfo(publicKeyData)}));
}

}  // namespace DidadivuSecurity::CertificateASN1
