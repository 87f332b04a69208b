// The boot memory allocator: one bit per page frame of each node (set = reserved). The
// architecture sets a node up with everything reserved, frees the usable RAM and reserves
// what is taken; start-up then allocates by searching the bitmap from a goal, with a limit
// and an alignment, packing small blocks into the tail page of the one before; at the end
// bootmem_release_all hands every free frame to the page allocator.
//
// Start-up code on the boot task with interrupts off; nothing is locked.
#include <lib/compiler.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/bootmem.h>
#include <kernel/mm/crashlog.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/find_bit.h>
#include <lib/string.h>

#include "boot_memory.h"
#include "bootmem_internal.h"

namespace kernel {

// Keeps one bitmap per node and serves marking, allocation and the final release from it. The
// marking calls turn addresses into page frames and end in mark_bootmem_node, which works through
// __reserve and __free. Front ends such as bootmem_alloc_try go to the object allocator once it is
// up; until then the search runs in alloc_bootmem_bdata, where hint_index and last_end_offset
// carry over from one allocation to the next. A node must be set up before it is marked or
// searched, and free_all_bootmem_core ends its use by clearing the bitmap pointer.
int bootmem_debug;

namespace {

bootmem_node_map node_maps[1];
// An empty list is a head linked to itself; init_bootmem_core keeps the nodes sorted by first
// frame, which the walks below rely on.
list_link node_list = {&node_list, &node_list};

#define bootmem_trace(fmt, ...)                                                             \
	do {                                                                                \
		if (bootmem_debug)                                                          \
			printk(KERN_INFO "bootmem::%s " fmt, __func__, ##__VA_ARGS__);      \
	} while (0)

ptrdiff_t
map_index(const bootmem_node_map *map)
{
	return map >= node_maps && map < node_maps + 1 ? map - node_maps : 0;
}

unsigned long
bitmap_bytes(unsigned long frames)
{
	return ((frames + 7) / 8 + sizeof(u32) - 1) & ~(sizeof(u32) - 1);
}

bootmem_node_map *
map_entry(list_link *link)
{
	return container_of(link, bootmem_node_map, link);
}

// Absolute alignment of a bit index and of a byte offset from the node's first frame.
unsigned long
index_aligned(const bootmem_node_map *map, unsigned long index, unsigned long step)
{
	// Alignment holds for the physical frame number, not the index: with first_pfn 3, index 2 and
	// step 4, frame 5 goes up to 8, which is index 5.
	unsigned long base = map->first_pfn;
	return ((base + index + step - 1) / step) * step - base;
}

u64
offset_aligned(const bootmem_node_map *map, u64 offset, u64 alignment)
{
	u64 base = u64(map->first_pfn) << BOOT_PAGE_SHIFT;
	return ((base + offset + alignment - 1) & ~(alignment - 1)) - base;
}

__init void
__free(bootmem_node_map *map, unsigned long first, unsigned long end)
{
	bootmem_trace("nid=%td start=%lx end=%lx\n", map_index(map), first + map->first_pfn,
		      end + map->first_pfn);
	// Without this the next search would start above the frames freed here and find them only on
	// its fallback.
	if (map->hint_index > first)
		map->hint_index = first;
	for (unsigned long i = first; i < end; i++) {
		u32 bit = 1u << (i % 32);
		if (!(map->bitmap[i / 32] & bit))
			panic("bootmem: double free of PFN %lx", i + map->first_pfn);
		map->bitmap[i / 32] &= ~bit;
	}
}

__init int
__reserve(bootmem_node_map *map, unsigned long first, unsigned long end, int flags)
{
	bool exclusive = flags & BOOTMEM_EXCLUSIVE;
	bootmem_trace("nid=%td start=%lx end=%lx flags=%x\n", map_index(map),
		      first + map->first_pfn, end + map->first_pfn, flags);
	// Frames already reserved are accepted unless BOOTMEM_EXCLUSIVE is given. In that case every
	// bit before the clash was clear on entry, so clearing them again restores the bitmap.
	for (unsigned long i = first; i < end; i++) {
		u32 bit = 1u << (i % 32);
		if (map->bitmap[i / 32] & bit) {
			if (exclusive) {
				// Undo this call's own part and refuse.
				for (unsigned long j = first; j < i; j++)
					map->bitmap[j / 32] &= ~(1u << (j % 32));
				return -EBUSY;
			}
			bootmem_trace("silent double reserve of PFN %lx\n", i + map->first_pfn);
			continue;
		}
		map->bitmap[i / 32] |= bit;
	}
	return 0;
}

// Splits a range at node borders. pos is the next frame to mark; once part of the range is done,
// the following node has to continue exactly there, otherwise there is a hole and start-up stops.
__init int
bootmem_mark_range(unsigned long start, unsigned long end, bool reserve, int flags)
{
	unsigned long pos = start;
	for (list_link *l = node_list.next; l != &node_list; l = l->next) {
		bootmem_node_map *map = map_entry(l);
		if (pos < map->first_pfn || pos >= map->end_pfn) {
			if (pos != start)
				panic("bootmem: hole in the nodes at PFN %lx", pos);
			continue;
		}
		unsigned long max = end < map->end_pfn ? end : map->end_pfn;
		int err = mark_bootmem_node(map, pos, max, reserve, flags);
		if (reserve && err) {
			// The failing node has undone its own part in __reserve; the parts in the nodes before
			// it are freed here.
			if (pos > start)
				(void)bootmem_mark_range(start, pos, false, 0);
			return err;
		}
		if (max == end)
			return 0;
		pos = map->end_pfn;
	}
	panic("bootmem: PFN range %lx-%lx outside every node", start, end);
}

__init void
bootmem_late_warn_once(bool *warned, int line)
{
	if (!*warned) {
		*warned = true;
		warn_slowpath_null("mm/bootmem", line);
	}
}

// Served by the object allocator once it is up.
__init void *
slab_instead(size_t size, bool *warned, int line)
{
	bootmem_late_warn_once(warned, line);
	// KMALLOC_ZERO because alloc_bootmem_bdata also returns cleared memory, so callers can count
	// on zeros either way.
	return __kmalloc(size, GFP_KERNEL | KMALLOC_ZERO);
}

[[noreturn]] __init void
bootmem_alloc_failed(size_t size)
{
	printk(KERN_ALERT "bootmem alloc of %lu bytes failed!\n", (unsigned long)size);
	panic("Out of memory");
}

// The goal is a wish, the limit is not: after a failure one more round runs with goal 0 and the
// same limit.
__init void *
bootmem_alloc_nopanic(size_t size, size_t align, uintptr_t goal, uintptr_t limit)
{
	for (;;) {
		void *p = bootmem_alloc_any_node(&node_list, size, align, goal, limit);
		if (p || !goal)
			return p;
		goal = 0;
	}
}

__init void *
bootmem_node_alloc_try_limit(bootmem_node_map *map, size_t size, size_t align, uintptr_t goal,
			     uintptr_t limit)
{
	for (;;) {
		// alloc_bootmem_bdata panics when goal and size pass the limit, so here the limit gives
		// way. The order tried is this node, then any node, then both again without the goal.
		if (limit && u64(goal) + size > limit)
			limit = 0;
		void *p = alloc_bootmem_bdata(map, size, align, goal, limit);
		if (!p)
			p = bootmem_alloc_any_node(&node_list, size, align, goal, limit);
		if (p || !goal)
			return p;
		goal = 0;
	}
}

__init bootmem_node_map *
node_map_of(int node)
{
	(void)node;	// one node
	return &node_maps[0];
}

} // namespace

__init unsigned long
bootmem_map_pages(unsigned long frames)
{
	return (bitmap_bytes(frames) + BOOT_PAGE_SIZE - 1) >> BOOT_PAGE_SHIFT;
}

__init void
bootmem_map_prepare(bootmem_node_map *map, u32 *bitmap, unsigned long start_pfn,
		    unsigned long end_pfn)
{
	map->bitmap = bitmap;
	map->first_pfn = start_pfn;
	map->end_pfn = end_pfn;
	map->last_end_offset = 0;
	map->hint_index = 0;
	// Everything starts reserved, including the spare bits after end_pfn in the last word, so none
	// of them looks free.
	memset(bitmap, 0xff, bitmap_bytes(end_pfn - start_pfn));
}

__init int
mark_bootmem_node(bootmem_node_map *map, unsigned long start, unsigned long end, bool reserve,
		  int flags)
{
	bootmem_trace("nid=%td start=%lx end=%lx reserve=%d flags=%x\n", map_index(map), start,
		      end, reserve, flags);
	// The bitmap's own pages are given away at the hand-over, so a later marking would write into
	// memory that has a new owner.
	if (!map->bitmap)
		panic("bootmem: node %td used after the hand-over", map_index(map));
	if (start < map->first_pfn || end > map->end_pfn || start > end)
		panic("bootmem: range %lx-%lx outside node %lx-%lx", start, end, map->first_pfn,
		      map->end_pfn);
	unsigned long sidx = start - map->first_pfn, eidx = end - map->first_pfn;
	if (reserve)
		return __reserve(map, sidx, eidx, flags);
	__free(map, sidx, eidx);
	return 0;
}

__init void *
alloc_bootmem_bdata(bootmem_node_map *map, size_t size, size_t align, uintptr_t goal,
		    uintptr_t limit)
{
	bootmem_trace("nid=%td size=%lx [%lu pages] align=%lx goal=%lx limit=%lx\n",
		      map_index(map), (unsigned long)size,
		      (unsigned long)((u64(size) + BOOT_PAGE_SIZE - 1) >> BOOT_PAGE_SHIFT),
		      (unsigned long)align, (unsigned long)goal, (unsigned long)limit);
	if (!size || (align & (align - 1)) || (limit && u64(goal) + size > limit))
		panic("bootmem: bad allocation of %lu bytes align=%lx goal=%lx limit=%lx",
		      (unsigned long)size, (unsigned long)align, (unsigned long)goal,
		      (unsigned long)limit);
	if (!map->bitmap)
		return nullptr;

	unsigned long min = map->first_pfn, max = map->end_pfn;
	unsigned long goal_pfn = goal >> BOOT_PAGE_SHIFT, limit_pfn = limit >> BOOT_PAGE_SHIFT;
	if (limit && max > limit_pfn)
		max = limit_pfn;
	if (max <= min)
		return nullptr;

	// In frames, at least one: 64 KiB gives 16, while anything below a page gives 1 and is dealt
	// with as a byte offset further down.
	unsigned long step = align >> BOOT_PAGE_SHIFT ? align >> BOOT_PAGE_SHIFT : 1;
	u64 pages = (u64(size) + BOOT_PAGE_SIZE - 1) >> BOOT_PAGE_SHIFT;
	unsigned long start = goal_pfn && min < goal_pfn && goal_pfn < max ? goal_pfn : min;
	start = ((start + step - 1) / step) * step;
	// fallback holds an index plus one, so 0 can mean none even when the search starts at index 0.
	unsigned long sidx = start - min, midx = max - min, fallback = 0;
	if (map->hint_index > sidx) {
		// Resume after the last allocation; fall back to the goal once that fails.
		fallback = sidx + 1;
		sidx = index_aligned(map, map->hint_index, step);
	}

	for (;;) {
		// When no bit is clear, find_next_zero_bit gives midx, which the test below treats as out
		// of room. Aligning can land on a taken frame, so the whole run is checked afterwards.
		sidx = index_aligned(map, find_next_zero_bit(map->bitmap, midx, sidx), step);
		u64 eidx = sidx + pages;
		if (sidx >= midx || eidx > midx) {
			if (!fallback)
				return nullptr;
			sidx = index_aligned(map, fallback - 1, step);
			fallback = 0;
			continue;
		}
		unsigned long taken = find_next_bit(map->bitmap, unsigned(eidx), sidx);
		// Go on behind the frame in the way. With step 4, a first_pfn of 0 and frame 8 taken at
		// the start of the run, aligning 8 gives 8 again, so a step is added to reach 12.
		if (taken < eidx) {
			sidx = index_aligned(map, taken, step);
			if (sidx == taken)
				sidx += step;
			continue;
		}

		// Continue inside the previous block's last page when it ends just before.
		u64 start_off;
		// Offsets count from the node's first frame. After a block ending at 0x1300 and with sidx
		// 2, a 0x200-byte block aligned to 32 starts at 0x1300 and ends at 0x1500: merge is 1,
		// hint_index is 2, and the range to reserve, 2 to 2, is empty. Starting early never needs
		// more frames than were found free.
		if ((map->last_end_offset & (BOOT_PAGE_SIZE - 1)) &&
		    (map->last_end_offset >> BOOT_PAGE_SHIFT) + 1 == sidx)
			start_off = offset_aligned(map, map->last_end_offset, align ? align : 1);
		else
			start_off = u64(sidx) << BOOT_PAGE_SHIFT;
		// The shared page was reserved with the earlier block; including it would make the
		// exclusive __reserve fail and panic.
		unsigned long merge = (start_off >> BOOT_PAGE_SHIFT) < sidx;
		u64 end_off = start_off + size;
		map->last_end_offset = (unsigned long)end_off;
		map->hint_index = (unsigned long)((end_off + BOOT_PAGE_SIZE - 1) >> BOOT_PAGE_SHIFT);
		if (__reserve(map, (unsigned long)(start_off >> BOOT_PAGE_SHIFT) + merge,
			      map->hint_index, BOOTMEM_EXCLUSIVE))
			panic("bootmem: block found free is taken");
		void *region = boot_phys_to_virt(u32((u64(map->first_pfn) << BOOT_PAGE_SHIFT) +
						     start_off));
		memset(region, 0, size);
		return region;
	}
}

__init void *
bootmem_alloc_any_node(list_link *nodes, size_t size, size_t align, uintptr_t goal,
		       uintptr_t limit)
{
	for (list_link *l = nodes->next; l != nodes; l = l->next) {
		bootmem_node_map *map = map_entry(l);
		// Nodes wholly below the goal are passed over. The list is sorted, so the first node at or
		// above the limit ends the walk.
		if (goal && map->end_pfn <= (goal >> BOOT_PAGE_SHIFT))
			continue;
		if (limit && map->first_pfn >= (limit >> BOOT_PAGE_SHIFT))
			break;
		if (void *p = alloc_bootmem_bdata(map, size, align, goal, limit))
			return p;
	}
	return nullptr;
}

__init void *
bootmem_alloc_retrying(list_link *nodes, size_t size, size_t align, uintptr_t goal)
{
	void *p = bootmem_alloc_any_node(nodes, size, align, goal, 0);
	return p || !goal ? p : bootmem_alloc_any_node(nodes, size, align, 0, 0);
}

__init unsigned long
free_all_bootmem_core(bootmem_node_map *map,
		      void (*release)(unsigned long pfn, unsigned order))
{
	if (!map->bitmap)
		return 0;
	// The bitmap's size is fixed by the frames it was made for, whatever the crash log
	// does to the node's end.
	unsigned long map_pfn = boot_virt_to_phys(map->bitmap) >> BOOT_PAGE_SHIFT;
	// The bitmap's frames must still be marked reserved here, or the loop would release them as
	// well as the code after it.
	unsigned long map_pages = bootmem_map_pages(map->end_pfn - map->first_pfn);
	crashlog_reserve_bootmem(map);
	unsigned long start = map->first_pfn, end = map->end_pfn, count = 0;
	const u32 *bitmap = map->bitmap;
	bootmem_trace("nid=%td start=%lx end=%lx\n", map_index(map), start, end);

	while (start < end) {
		unsigned long idx = start - map->first_pfn, shift = idx & 31;
		u32 vec = ~bitmap[idx / 32];
		// When first_pfn is not a multiple of 32, a word of the bitmap and an aligned group of
		// frames don't match. With first_pfn 8 and start 32, idx is 24: the top 8 bits of word 0
		// and the low 24 of word 1 are joined.
		if (shift) {
			vec >>= shift;
			if (end - start >= 32)
				vec |= ~bitmap[idx / 32 + 1] << (32 - shift);
		}
		// Thirty-two free frames on a 32-frame boundary go out as one block of order 5. The test
		// uses start, not idx, as buddy blocks are aligned by frame number.
		if (!(start & 31) && end - start >= 32 && vec == ~0u) {
			release(start, 5);
			count += 32;
			start += 32;
			continue;
		}
		// Frame by frame up to the next 32-aligned one, never past the node's end (a
		// crash-log block may have lowered it inside a word).
		unsigned long next = (start + 32) & ~31ul;
		for (unsigned long pfn = start; vec && pfn < next && pfn < end; pfn++, vec >>= 1) {
			if (vec & 1) {
				release(pfn, 0);
				count++;
			}
		}
		start = next;
	}

	// The bitmap itself.
	for (unsigned long i = 0; i < map_pages; i++)
		release(map_pfn + i, 0);
	count += map_pages;
	// From now on marking panics, alloc_bootmem_bdata returns null and a second release of this
	// node counts 0.
	map->bitmap = nullptr;
	bootmem_trace("nid=%td released=%lx\n", map_index(map), count);
	return count;
}

namespace {

__init unsigned long
init_bootmem_core(bootmem_node_map *map, unsigned long map_pfn, unsigned long start_pfn,
		  unsigned long end_pfn)
{
	bootmem_map_prepare(map, static_cast<u32 *>(boot_phys_to_virt(u32(map_pfn << BOOT_PAGE_SHIFT))),
			    start_pfn, end_pfn);
	list_link *l = node_list.next;
	while (l != &node_list && map_entry(l)->first_pfn <= start_pfn)
		l = l->next;
	list_add_tail(&map->link, l);
	unsigned long bytes = bitmap_bytes(end_pfn - start_pfn);
	bootmem_trace("nid=%td start=%lx map=%lx end=%lx mapsize=%lx\n", map_index(map),
		      start_pfn, map_pfn, end_pfn, bytes);
	return bytes;
}

} // namespace

__init unsigned long
bootmem_node_setup(int node, unsigned long map_pfn, unsigned long start_pfn,
		   unsigned long end_pfn)
{
	return init_bootmem_core(node_map_of(node), map_pfn, start_pfn, end_pfn);
}

namespace {

// The lowest and highest low page frames of the flat set-up.
unsigned long bootmem_min_low_pfn, bootmem_max_low_pfn;

} // namespace

__init unsigned long
bootmem_setup_flat(unsigned long map_pfn, unsigned long pages)
{
	bootmem_min_low_pfn = map_pfn;
	bootmem_max_low_pfn = pages;
	return bootmem_node_setup(0, map_pfn, 0, pages);
}

__init void
bootmem_mark_free(unsigned long address, unsigned long size)
{
	// Rounded inwards, so a page only partly in the range stays reserved: 0x2000 bytes at 0x1800
	// free frame 2 alone. A range without a whole page frees nothing.
	unsigned long start = pfn_up(u32(address));
	unsigned long end = (u64(address) + size) >> BOOT_PAGE_SHIFT;
	if (start < end)
		(void)bootmem_mark_range(start, end, false, 0);
}

__init int
bootmem_mark_reserved(unsigned long address, unsigned long size, int flags)
{
	// Rounded outwards, so each page touched is kept: 0x2000 bytes at 0x1800 reserve frames 1 to
	// 3. Only with BOOTMEM_EXCLUSIVE can the result be an error.
	unsigned long start = address >> BOOT_PAGE_SHIFT;
	unsigned long end = (unsigned long)((u64(address) + size + BOOT_PAGE_SIZE - 1) >>
					    BOOT_PAGE_SHIFT);
	return start < end ? bootmem_mark_range(start, end, true, flags) : 0;
}

__init void
bootmem_node_mark_free(int node, unsigned long address, unsigned long size)
{
	unsigned long start = pfn_up(u32(address));
	unsigned long end = (u64(address) + size) >> BOOT_PAGE_SHIFT;
	// Unlike bootmem_mark_free this doesn't split: a range that leaves the node panics in
	// mark_bootmem_node.
	if (start < end)
		(void)mark_bootmem_node(node_map_of(node), start, end, false, 0);
}

__init int
bootmem_node_mark_reserved(int node, unsigned long address, unsigned long size, int flags)
{
	unsigned long start = address >> BOOT_PAGE_SHIFT;
	unsigned long end = (unsigned long)((u64(address) + size + BOOT_PAGE_SIZE - 1) >>
					    BOOT_PAGE_SHIFT);
	return start < end ? mark_bootmem_node(node_map_of(node), start, end, true, flags) : 0;
}

__init void *
bootmem_alloc_try(size_t size, size_t align, uintptr_t goal)
{
	static bool warned;
	if (slab_allocator_ready())
		return slab_instead(size, &warned, __LINE__);
	return bootmem_alloc_nopanic(size, align, goal, 0);
}

__init void *
bootmem_alloc_or_panic(size_t size, size_t align, uintptr_t goal)
{
	static bool warned;
	if (slab_allocator_ready())
		return slab_instead(size, &warned, __LINE__);
	void *p = bootmem_alloc_nopanic(size, align, goal, 0);
	if (!p)
		bootmem_alloc_failed(size);
	return p;
}

// On this 32-bit system the low limit (4 GiB - 1) removes nothing.
__init void *
bootmem_alloc_low_try(size_t size, size_t align, uintptr_t goal)
{
	return bootmem_alloc_try(size, align, goal);
}

__init void *
bootmem_alloc_low_or_panic(size_t size, size_t align, uintptr_t goal)
{
	return bootmem_alloc_or_panic(size, align, goal);
}

__init void *
bootmem_node_alloc_try(int node, size_t size, size_t align, uintptr_t goal)
{
	static bool warned;
	if (slab_allocator_ready())
		return slab_instead(size, &warned, __LINE__);
	// The node is a preference as well; other nodes are searched before the goal is given up.
	return bootmem_node_alloc_try_limit(node_map_of(node), size, align, goal, 0);
}

namespace {

// The limit is not passed on: on this system no node reaches above it.
__init void *
bootmem_node_alloc_or_panic_limit(int node, size_t size, size_t align, uintptr_t goal,
				  uintptr_t)
{
	// Shared by the plain, high and low node forms, which therefore warn once between them.
	static bool warned;
	if (slab_allocator_ready())
		return slab_instead(size, &warned, __LINE__);
	void *p = bootmem_node_alloc_try_limit(node_map_of(node), size, align, goal, 0);
	if (!p)
		bootmem_alloc_failed(size);
	return p;
}

} // namespace

__init void *
bootmem_node_alloc_or_panic(int node, size_t size, size_t align, uintptr_t goal)
{
	return bootmem_node_alloc_or_panic_limit(node, size, align, goal, 0);
}

// No node ends above 4 GiB on this system, so the high form is the plain node form.
__init void *
bootmem_node_alloc_high(int node, size_t size, size_t align, uintptr_t goal)
{
	return bootmem_node_alloc_or_panic(node, size, align, goal);
}

__init void *
bootmem_node_alloc_low_or_panic(int node, size_t size, size_t align, uintptr_t goal)
{
	return bootmem_node_alloc_or_panic_limit(node, size, align, goal, 0xffffffff);
}

namespace {

// The hand-over counts every zone's managed pages afresh, once per boot.
__init void
zones_managed_reset()
{
	static bool done;
	if (done)
		return;
	done = true;
	for (zone &z : pgdat.node_zones)
		z.managed_pages = 0;
}

__init void
release_to_page_allocator(unsigned long pfn, unsigned order)
{
	bootmem_pages_release(pfn_to_page(pfn), order);
}

} // namespace

__init unsigned long
bootmem_release_all()
{
	// Has to come before the first release, as clearing afterwards would lose the pages counted.
	zones_managed_reset();
	unsigned long total = 0;
	for (list_link *l = node_list.next; l != &node_list; l = l->next)
		total += free_all_bootmem_core(map_entry(l), release_to_page_allocator);
	totalram_pages += total;
	return total;
}

// Leaves the bitmap alone, so it works after the hand-over; the frames must not have been released
// already. The range is rounded inwards as in bootmem_mark_free.
__init void
bootmem_free_late(unsigned long address, unsigned long size)
{
	unsigned long start = pfn_up(u32(address));
	unsigned long end = (u64(address) + size) >> BOOT_PAGE_SHIFT;
	for (unsigned long pfn = start; pfn < end; pfn++) {
		bootmem_pages_release(pfn_to_page(pfn), 0);
		totalram_pages++;
	}
}

__init int
bootmem_debug_option(char *)
{
	bootmem_debug = 1;
	return 0;
}

early_option_register(bootmem_debug, "bootmem_debug", bootmem_debug_option);

} // namespace kernel
