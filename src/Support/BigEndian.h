#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Support {

using Bytes = std::vector<std::uint8_t>;

// Appends fixed-width integers most significant byte first.
class BigEndianWriter {
public:
    BigEndianWriter() = default;
    explicit BigEndianWriter(std::size_t reserve) { bytes_.reserve(reserve); }

    void writeUInt8(std::uint8_t v) { bytes_.push_back(v); }
    void writeUInt16(std::uint16_t v);
    void writeUInt32(std::uint32_t v);
    void writeUInt64(std::uint64_t v);
    void writeBytes(std::span<const std::uint8_t> data);

    const Bytes& bytes() const& { return bytes_; }
    Bytes take() { return std::move(bytes_); }
    std::size_t size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

// A read cursor over borrowed bytes. A read that needs more bytes than remain
// returns nullopt and leaves the offset where it was.
class BigEndianReader {
public:
    explicit BigEndianReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::optional<std::span<const std::uint8_t>> readBytes(std::size_t count);
    std::optional<std::uint8_t> readUInt8();
    std::optional<std::uint16_t> readUInt16();
    std::optional<std::uint32_t> readUInt32();
    std::optional<std::uint64_t> readUInt64();

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return data_.size() - offset_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

// Single-value helpers for fixed offsets.
inline std::uint16_t loadBigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t loadBigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline void storeBigEndian32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

}  // namespace Support
