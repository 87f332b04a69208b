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

// Repeated accesses to one register: reads fill consecutive buffer elements, writes send
// them.
template <typename T>
inline void
ioread_rep(const volatile void *a, void *buf, unsigned long count)
{
	T *p = static_cast<T *>(buf);
	while (count--)
		*p++ = *static_cast<const volatile T *>(a);
}

template <typename T>
inline void
iowrite_rep(volatile void *a, const void *buf, unsigned long count)
{
	const T *p = static_cast<const T *>(buf);
	while (count--)
		*static_cast<volatile T *>(a) = *p++;
}

inline void ioread8_rep(const volatile void *a, void *b, unsigned long n) { ioread_rep<u8>(a, b, n); }
inline void ioread16_rep(const volatile void *a, void *b, unsigned long n) { ioread_rep<u16>(a, b, n); }
inline void ioread32_rep(const volatile void *a, void *b, unsigned long n) { ioread_rep<u32>(a, b, n); }
inline void iowrite8_rep(volatile void *a, const void *b, unsigned long n) { iowrite_rep<u8>(a, b, n); }
inline void iowrite16_rep(volatile void *a, const void *b, unsigned long n) { iowrite_rep<u16>(a, b, n); }
inline void iowrite32_rep(volatile void *a, const void *b, unsigned long n) { iowrite_rep<u32>(a, b, n); }

// There is no legacy I/O port space on this board: port numbers map onto this base.
constexpr uintptr_t io_port_base = 0xffffffff;

// The cookie of a port below 0x10000, or null.
void *ioport_map(unsigned long port, unsigned count);
void ioport_unmap(void *cookie);

} // namespace kernel
