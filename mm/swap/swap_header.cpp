// The header in page 0 of a swap area: its signature, its version in either byte order and
// the size and bad pages it announces, each checked against what the area really holds
// before the swap map is sized or indexed from it.
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "swap_internal.h"

namespace kernel {

namespace {

u32
byte_swapped(u32 v)
{
	return __builtin_bswap32(v);
}

void
header_byte_order_fix(swap_header *h)
{
	h->version = byte_swapped(h->version);
	h->last_page = byte_swapped(h->last_page);
	h->nr_bad_pages = byte_swapped(h->nr_bad_pages);
	// Only the entries the header can hold are turned; a larger count is refused below.
	const u32 n = h->nr_bad_pages < SWAP_HEADER_BAD_PAGES_MAX ? h->nr_bad_pages
								  : SWAP_HEADER_BAD_PAGES_MAX;
	for (u32 i = 0; i < n; i++)
		h->bad_pages[i] = byte_swapped(h->bad_pages[i]);
}

} // namespace

int
swap_header_parse(swap_header *h, u64 area_pages, bool regular_file, u32 *size)
{
	if (memcmp(h->magic, "SWAPSPACE2", 10) != 0) {
		printk(KERN_ERR "Unable to find swap-space signature\n");
		return -EINVAL;
	}
	if (byte_swapped(h->version) == SWAP_HEADER_VERSION)
		header_byte_order_fix(h);
	if (h->version != SWAP_HEADER_VERSION) {
		printk(KERN_WARNING "Unable to handle swap header version %d\n", int(h->version));
		return -EINVAL;
	}
	u32 slots;
	if (h->last_page > SWAP_AREA_SLOT_LIMIT) {
		printk(KERN_WARNING "Truncating oversized swap area, only using %luk out of %luk\n",
		       2097152ul, (unsigned long)h->last_page * 4);
		slots = SWAP_AREA_SLOT_LIMIT;
	} else if (h->last_page == SWAP_AREA_SLOT_LIMIT) {
		slots = SWAP_AREA_SLOT_LIMIT;
	} else {
		slots = h->last_page + 1;
	}
	if (area_pages < slots) {
		printk(KERN_WARNING "Swap area shorter than signature indicates\n");
		return -EINVAL;
	}
	if (h->nr_bad_pages && regular_file)
		return -EINVAL;
	if (h->nr_bad_pages > SWAP_HEADER_BAD_PAGES_MAX)
		return -EINVAL;
	for (u32 i = 0; i < h->nr_bad_pages; i++)
		if (h->bad_pages[i] == 0 || h->bad_pages[i] > h->last_page)
			return -EINVAL;
	*size = slots;
	return 0;
}

u32
swap_header_bad_pages_apply(const swap_header *h, u8 *map, u32 size)
{
	u32 bad = 0;
	for (u32 i = 0; i < h->nr_bad_pages; i++) {
		const u32 slot = h->bad_pages[i];
		// An entry beyond a truncated area names no slot of it.
		if (slot < size && map[slot] != SWAP_MAP_UNUSABLE) {
			map[slot] = SWAP_MAP_UNUSABLE;
			bad++;
		}
	}
	return bad;
}

} // namespace kernel
