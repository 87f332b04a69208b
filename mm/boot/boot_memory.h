// What the boot-memory files share: address conversions of the directly mapped segment and
// the page arithmetic every step of start-up memory needs.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The cached kernel segment maps physical memory from 0 at this address.
constexpr u32 BOOT_PAGE_OFFSET = 0x80000000;
constexpr u32 BOOT_PAGE_SHIFT = 12;
constexpr u32 BOOT_PAGE_SIZE = 1u << BOOT_PAGE_SHIFT;

inline void *
boot_phys_to_virt(u32 physical)
{
	return reinterpret_cast<void *>(uintptr_t(physical + BOOT_PAGE_OFFSET));
}

inline u32
boot_virt_to_phys(const void *kernel_address)
{
	return u32(uintptr_t(kernel_address)) - BOOT_PAGE_OFFSET;
}

// Rounding to a power-of-two alignment; 0 counts as 1.
inline u32
align_down(u32 value, u32 alignment)
{
	return alignment ? value & ~(alignment - 1) : value;
}

// Saturates instead of wrapping at the top of the 32-bit range.
inline u32
align_up(u32 value, u32 alignment)
{
	if (!alignment)
		return value;
	u32 rounded = (value + alignment - 1) & ~(alignment - 1);
	return rounded < value ? align_down(0xffffffffu, alignment) : rounded;
}

inline u32 pfn_up(u32 address) { return u32((u64(address) + BOOT_PAGE_SIZE - 1) >> BOOT_PAGE_SHIFT); }
inline u32 pfn_down(u32 address) { return address >> BOOT_PAGE_SHIFT; }

} // namespace kernel
