// Error pointers: a pointer result that carries a negative error number in the top page of
// the address space, where no object can live.
#pragma once

#include <lib/types.h>

namespace kernel {

// Error numbers run up to 4095; the addresses above -4096 are never mapped for objects.
constexpr long MAX_ERRNO = 4095;

template <typename T = void>
[[nodiscard]] inline T *
ERR_PTR(long error)
{
	return reinterpret_cast<T *>(static_cast<uintptr_t>(error));
}

[[nodiscard]] inline long
PTR_ERR(const void *p)
{
	return static_cast<long>(reinterpret_cast<intptr_t>(p));
}

[[nodiscard]] inline bool
IS_ERR(const void *p)
{
	return reinterpret_cast<uintptr_t>(p) >= static_cast<uintptr_t>(-MAX_ERRNO);
}

[[nodiscard]] inline bool
IS_ERR_OR_NULL(const void *p)
{
	return !p || IS_ERR(p);
}

} // namespace kernel
