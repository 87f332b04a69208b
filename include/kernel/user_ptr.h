// A user-space address: an integer that kernel code cannot dereference. Only the user-copy
// primitives reach the raw address.
#pragma once

#include <kernel/types.h>

namespace kernel {

template <typename T>
class user_ptr {
public:
	constexpr user_ptr() = default;
	constexpr explicit user_ptr(uintptr_t address) : address_(address) {}
	// Any user pointer may be passed where untyped user memory is expected.
	template <typename U>
	constexpr user_ptr(user_ptr<U> other) : address_(other.unsafe_address()) {}

	constexpr uintptr_t unsafe_address() const { return address_; }

private:
	uintptr_t address_ = 0;
};

} // namespace kernel
