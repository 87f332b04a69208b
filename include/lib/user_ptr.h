// A user-space address: an integer that kernel code cannot dereference. Only the user-copy
// primitives reach the raw address.
#pragma once

#include <lib/type_traits.h>
#include <lib/types.h>

namespace kernel {

template <typename T>
class user_ptr {
public:
	constexpr user_ptr() = default;
	constexpr explicit user_ptr(uintptr_t address) : address_(address) {}
	// Only the conversions a plain pointer makes on its own: adding const, and typed memory
	// passed where untyped memory is expected (the copy primitives). Dropping const or
	// changing the type goes through user_ptr_cast, so that it reads as a cast.
	template <typename U>
		requires is_convertible_v<U *, T *>
	constexpr user_ptr(user_ptr<U> other) : address_(other.unsafe_address()) {}

	constexpr uintptr_t unsafe_address() const { return address_; }

private:
	uintptr_t address_ = 0;
};

// The same user address seen as another type (or without const).
template <typename T, typename U>
constexpr user_ptr<T>
user_ptr_cast(user_ptr<U> p)
{
	return user_ptr<T>(p.unsafe_address());
}

} // namespace kernel
