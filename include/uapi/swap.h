// Swap areas as user space makes and names them: swapon's flags and the header in page 0
// of an area (written by the tool that prepares the area, in the writer's byte order).
#pragma once

#include <kernel/types.h>

namespace kernel {

// swapon flags: a priority in the low 15 bits, used when SWAPON_PREFER is set.
constexpr u32 SWAPON_PRIO_MASK = 0x7fff;
constexpr u32 SWAPON_PREFER = 0x8000;
constexpr u32 SWAPON_DISCARD = 0x10000;
constexpr u32 SWAPON_DISCARD_ONCE = 0x20000;
constexpr u32 SWAPON_DISCARD_PAGES = 0x40000;
constexpr u32 SWAPON_FLAGS_VALID = 0x7ffff;

constexpr u32 SWAP_HEADER_VERSION = 1;
constexpr unsigned SWAP_HEADER_BAD_PAGES_MAX = 637;

struct swap_header {
	u8 boot_block[1024];
	u32 version;
	u32 last_page;			// the highest slot of the area
	u32 nr_bad_pages;
	u8 uuid[16];
	u8 volume_label[16];
	u32 padding[117];
	u32 bad_pages[SWAP_HEADER_BAD_PAGES_MAX];
	u8 unused[2];
	char magic[10];			// "SWAPSPACE2"
};
static_assert(sizeof(swap_header) == 4096);
static_assert(__builtin_offsetof(swap_header, version) == 1024);
static_assert(__builtin_offsetof(swap_header, bad_pages) == 1536);
static_assert(__builtin_offsetof(swap_header, magic) == 4086);

} // namespace kernel
