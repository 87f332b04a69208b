// memblock: two sorted arrays of physical regions, "memory" (the RAM that exists) and
// "reserved" (the parts of it that are taken). Layers, bottom up: slot insertion and
// removal, merging, splitting at a range's ends, adding and cutting ranges, the free-range
// iterators. The searches and allocations built on them are in memblock_alloc.cpp.
//
// The arrays live in two static tables of 128 entries. Growing them is not allowed on this
// system (memblock_can_resize stays 0), so the 129th region of an array is refused with
// -ENOMEM and an error message instead of being dropped unnoticed.
#include <lib/compiler.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/crashlog.h>
#include <kernel/mm/memblock.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "boot_memory.h"
#include "memblock_internal.h"

namespace kernel {

namespace {

// Like the code, the map is boot-only: nothing reads it once start-up is over.
__initdata region_entry memory_init_regions[INIT_MEMBLOCK_REGIONS];
__initdata region_entry reserved_init_regions[INIT_MEMBLOCK_REGIONS];

__init void
memblock_slot_insert(region_array *array, unsigned long index, phys_addr_t base,
		     phys_addr_t size, int node, unsigned long flags)
{
	if (array->count >= array->capacity)
		panic("memblock: insertion into a full %s array", array->name);
	region_entry *r = &array->regions[index];
	memmove(r + 1, r, (array->count - index) * sizeof(*r));
	*r = {base, size, flags, node};
	array->count++;
	array->total_size += size;
	if (array == &memblock.memory && index == 0)
		crashlog_reserve_memblock(base, size);
}

__init void
memblock_slot_remove(region_array *array, unsigned long index)
{
	array->total_size -= array->regions[index].size;
	memmove(&array->regions[index], &array->regions[index + 1],
		(array->count - (index + 1)) * sizeof(region_entry));
	if (--array->count == 0) {
		if (array->total_size)
			warn_slowpath_null("mm/memblock", 269);
		array->count = 1;
		array->regions[0] = {0, 0, 0, MEMBLOCK_NO_NODE};
	}
}

__init void
memblock_regions_coalesce(region_array *array)
{
	unsigned long i = 0;
	while (i + 1 < array->count) {
		region_entry *self = &array->regions[i];
		region_entry *next = &array->regions[i + 1];
		if (region_end(self) != next->base || self->node != next->node ||
		    self->flags != next->flags) {
			if (region_end(self) > next->base)
				panic("memblock: overlapping %s regions at %#x", array->name,
				      next->base);
			i++;
			continue;
		}
		self->size += next->size;
		memmove(next, next + 1, (array->count - (i + 2)) * sizeof(*next));
		array->count--;
	}
}

// Finds room for a doubled array: above the range being added when it is the reserved
// array (so the new table does not take the space being reserved), anywhere otherwise.
__init phys_addr_t
memblock_array_place(region_array *array, phys_addr_t range_base, phys_addr_t range_size,
		     phys_addr_t bytes)
{
	if (array == &memblock.memory)
		range_base = range_size = 0;
	phys_addr_t found = memblock_space_find(range_base + range_size, memblock.current_limit,
						bytes, BOOT_PAGE_SIZE);
	if (!found && range_size) {
		phys_addr_t end = range_base < memblock.current_limit ? range_base
								       : memblock.current_limit;
		found = memblock_space_find(0, end, bytes, BOOT_PAGE_SIZE);
	}
	return found;
}

// Doubles an array. Without permission to resize the array stays as it is; the caller's
// range is refused, and that is reported here so that no reservation is lost unnoticed.
__init int
memblock_array_grow(region_array *array, phys_addr_t range_base, phys_addr_t range_size)
{
	const char *name = array->name ? array->name : "unknown";
	unsigned long old_bytes = array->capacity * sizeof(region_entry);
	unsigned long new_bytes = old_bytes * 2;
	unsigned long alloc_bytes = align_up(new_bytes, BOOT_PAGE_SIZE);
	region_entry *fresh = nullptr;
	phys_addr_t fresh_phys = 0;
	bool from_slab = memblock_can_resize && slab_allocator_ready();

	if (memblock_can_resize) {
		if (from_slab) {
			fresh = static_cast<region_entry *>(__kmalloc(new_bytes, GFP_KERNEL));
		} else {
			fresh_phys = memblock_array_place(array, range_base, range_size, alloc_bytes);
			if (fresh_phys)
				fresh = static_cast<region_entry *>(boot_phys_to_virt(fresh_phys));
		}
	}
	if (!fresh) {
		printk(KERN_ERR "memblock: Failed to double %s array from %ld to %ld entries !\n",
		       name, long(array->capacity), long(array->capacity * 2));
		return -1;
	}
	if (memblock_debug)
		printk(KERN_INFO "memblock: %s is doubled to %ld at [%#010llx-%#010llx]", name,
		       long(array->capacity * 2), (unsigned long long)boot_virt_to_phys(fresh),
		       (unsigned long long)(boot_virt_to_phys(fresh) + new_bytes - 1));

	memcpy(fresh, array->regions, old_bytes);
	memset(fresh + array->capacity, 0, old_bytes);
	region_entry *old = array->regions;
	bool old_in_slab = array->in_slab;
	array->regions = fresh;
	array->capacity *= 2;
	if (old_in_slab)
		kfree(old);
	else if (old != memory_init_regions && old != reserved_init_regions)
		(void)memblock_free(boot_virt_to_phys(old), align_up(old_bytes, BOOT_PAGE_SIZE));
	if (!from_slab && memblock_reserve(fresh_phys, alloc_bytes))
		panic("memblock: cannot reserve the doubled %s array", name);
	array->in_slab = from_slab;
	return 0;
}

// Splits the entries overlapping [base, base + size) at the range's ends; the entries
// inside are [*first, *past_last).
__init int
memblock_range_split(region_array *array, phys_addr_t base, phys_addr_t size,
		     unsigned long *first, unsigned long *past_last)
{
	size = size_capped(base, size);
	phys_addr_t end = base + size;
	*first = *past_last = 0;
	if (!size)
		return 0;
	while (array->count + 2 > array->capacity)
		if (memblock_array_grow(array, base, size) < 0)
			return -ENOMEM;

	for (unsigned long i = 0; i < array->count; i++) {
		region_entry *r = &array->regions[i];
		phys_addr_t rbase = r->base, rend = region_end(r);
		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase < base) {
			// The lower part becomes an entry of its own; the upper part is looked
			// at next.
			r->base = base;
			r->size -= base - rbase;
			array->total_size -= base - rbase;
			memblock_slot_insert(array, i, rbase, base - rbase, r->node, r->flags);
		} else if (rend > end) {
			// Split at the end; the lower part, now inside, is looked at again.
			r->base = end;
			r->size -= end - rbase;
			array->total_size -= end - rbase;
			memblock_slot_insert(array, i, rbase, end - rbase, r->node, r->flags);
			i--;
		} else {
			if (!*past_last)
				*first = i;
			*past_last = i + 1;
		}
	}
	return 0;
}

__init int
memblock_flags_update(phys_addr_t base, phys_addr_t size, bool set)
{
	region_array *array = &memblock.memory;
	unsigned long first, past_last;
	int err = memblock_range_split(array, base, size, &first, &past_last);
	if (err)
		return err;
	for (unsigned long i = first; i < past_last; i++) {
		if (set)
			array->regions[i].flags |= MEMBLOCK_HOTPLUG;
		else
			array->regions[i].flags &= ~MEMBLOCK_HOTPLUG;
	}
	memblock_regions_coalesce(array);
	return 0;
}

__init void
memblock_warn_deprecated_node()
{
	static bool warned;
	if (!warned) {
		warned = true;
		warn_slowpath_fmt("mm/memblock", 1149,
				  "Usage of MAX_NUMNODES is deprecated. Use NUMA_NO_NODE instead\n");
	}
}

} // namespace

__init int
node_any_if_deprecated(int node)
{
	if (node == MEMBLOCK_NO_NODE) {
		memblock_warn_deprecated_node();
		return NUMA_NO_NODE;
	}
	return node;
}

__initdata memblock_record memblock = {
	.bottom_up = false,
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = {1, INIT_MEMBLOCK_REGIONS, 0, memory_init_regions, "memory", false},
	.reserved = {1, INIT_MEMBLOCK_REGIONS, 0, reserved_init_regions, "reserved", false},
};
int memblock_debug;

__init bool
memblock_array_is_static(const region_array *array)
{
	return array->regions == memory_init_regions || array->regions == reserved_init_regions;
}
int memblock_can_resize;

__init int
memblock_range_merge_in(region_array *array, phys_addr_t base, phys_addr_t size, int node,
			unsigned long flags)
{
	size = size_capped(base, size);
	if (!size)
		return 0;
	const phys_addr_t end = base + size;

	if (array->regions[0].size == 0) {
		if (array->count != 1 || array->total_size)
			warn_slowpath_null("mm/memblock", 515);
		array->regions[0] = {base, size, flags, node};
		array->total_size = size;
		return 0;
	}

	// Two passes: the first counts the new pieces so that the array can be grown before
	// anything changes, the second inserts them.
	for (bool insert = false;; insert = true) {
		phys_addr_t cursor = base;
		unsigned long pieces = 0;
		unsigned long i;
		for (i = 0; i < array->count; i++) {
			const region_entry *r = &array->regions[i];
			phys_addr_t rbase = r->base, rend = region_end(r);
			if (rbase >= end)
				break;
			if (rend <= cursor)
				continue;
			if (rbase > cursor) {
				pieces++;
				if (insert)
					memblock_slot_insert(array, i++, cursor, rbase - cursor, node,
							     flags);
			}
			cursor = rend < end ? rend : end;
		}
		if (cursor < end) {
			pieces++;
			if (insert)
				memblock_slot_insert(array, i, cursor, end - cursor, node, flags);
		}
		if (insert || !pieces)
			break;
		while (array->count + pieces > array->capacity)
			if (memblock_array_grow(array, base, size) < 0)
				return -ENOMEM;
	}
	memblock_regions_coalesce(array);
	return 0;
}

__init int
memblock_range_cut(region_array *array, phys_addr_t base, phys_addr_t size)
{
	unsigned long first, past_last;
	int err = memblock_range_split(array, base, size, &first, &past_last);
	if (err)
		return err;
	for (unsigned long i = past_last; i-- > first;)
		memblock_slot_remove(array, i);
	return 0;
}

__init int
memblock_region_add(phys_addr_t base, phys_addr_t size, int node)
{
	return memblock_range_merge_in(&memblock.memory, base, size, node, 0);
}

__init int
memblock_memory_add(phys_addr_t base, phys_addr_t size)
{
	return memblock_range_merge_in(&memblock.memory, base, size, MEMBLOCK_NO_NODE, 0);
}

__init int
memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	if (memblock_debug)
		printk(KERN_INFO "memblock_reserve: [%#016llx-%#016llx] flags %#02lx %pF\n",
		       (unsigned long long)base, (unsigned long long)(base + size - 1), 0ul,
		       __builtin_return_address(0));
	return memblock_range_merge_in(&memblock.reserved, base, size, MEMBLOCK_NO_NODE, 0);
}

__init int
memblock_memory_remove(phys_addr_t base, phys_addr_t size)
{
	return memblock_range_cut(&memblock.memory, base, size);
}

__init int
memblock_free(phys_addr_t base, phys_addr_t size)
{
	if (memblock_debug)
		printk(KERN_INFO "   memblock_free: [%#016llx-%#016llx] %pF\n",
		       (unsigned long long)base, (unsigned long long)(base + size - 1),
		       __builtin_return_address(0));
	return memblock_range_cut(&memblock.reserved, base, size);
}

__init void
__memblock_free_early(phys_addr_t base, phys_addr_t size)
{
	if (memblock_debug)
		printk(KERN_INFO "%s: [%#016llx-%#016llx] %pF\n", __func__,
		       (unsigned long long)base, (unsigned long long)(base + size - 1),
		       __builtin_return_address(0));
	(void)memblock_range_cut(&memblock.reserved, base, size);
}

__init void
__memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	if (memblock_debug)
		printk(KERN_INFO "%s: [%#016llx-%#016llx] %pF\n", __func__,
		       (unsigned long long)base, (unsigned long long)(base + size - 1),
		       __builtin_return_address(0));
	u32 end = pfn_down(base + size_capped(base, size));
	for (u32 pfn = pfn_up(base); pfn < end; pfn++) {
		bootmem_pages_release(pfn_to_page(pfn), 0);
		totalram_pages++;
	}
}

__init int
memblock_hotplug_set(phys_addr_t base, phys_addr_t size)
{
	return memblock_flags_update(base, size, true);
}

__init int
memblock_hotplug_clear(phys_addr_t base, phys_addr_t size)
{
	return memblock_flags_update(base, size, false);
}

__init int
memblock_node_assign(phys_addr_t base, phys_addr_t size, region_array *array, int node)
{
	unsigned long first, past_last;
	int err = memblock_range_split(array, base, size, &first, &past_last);
	if (err)
		return err;
	for (unsigned long i = first; i < past_last; i++)
		array->regions[i].node = node;
	memblock_regions_coalesce(array);
	return 0;
}

__init void
memblock_ram_trim(phys_addr_t alignment)
{
	region_array *array = &memblock.memory;
	for (unsigned long i = 0; i < array->count; i++) {
		region_entry *r = &array->regions[i];
		phys_addr_t start = align_up(r->base, alignment);
		phys_addr_t end = align_down(region_end(r), alignment);
		if (start >= end) {
			memblock_slot_remove(array, i--);
			continue;
		}
		array->total_size -= r->size - (end - start);
		r->base = start;
		r->size = end - start;
	}
}

__init void
memblock_ram_limit(phys_addr_t bytes)
{
	if (!bytes)
		return;
	phys_addr_t max = ADDRESS_SPACE_END;
	for (unsigned long i = 0; i < memblock.memory.count; i++) {
		const region_entry *r = &memblock.memory.regions[i];
		if (bytes <= r->size) {
			max = r->base + bytes;
			break;
		}
		bytes -= r->size;
	}
	(void)memblock_range_cut(&memblock.memory, max, ADDRESS_SPACE_END - max);
	(void)memblock_range_cut(&memblock.reserved, max, ADDRESS_SPACE_END - max);
}

__init void
memblock_free_range_next(u64 *position, int node, const region_array *memory,
			 const region_array *reserved, phys_addr_t *out_start,
			 phys_addr_t *out_end, int *out_node)
{
	long idx_a = long(u32(*position)), idx_b = long(u32(*position >> 32));
	if (*position == MEMBLOCK_POSITION_START)
		idx_a = idx_b = 0;
	node = node_any_if_deprecated(node);

	for (; idx_a < long(memory->count); idx_a++) {
		const region_entry *m = &memory->regions[idx_a];
		phys_addr_t m_start = m->base, m_end = region_end(m);
		if (node != NUMA_NO_NODE && node != m->node)
			continue;
		if (!reserved) {
			*out_start = m_start;
			*out_end = m_end;
			if (out_node)
				*out_node = m->node;
			*position = u32(idx_a + 1);
			return;
		}
		// Gap j runs from the end of reserved region j-1 (or 0) to the base of reserved
		// region j (or the end of the address space).
		for (; idx_b < long(reserved->count) + 1; idx_b++) {
			phys_addr_t r_start = idx_b ? region_end(&reserved->regions[idx_b - 1]) : 0;
			phys_addr_t r_end = idx_b < long(reserved->count)
						    ? reserved->regions[idx_b].base
						    : ADDRESS_SPACE_END;
			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				*out_start = m_start > r_start ? m_start : r_start;
				*out_end = m_end < r_end ? m_end : r_end;
				if (out_node)
					*out_node = m->node;
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*position = u32(idx_a) | u64(u32(idx_b)) << 32;
				return;
			}
		}
	}
	*position = MEMBLOCK_POSITION_START;
}

__init void
memblock_free_range_prev(u64 *position, int node, const region_array *memory,
			 const region_array *reserved, phys_addr_t *out_start,
			 phys_addr_t *out_end, int *out_node)
{
	long idx_a = long(s32(u32(*position))), idx_b = long(s32(u32(*position >> 32)));
	if (*position == MEMBLOCK_POSITION_START) {
		idx_a = long(memory->count) - 1;
		idx_b = reserved ? long(reserved->count) : 0;
	}
	node = node_any_if_deprecated(node);

	for (; idx_a >= 0; idx_a--) {
		const region_entry *m = &memory->regions[idx_a];
		phys_addr_t m_start = m->base, m_end = region_end(m);
		if (node != NUMA_NO_NODE && node != m->node)
			continue;
		if (!reserved) {
			*out_start = m_start;
			*out_end = m_end;
			if (out_node)
				*out_node = m->node;
			idx_a--;
			*position = u32(s32(idx_a)) | u64(u32(s32(idx_b))) << 32;
			return;
		}
		for (; idx_b >= 0; idx_b--) {
			phys_addr_t r_start = idx_b ? region_end(&reserved->regions[idx_b - 1]) : 0;
			phys_addr_t r_end = idx_b < long(reserved->count)
						    ? reserved->regions[idx_b].base
						    : ADDRESS_SPACE_END;
			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				*out_start = m_start > r_start ? m_start : r_start;
				*out_end = m_end < r_end ? m_end : r_end;
				if (out_node)
					*out_node = m->node;
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				*position = u32(s32(idx_a)) | u64(u32(s32(idx_b))) << 32;
				return;
			}
		}
	}
	*position = MEMBLOCK_POSITION_START;
}

__init void
memblock_pfn_range_next(int *position, int node, unsigned long *out_start_pfn,
			unsigned long *out_end_pfn, int *out_node)
{
	const region_array *array = &memblock.memory;
	while (++*position < int(array->count)) {
		const region_entry *r = &array->regions[*position];
		if (pfn_up(r->base) >= pfn_down(region_end(r)))
			continue;
		if (node != MEMBLOCK_NO_NODE && node != NUMA_NO_NODE && r->node != node)
			continue;
		*out_start_pfn = pfn_up(r->base);
		*out_end_pfn = pfn_down(region_end(r));
		if (out_node)
			*out_node = r->node;
		return;
	}
	*position = -1;
}

__init int
memblock_debug_option(char *value)
{
	if (value && strstr(value, "debug"))
		memblock_debug = 1;
	return 0;
}

early_option_register(memblock, "memblock", memblock_debug_option);

} // namespace kernel
