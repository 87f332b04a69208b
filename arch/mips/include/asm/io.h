// Memory-mapped register access through "iomap" cookies: a cookie is the register's
// uncached kernel address, so a plain volatile access reaches the device.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Uncached kernel segment: physical address + 0xa0000000.
constexpr uintptr_t kseg1 = 0xa0000000;

inline void *
kseg1_address(u32 physical)
{
	return reinterpret_cast<void *>(kseg1 + physical);
}

inline u8 ioread8(const volatile void *a) { return *static_cast<const volatile u8 *>(a); }
inline u16 ioread16(const volatile void *a) { return *static_cast<const volatile u16 *>(a); }
inline u32 ioread32(const volatile void *a) { return *static_cast<const volatile u32 *>(a); }
inline u16 ioread16be(const volatile void *a) { return __builtin_bswap16(ioread16(a)); }
inline u32 ioread32be(const volatile void *a) { return __builtin_bswap32(ioread32(a)); }
inline void iowrite8(u8 v, volatile void *a) { *static_cast<volatile u8 *>(a) = v; }
inline void iowrite16(u16 v, volatile void *a) { *static_cast<volatile u16 *>(a) = v; }
inline void iowrite32(u32 v, volatile void *a) { *static_cast<volatile u32 *>(a) = v; }
inline void iowrite16be(u16 v, volatile void *a) { iowrite16(__builtin_bswap16(v), a); }
inline void iowrite32be(u32 v, volatile void *a) { iowrite32(__builtin_bswap32(v), a); }

} // namespace kernel
