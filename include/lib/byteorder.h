// Network (big-endian) and host (little-endian) order of 16- and 32-bit values.
#pragma once

#include <lib/types.h>

namespace kernel {

constexpr u16
cpu_to_be16(u16 v)
{
	return static_cast<u16>(v >> 8 | v << 8);
}

constexpr u16
be16_to_cpu(u16 v)
{
	return cpu_to_be16(v);
}

constexpr u32
cpu_to_be32(u32 v)
{
	return __builtin_bswap32(v);
}

constexpr u32
be32_to_cpu(u32 v)
{
	return __builtin_bswap32(v);
}

// A big-endian 16-bit value at any alignment.
inline u16
get_be16(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);
	return static_cast<u16>(b[0] << 8 | b[1]);
}

inline void
put_be16(u16 v, void *p)
{
	u8 *b = static_cast<u8 *>(p);
	b[0] = static_cast<u8>(v >> 8);
	b[1] = static_cast<u8>(v);
}

} // namespace kernel
