#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Support {

// A 128-bit identifier in RFC 4122 byte order. Text form is 36 characters,
// written upper case, read in either case.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default;  // all zero
    explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Version 4, variant 10, from the kernel's random source (fillRandomBytes);
    // throws std::system_error when that source fails.
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;  // upper case
    const Bytes& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

// The text form of `id`; empty text when there is none.
std::string uuidText(const std::optional<Uuid>& id);

}  // namespace Support
