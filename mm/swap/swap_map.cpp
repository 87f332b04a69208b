// The use counts of swap slots. Each slot has one map byte: a count of 0 to 62 in bits
// 0-5, the cache flag (a swap-cache page exists), and the continued flag (the count goes on
// in continuation pages). A count above 62 is kept as digits of 0 to 127, one per
// continuation page at the same offset as the map byte; the continuation pages of one page
// of the map hang on a list headed by that map page's descriptor (its LRU link, with
// PG_private saying the list exists). In a digit, bit 0x80 says that a further digit
// follows.
//
// Every change runs with interrupts off (swap_lock_guard).
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "swap_internal.h"

namespace kernel {

namespace {

constexpr u32 MAP_PAGE_MASK = 4095;

// The descriptor of the map page holding a slot's byte; its LRU link heads the
// continuation list.
page *
map_page_of(swap_info *si, u32 offset)
{
	return vmalloc_to_page(si->swap_map + offset);
}

u8 *
digit_in(list_link *l, u32 offset)
{
	return static_cast<u8 *>(page_address(container_of(l, page, lru))) + (offset & MAP_PAGE_MASK);
}

// Moves the count of a slot whose map digit is at its limit (incrementing, count has 62) or
// continued at 0 (decrementing) into or out of the continuation digits. Incrementing: true
// when a digit took the carry, false when a page is missing. Decrementing: true when a
// non-zero digit remains.
bool
count_continue(swap_info *si, u32 offset, u8 count)
{
	page *head = map_page_of(si, offset);
	if (!page_flag_test(head, PG_private))
		return false;
	list_link *l = head->lru.next;
	if (l == &head->lru)
		return false;
	u8 *digit = digit_in(l, offset);
	if ((count & ~SWAP_COUNT_CONTINUED) == SWAP_MAP_LIMIT) {
		while (*digit == (SWAP_CONT_LIMIT | SWAP_COUNT_CONTINUED)) {
			l = l->next;
			if (l == &head->lru)
				return false;
			digit = digit_in(l, offset);
		}
		if (*digit == SWAP_CONT_LIMIT) {
			l = l->next;
			if (l == &head->lru)
				return false;
			digit = digit_in(l, offset);
			*digit = 0;
		}
		*digit += 1;
		for (l = l->prev; l != &head->lru; l = l->prev)
			*digit_in(l, offset) = SWAP_COUNT_CONTINUED;
		return true;
	}
	while (*digit == SWAP_COUNT_CONTINUED) {
		l = l->next;
		if (l == &head->lru)
			panic("swap count of slot %u continues past its last page", offset);
		digit = digit_in(l, offset);
	}
	if (*digit == 0)
		panic("swap count digit of slot %u is zero", offset);
	*digit -= 1;
	u8 carry = *digit ? SWAP_COUNT_CONTINUED : 0;
	for (l = l->prev; l != &head->lru; l = l->prev) {
		*digit_in(l, offset) = SWAP_CONT_LIMIT | carry;
		carry = SWAP_COUNT_CONTINUED;
	}
	return carry == SWAP_COUNT_CONTINUED;
}

// Adds a continuation page for the slot unless the count no longer needs one: 0 or
// -ENOMEM.
int
count_continuation_add(u32 entry, gfp_t gfp)
{
	page *fresh = kernel_pages_alloc(gfp | __GFP_ZERO, 0);
	swap_lock_guard guard;
	swap_info *si = swap_area_of(entry);
	const u32 offset = swap_entry_offset(entry);
	if (!si || !si->swap_map || offset >= si->max) {
		if (fresh)
			__free_pages(fresh, 0);
		return 0;
	}
	u8 count = si->swap_map[offset] & ~SWAP_CACHE_FLAG;
	if ((count & ~SWAP_COUNT_CONTINUED) != SWAP_MAP_LIMIT) {
		if (fresh)
			__free_pages(fresh, 0);
		return 0;
	}
	if (!fresh)
		return -ENOMEM;
	page *head = map_page_of(si, offset);
	if (!page_flag_test(head, PG_private)) {
		list_init(&head->lru);
		page_flag_set(head, PG_private);
		si->flags |= SWP_COUNT_CONT;
	}
	// A digit with room at this offset makes the new page unnecessary.
	for (list_link *l = head->lru.next; l != &head->lru; l = l->next) {
		if (!(count & SWAP_COUNT_CONTINUED))
			break;
		count = *digit_in(l, offset);
		if ((count & ~SWAP_COUNT_CONTINUED) != SWAP_CONT_LIMIT) {
			__free_pages(fresh, 0);
			return 0;
		}
	}
	list_add_tail(&fresh->lru, &head->lru);
	return 0;
}

void
slot_freed(swap_info *si, u32 offset)
{
	swap_cluster_slot_freed(si, offset);
	if (offset < si->lowest_bit)
		si->lowest_bit = offset;
	if (offset > si->highest_bit) {
		const bool was_full = si->highest_bit == 0;
		si->highest_bit = offset;
		if (was_full && (si->flags & SWP_WRITEOK)) {
			if (!list_empty(&si->avail_link))
				warn_slowpath_null("mm/swapfile", __LINE__);
			else
				swap_area_lists_add(si);
		}
	}
	nr_swap_pages++;
	si->in_use--;
	if ((si->flags & SWP_BLOCKDEV) && si->block_device && si->block_device->disk) {
		const block_driver_operations *ops = si->block_device->disk->fops;
		if (ops && ops->swap_slot_free_notify)
			ops->swap_slot_free_notify(si->block_device, offset);
	}
}

} // namespace

int
swap_use_add(u32 entry, u8 what)
{
	swap_info *si = swap_area_of(entry);
	if (!si) {
		printk(KERN_ERR "swap_dup: %s%08lx\n", "Bad swap file entry ", (unsigned long)entry);
		return -EINVAL;
	}
	const u32 offset = swap_entry_offset(entry);
	if (!si->swap_map || offset >= si->max)
		return -EINVAL;
	const u8 byte = si->swap_map[offset];
	if (byte == SWAP_MAP_UNUSABLE)
		return -ENOENT;
	const bool cached = byte & SWAP_CACHE_FLAG;
	u8 count = byte & ~SWAP_CACHE_FLAG;
	if (what == SWAP_CACHE_FLAG) {
		if (cached)
			return -EEXIST;
		if (!count)
			return -ENOENT;
		si->swap_map[offset] = byte | SWAP_CACHE_FLAG;
		return 0;
	}
	if (!count && !cached)
		return -ENOENT;
	if ((count & ~SWAP_COUNT_CONTINUED) < SWAP_MAP_LIMIT)
		count += what;
	else if ((count & ~SWAP_COUNT_CONTINUED) > SWAP_MAP_LIMIT)
		return -EINVAL;
	else if (count_continue(si, offset, count))
		count = SWAP_COUNT_CONTINUED;
	else
		return -ENOMEM;
	si->swap_map[offset] = count | (cached ? SWAP_CACHE_FLAG : 0);
	return 0;
}

void
swap_use_drop(swap_info *si, u32 entry, u8 what)
{
	const u32 offset = swap_entry_offset(entry);
	u8 count = si->swap_map[offset];
	bool cached = count & SWAP_CACHE_FLAG;
	count &= ~SWAP_CACHE_FLAG;
	if (what == SWAP_CACHE_FLAG) {
		cached = false;
	} else if (count == SWAP_MAP_TMPFS) {
		count = 0;
	} else if ((count & ~SWAP_COUNT_CONTINUED) <= SWAP_MAP_LIMIT) {
		if (count == SWAP_COUNT_CONTINUED)
			count = count_continue(si, offset, count) ? SWAP_MAP_LIMIT | SWAP_COUNT_CONTINUED
								  : SWAP_MAP_LIMIT;
		else
			count--;
	}
	const u8 byte = count | (cached ? SWAP_CACHE_FLAG : 0);
	si->swap_map[offset] = byte;
	if (!byte)
		slot_freed(si, offset);
}

void
swap_count_continuations_free(swap_info *si)
{
	if (!(si->flags & SWP_COUNT_CONT))
		return;
	for (u32 offset = 0; offset < si->max; offset += MAP_PAGE_MASK + 1) {
		page *head = map_page_of(si, offset);
		if (!page_flag_test(head, PG_private))
			continue;
		while (!list_empty(&head->lru)) {
			list_link *l = head->lru.next;
			list_del(l);
			__free_pages(container_of(l, page, lru), 0);
		}
		page_flag_clear(head, PG_private);
	}
	si->flags &= ~SWP_COUNT_CONT;
}

int
swap_slot_dup(u32 swap_value)
{
	for (;;) {
		int err;
		{
			swap_lock_guard guard;
			err = swap_use_add(swap_value, 1);
		}
		if (err != -ENOMEM)
			return err;
		if (count_continuation_add(swap_value, GFP_ATOMIC) < 0)
			return -ENOMEM;
	}
}

int
swap_cache_claim(u32 swap_value)
{
	swap_lock_guard guard;
	return swap_use_add(swap_value, SWAP_CACHE_FLAG);
}

void
swap_slot_tmpfs_mark(u32 swap_value)
{
	swap_lock_guard guard;
	swap_info *si = swap_area_of(swap_value);
	const u32 offset = swap_entry_offset(swap_value);
	if (si && si->swap_map && offset < si->max && si->swap_map[offset] &&
	    si->swap_map[offset] != SWAP_MAP_UNUSABLE)
		si->swap_map[offset] += SWAP_MAP_TMPFS;
}

// A slot whose cache flag outlived its page gives that use back: reclaim takes a written
// page out of the cache under the tree lock and releases the cache's use afterwards. The
// flag is never set without a page in the tree otherwise, except between a claim and its
// insert, which nothing can interrupt.
void
swap_slot_free(u32 swap_value)
{
	swap_lock_guard guard;
	swap_info *si = swap_info_check(swap_value);
	if (!si)
		return;
	const bool cache_use_left =
		(si->swap_map[swap_entry_offset(swap_value)] & SWAP_CACHE_FLAG) &&
		!radix_tree_lookup(&swap_address_spaces[swap_entry_type(swap_value)].page_tree,
				   swap_value);
	swap_use_drop(si, swap_value, cache_use_left ? SWAP_CACHE_FLAG : 1);
}

void
swap_cache_slot_free(u32 swap_value)
{
	swap_lock_guard guard;
	if (swap_info *si = swap_info_check(swap_value))
		swap_use_drop(si, swap_value, SWAP_CACHE_FLAG);
}

int
page_swap_count(page *pg)
{
	const u32 entry = u32(pg->private_);
	swap_lock_guard guard;
	swap_info *si = swap_area_of(entry);
	if (!si || !si->swap_map || swap_entry_offset(entry) >= si->max)
		return 0;
	return si->swap_map[swap_entry_offset(entry)] & ~SWAP_CACHE_FLAG;
}

} // namespace kernel
