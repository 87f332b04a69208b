// Type traits the templates check their arguments with. The kernel builds without a
// standard library, so these are its own, written with requires-expressions.
#pragma once

namespace kernel {

// Whether a From converts to To without a cast (an argument passed, a value returned).
template <typename From, typename To>
inline constexpr bool is_convertible_v = requires(void (*sink)(To), From (*source)()) {
	sink(source());
};

// Whether a To can be made from a From, explicit constructors included (a static_cast, which
// unlike a C-style cast never drops const).
template <typename To, typename From>
inline constexpr bool is_constructible_v = requires(From (*source)()) {
	static_cast<To>(source());
};

template <typename T, typename U>
inline constexpr bool is_same_v = false;
template <typename T>
inline constexpr bool is_same_v<T, T> = true;

} // namespace kernel
