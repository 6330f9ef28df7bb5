#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace DidadivuProtocol {

// Each wire enumeration specializes WireNames with `names`, the wire name of
// every case in case order (the enumerators are 0, 1, 2, ...), and
// `listsAllCases` when it offers the list of its cases.
template <class E>
struct WireNames;

// The case's wire name.
template <class E>
constexpr std::string_view wireName(E value) {
    return WireNames<E>::names[static_cast<std::size_t>(value)];
}

// The case whose wire name is exactly `name` (case-sensitive), if any.
template <class E>
constexpr std::optional<E> fromWireName(std::string_view name) {
    const auto& names = WireNames<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

namespace detail {
template <class E, std::size_t... I>
constexpr std::array<E, sizeof...(I)> makeAllCases(std::index_sequence<I...>) {
    return {static_cast<E>(I)...};
}
template <class E>
inline constexpr auto allCasesOf = makeAllCases<E>(std::make_index_sequence<WireNames<E>::names.size()>());
}  // namespace detail

// Every case in case order.
template <class E>
requires(WireNames<E>::listsAllCases) constexpr std::span<const E> allCases() { return detail::allCasesOf<E>; }

}  // namespace DidadivuProtocol
