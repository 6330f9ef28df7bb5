#include "Support/BigEndian.h"

namespace Support {

void BigEndianWriter::writeUInt16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(v));
}

void BigEndianWriter::writeUInt32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void BigEndianWriter::writeUInt64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void BigEndianWriter::writeBytes(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
}

std::optional<std::span<const std::uint8_t>> BigEndianReader::readBytes(std::size_t count) {
    if (count > remaining()) return std::nullopt;
    auto out = data_.subspan(offset_, count);
    offset_ += count;
    return out;
}

namespace {
template <typename T>
std::optional<T> readFixed(BigEndianReader& r) {
    auto bytes = r.readBytes(sizeof(T));
    if (!bytes) return std::nullopt;
    T v = 0;
    for (std::uint8_t b : *bytes) v = static_cast<T>((v << 8) | b);
    return v;
}
}  // namespace

std::optional<std::uint8_t> BigEndianReader::readUInt8() { return readFixed<std::uint8_t>(*this); }
std::optional<std::uint16_t> BigEndianReader::readUInt16() { return readFixed<std::uint16_t>(*this); }
std::optional<std::uint32_t> BigEndianReader::readUInt32() { return readFixed<std::uint32_t>(*this); }
std::optional<std::uint64_t> BigEndianReader::readUInt64() { return readFixed<std::uint64_t>(*this); }

}  // namespace Support
