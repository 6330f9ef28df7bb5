#pragma once

#include <cstdint>
#include <initializer_list>

namespace DidadivuProtocol {

// A set of flag bits over an unsigned 16-bit raw value. `Derived` names the
// concrete set so that operations return it. Unknown bits are kept as they
// are; only the decoders check them.
template <class Derived>
class FlagSet {
public:
    constexpr FlagSet() = default;
    constexpr explicit FlagSet(std::uint16_t raw) : raw_(raw) {}
    constexpr FlagSet(std::initializer_list<Derived> members) {
        for (const Derived& m : members) raw_ |= m.rawValue();
    }

    constexpr std::uint16_t rawValue() const { return raw_; }
    constexpr bool empty() const { return raw_ == 0; }

    constexpr Derived unionWith(Derived other) const { return Derived(std::uint16_t(raw_ | other.rawValue())); }
    constexpr Derived intersection(Derived other) const { return Derived(std::uint16_t(raw_ & other.rawValue())); }
    constexpr Derived symmetricDifference(Derived other) const {
        return Derived(std::uint16_t(raw_ ^ other.rawValue()));
    }
    constexpr void insert(Derived member) { raw_ |= member.rawValue(); }
    constexpr void remove(Derived member) { raw_ &= std::uint16_t(~member.rawValue()); }
    constexpr void update(Derived member) { insert(member); }

    // True when every bit of `member` is set.
    constexpr bool contains(Derived member) const { return (raw_ & member.rawValue()) == member.rawValue(); }
    constexpr bool isSubset(Derived other) const { return (raw_ & ~other.rawValue()) == 0; }
    constexpr bool isSuperset(Derived other) const { return other.isSubset(static_cast<const Derived&>(*this)); }
    constexpr bool isDisjoint(Derived other) const { return (raw_ & other.rawValue()) == 0; }

    friend constexpr Derived operator|(Derived a, Derived b) { return a.unionWith(b); }
    friend constexpr Derived operator&(Derived a, Derived b) { return a.intersection(b); }
    friend constexpr Derived operator^(Derived a, Derived b) { return a.symmetricDifference(b); }
    constexpr Derived& operator|=(Derived other) {
        raw_ |= other.rawValue();
        return static_cast<Derived&>(*this);
    }
    friend constexpr bool operator==(const FlagSet& a, const FlagSet& b) { return a.raw_ == b.raw_; }

private:
    std::uint16_t raw_ = 0;
};

}  // namespace DidadivuProtocol
