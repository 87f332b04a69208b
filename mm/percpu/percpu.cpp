// The per-CPU allocator's front: allocation and freeing, the balance work that keeps a few
// free backed pages ready for atomic requests and frees surplus empty chunks, and the boot
// steps (first chunk from boot memory, its map moved to kmalloc, deferred work enabled).
//
// The balance work runs from the system work queue under the allocation mutex; until the
// "subsys" init level enables it, nothing schedules it.
#include <kernel/init/initcall.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/bootmem.h>
#include <kernel/mm/page.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "percpu_chunk.h"
#include "percpu_layout.h"

namespace kernel {

// Fifteen lists, indexes 0 to 14. Index 14 takes chunks with the whole unit free; index 0 takes
// those with under four bytes left, which the allocation scan never visits because
// percpu_slot_of_size returns at least 1. The heads are linked only in percpu_layout_setup.
list_link pcpu_slot[PCPU_NR_SLOTS];
list_link pcpu_map_extend_chunks = {&pcpu_map_extend_chunks, &pcpu_map_extend_chunks};
pcpu_chunk *pcpu_first_chunk;
pcpu_chunk *pcpu_reserved_chunk;
int pcpu_reserved_chunk_limit;
int pcpu_nr_empty_pop_pages;
// Set when an atomic request fails and consumed by balance_populate, which then asks for the full
// page target whatever the counter says.
bool pcpu_atomic_alloc_failed;
bool pcpu_async_enabled;
// The first chunk's map until the object allocator can hold it; boot-only.
__initdata int pcpu_early_map[PCPU_EARLY_MAP_ENTRIES];
bool pcpu_early_map_moved;

namespace {

mutex pcpu_alloc_mutex = MUTEX_INITIALIZER(pcpu_alloc_mutex);
int pcpu_warn_limit = 10;

void percpu_balance_work(work_struct *work);
work_struct pcpu_balance_work = {WORK_STRUCT_NO_POOL,
	{&pcpu_balance_work.entry, &pcpu_balance_work.entry}, percpu_balance_work};

pcpu_chunk first_chunk_record;

// Any context: a queued work item is not queued again.
void
schedule_balance_work()
{
	// A request made before percpu_init_late is dropped, not remembered; the next trigger after it
	// queues the work.
	if (pcpu_async_enabled)
		(void)schedule_work(&pcpu_balance_work);
}

// Step 1 and 2: every empty chunk but the first of the last slot goes. The first chunk is
// boot memory and never freed, so it is never collected.
void
balance_free_empty_chunks()
{
	list_link to_free = {&to_free, &to_free};
	{
		irq_guard guard;
		list_link *free_head = &pcpu_slot[PCPU_NR_SLOTS - 1];
		pcpu_chunk *chunk, *next;
		list_for_each_entry_safe(chunk, next, free_head, list) {
			// One empty chunk stays behind as a spare, so alternating frees and allocations do not
			// destroy and rebuild a chunk each time.
			if (&chunk->list == free_head->next)
				continue;
			if (chunk->immutable) {
				warn_slowpath_null("mm/percpu", 1123);
				continue;
			}
			// The chunk may still wait for a larger map. Left on that list, it would be reached by
			// balance_extend_maps after its memory was freed.
			list_del_init(&chunk->map_extend_list);
			list_move(&chunk->list, &to_free);
		}
	}
	pcpu_chunk *chunk, *next;
	list_for_each_entry_safe(chunk, next, &to_free, list) {
		{
			// Takes the chunk's backed pages out of the shared empty-page counter, 8 for a fully
			// backed chunk. Interrupts are off only for this, not for the destruction that
			// follows.
			irq_guard guard;
			percpu_pages_mark_unpopulated(chunk, 0, PCPU_UNIT_PAGES);
		}
		percpu_chunk_destroy(chunk);
	}
}

// Step 3: maps that atomic requests found nearly full.
void
balance_extend_maps()
{
	// Each turn unlinks one chunk with interrupts off, then grows its map with them on, because
	// percpu_map_grow allocates with GFP_KERNEL. The chunk cannot vanish in between: chunks are
	// destroyed only by this same work, under the mutex.
	for (;;) {
		pcpu_chunk *chunk = nullptr;
		{
			irq_guard guard;
			if (!list_empty(&pcpu_map_extend_chunks)) {
				chunk = list_first_entry(&pcpu_map_extend_chunks, pcpu_chunk,
							 map_extend_list);
				list_del_init(&chunk->map_extend_list);
			}
		}
		if (!chunk)
			return;
		// Passing false asks for the sleeping margin of 64 entries. With map_used 1 and map_alloc
		// 16, 65 entries are needed, so 16 doubles up to 128.
		int capacity = percpu_map_growth_needed(chunk, false);
		if (capacity)
			(void)percpu_map_grow(chunk, capacity);
	}
}

// Step 4: enough backed empty pages for atomic requests.
void
balance_populate()
{
	for (;;) {
		int wanted;
		if (pcpu_atomic_alloc_failed) {
			wanted = PCPU_EMPTY_POP_PAGES_HIGH;
			pcpu_atomic_alloc_failed = false;
		} else {
			// The shortfall is clamped to 0..4: a count of 1 wants 3 more pages, a count of 8
			// gives -4 and so 0.
			wanted = PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages;
			wanted = wanted < 0 ? 0 : wanted > PCPU_EMPTY_POP_PAGES_HIGH
							 ? PCPU_EMPTY_POP_PAGES_HIGH
							 : wanted;
		}
		// Starts at slot 10 (fls(4096) is 13, minus 3), since chunks in lower slots have less than
		// a page free.
		for (int slot = percpu_slot_of_size(PCPU_PAGE_SIZE);
		     slot < PCPU_NR_SLOTS && wanted; slot++) {
			irq_guard guard;
			pcpu_chunk *chunk;
			list_for_each_entry(chunk, &pcpu_slot[slot], list) {
				if (chunk->nr_populated == PCPU_UNIT_PAGES)
					continue;
				for (int pg = 0; pg < PCPU_UNIT_PAGES && wanted; pg++) {
					if (chunk->populated & (1ul << pg))
						continue;
					percpu_pages_mark_populated(chunk, pg, pg + 1);
					wanted--;
				}
				break;
			}
		}
		if (!wanted)
			return;
		// A new chunk arrives fully backed and adds 8 to the counter itself, so the next pass
		// normally computes 0 wanted pages and returns.
		pcpu_chunk *chunk = percpu_chunk_new();
		if (!chunk)
			return;
		irq_guard guard;
		percpu_chunk_refile(chunk, -1);
	}
}

void
percpu_balance_work(work_struct *)
{
	// Held across all three steps. Freeing comes first because it lowers the empty-page counter,
	// from which the last step works out what to add.
	mutex_guard guard(&pcpu_alloc_mutex);
	balance_free_empty_chunks();
	balance_extend_maps();
	balance_populate();
}

void
allocation_failure_report(size_t size, size_t align, bool atomic, const char *reason)
{
	// Only sleeping requests are reported, ten times at most; atomic failures are silent here and
	// leave work for the balance step instead.
	if (!atomic && pcpu_warn_limit) {
		printk(KERN_WARNING "PERCPU: allocation failed, size=%zu align=%zu atomic=%d, %s\n",
		       size, align, atomic, reason);
		dump_stack();
		if (!--pcpu_warn_limit)
			printk(KERN_INFO "PERCPU: limit reached, disable warning\n");
	}
	if (atomic) {
		pcpu_atomic_alloc_failed = true;
		schedule_balance_work();
	}
}

} // namespace

// Unchecked: only callers that may sleep take pcpu_alloc_mutex.
void *
percpu_area_alloc(size_t req_size, size_t req_align, bool reserved, gfp_t gfp)
	NO_THREAD_SAFETY_ANALYSIS
{
	bool atomic = (gfp & GFP_KERNEL) != GFP_KERNEL;
	// Offsets must be even because bit 0 of a map entry is the in-use flag, so alignment is at
	// least 2 and a size of 13 becomes 14. The alignment must be a power of two, as fit_in_area
	// masks with align - 1.
	size_t align = req_align < 2 ? 2 : req_align;
	size_t size = (req_size + 1) & ~size_t(1);
	if (!req_size || req_size > PCPU_MIN_UNIT_SIZE || align > PERCPU_MAX_ALIGN) {
		warn_slowpath_fmt("mm/percpu", 893,
				  "illegal size (%zu) or align (%zu) for percpu allocation\n",
				  req_size, req_align);
		return nullptr;
	}
	if (!pcpu_first_chunk)
		return nullptr;

	if (!atomic)
		mutex_lock(&pcpu_alloc_mutex);
	const char *reason = "failed to allocate new chunk";
	pcpu_chunk *chunk = nullptr;
	int off = -1;
	int occupied = 0;
	u32 flags = local_irq_save();

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		// The hint is tested again after each growth, because interrupts were on meanwhile and an
		// atomic request may have taken the space.
		for (;;) {
			if (int(size) > chunk->contig_hint) {
				reason = "alloc from reserved chunk failed";
				goto fail_locked;
			}
			int capacity = percpu_map_growth_needed(chunk, atomic);
			if (!capacity)
				break;
			if (atomic) {
				reason = "failed to extend area map of reserved chunk";
				goto fail_locked;
			}
			local_irq_restore(flags);
			if (percpu_map_grow(chunk, capacity) < 0) {
				reason = "failed to extend area map of reserved chunk";
				goto fail;
			}
			flags = local_irq_save();
		}
		off = percpu_chunk_fit(chunk, int(size), int(align), atomic, &occupied);
		if (off >= 0)
			goto found;
		reason = "alloc from reserved chunk failed";
		goto fail_locked;
	}

// Every path that turned interrupts back on returns here: the slot lists may have changed, so the
// old list position cannot be trusted.
restart:
	// A 16-byte request starts at slot 2 (fls is 5, minus 3); chunks in lower slots have fewer
	// than 16 bytes free.
	for (int slot = percpu_slot_of_size(int(size)); slot < PCPU_NR_SLOTS; slot++) {
		// A failed fit may refile the chunk into another slot: keep its old successor.
		pcpu_chunk *next;
		list_for_each_entry_safe(chunk, next, &pcpu_slot[slot], list) {
			if (int(size) > chunk->contig_hint)
				continue;
			int capacity = percpu_map_growth_needed(chunk, atomic);
			if (capacity) {
				// An atomic request cannot grow the map, so it tries the next chunk;
				// percpu_map_growth_needed has already queued this one for the balance work.
				if (atomic)
					continue;
				local_irq_restore(flags);
				if (percpu_map_grow(chunk, capacity) < 0) {
					reason = "failed to extend area map";
					goto fail;
				}
				flags = local_irq_save();
				goto restart;
			}
			off = percpu_chunk_fit(chunk, int(size), int(align), atomic, &occupied);
			if (off >= 0)
				goto found;
		}
	}
	local_irq_restore(flags);
	if (atomic)
		goto fail;
	// Interrupts were on for a moment, so a free may have emptied a chunk since the scan. In that
	// case a rescan is enough and no new chunk is made.
	if (list_empty(&pcpu_slot[PCPU_NR_SLOTS - 1])) {
		pcpu_chunk *fresh = percpu_chunk_new();
		if (!fresh) {
			reason = "failed to allocate new chunk";
			goto fail;
		}
		flags = local_irq_save();
		percpu_chunk_refile(fresh, -1);
	} else {
		flags = local_irq_save();
	}
	goto restart;

found:
	if (!atomic) {
		// An area of 16 bytes at offset 4090 ends at 4106, so first is 0 and end is 2: both pages
		// it touches must be backed.
		int first = off / PCPU_PAGE_SIZE;
		int end = (off + int(size) + PCPU_PAGE_SIZE - 1) / PCPU_PAGE_SIZE;
		for (int pg = first; pg < end; pg++)
			if (!(chunk->populated & (1ul << pg)) && chunk->immutable)
				warn_slowpath_null("mm/percpu", 998);
		percpu_pages_mark_populated(chunk, first, end);
	}
	// Pages backed just above were counted as empty, so the ones this area wholly covers come off
	// afterwards. Taking 8192 bytes at offset 0 of an empty chunk subtracts 2.
	if (chunk != pcpu_reserved_chunk)
		pcpu_nr_empty_pop_pages -= occupied;
	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		schedule_balance_work();
	local_irq_restore(flags);

	{
		char *ptr = chunk->base_addr + off;
		// Clearing can run with interrupts on, since the area is already marked in use and no
		// other request can be given it.
		memset(ptr, 0, size);
		if (!atomic)
			mutex_unlock(&pcpu_alloc_mutex);
		return ptr;
	}

// Jump here with interrupts still off, and to the next label once they are restored. The report
// comes after the mutex is released.
fail_locked:
	local_irq_restore(flags);
fail:
	if (!atomic)
		mutex_unlock(&pcpu_alloc_mutex);
	allocation_failure_report(req_size, req_align, atomic, reason);
	return nullptr;
}

void *
__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return percpu_area_alloc(size, align, false, gfp);
}

void *
__alloc_percpu(size_t size, size_t align)
{
	return percpu_area_alloc(size, align, false, GFP_KERNEL);
}

void
free_percpu(void *ptr)
{
	if (!ptr)
		return;
	irq_guard guard;
	pcpu_chunk *chunk = percpu_chunk_of(ptr);
	int occupied;
	percpu_chunk_free_area(chunk, int(static_cast<char *>(ptr) - chunk->base_addr), &occupied);
	if (chunk != pcpu_reserved_chunk)
		pcpu_nr_empty_pop_pages += occupied;
	// Only a chunk that is now entirely free can be surplus, and the work is queued only if the
	// last slot holds another one, as balancing keeps one.
	if (chunk->free_size != PCPU_UNIT_SIZE)
		return;
	pcpu_chunk *pos;
	list_for_each_entry(pos, &pcpu_slot[PCPU_NR_SLOTS - 1], list)
		if (pos != chunk) {
			schedule_balance_work();
			break;
		}
}

namespace {

unsigned int boot_cpu_map[NR_CPUS];
pcpu_group_info boot_group;

} // namespace

pcpu_alloc_info pcpu_boot_layout;

// One group of one unit for CPU 0, all of it dynamic space.
__init void
percpu_first_chunk_setup()
{
	void *base = bootmem_alloc_try(PCPU_UNIT_SIZE, PAGE_SIZE, 16u << 20);
	if (!base)
		panic("Failed to allocate memory for percpu areas.");

	boot_cpu_map[0] = 0;
	// The layout keeps pointers to this group and its CPU map, so both have static storage rather
	// than living on this function's stack.
	boot_group = {.nr_units = 1, .base_offset = 0, .cpu_map = boot_cpu_map};
	pcpu_boot_layout = {.static_size = 0, .reserved_size = 0, .dyn_size = PCPU_UNIT_SIZE,
			    .unit_size = PCPU_UNIT_SIZE, .atom_size = PCPU_UNIT_SIZE,
			    .alloc_size = PCPU_UNIT_SIZE, .nr_groups = 1, .groups = &boot_group};

	percpu_layout_dump(KERN_DEBUG, &pcpu_boot_layout);
	if (percpu_layout_setup(&pcpu_boot_layout, base) < 0)
		panic("Failed to initialize percpu areas.");
}

__init int
percpu_layout_setup(const pcpu_alloc_info *info, void *base)
{
	const char *reason = percpu_layout_check(info, base);
	if (reason) {
		printk(KERN_EMERG "PERCPU: failed to initialize, %s\n", reason);
		printk(KERN_EMERG "PERCPU: cpu_possible_mask=%x\n", (1u << NR_CPUS) - 1);
		percpu_layout_dump(KERN_EMERG, info);
		panic("Failed to initialize percpu areas.");
	}

	for (auto &slot : pcpu_slot)
		list_init(&slot);

	// One empty, used static area at 0, the dynamic space after it, the end marker.
	pcpu_chunk *chunk = &first_chunk_record;
	*chunk = {};
	// percpu_chunk_refile moves the chunk with list_move, which unlinks it first, so the links
	// must point to themselves rather than be zero.
	list_init(&chunk->list);
	list_init(&chunk->map_extend_list);
	chunk->base_addr = static_cast<char *>(base);
	chunk->map = pcpu_early_map;
	chunk->map_alloc = PCPU_EARLY_MAP_ENTRIES;
	chunk->immutable = true;
	chunk->populated = (1ul << PCPU_UNIT_PAGES) - 1;
	chunk->nr_populated = PCPU_UNIT_PAGES;
	chunk->free_size = int(info->dyn_size);
	chunk->contig_hint = chunk->free_size;
	// With no static space and 32768 dynamic bytes the entries are 1, 0 and 32769: a zero-length
	// used area, a free area at 0, and the sentinel at index 2.
	chunk->map[0] = int(info->static_size) | 1;
	chunk->map[1] = int(info->static_size);
	chunk->map[2] = (int(info->static_size) + chunk->free_size) | 1;
	chunk->map_used = 2;

	pcpu_first_chunk = chunk;
	pcpu_reserved_chunk = nullptr;
	// Set directly because the populated bits above were written by hand, without
	// percpu_pages_mark_populated and its counting.
	pcpu_nr_empty_pop_pages = PCPU_UNIT_PAGES;
	percpu_chunk_refile(chunk, -1);
	return 0;
}

// Must run once the slab allocator is ready, since percpu_meta_zalloc returns null before that and
// the result is a panic, and before the boot-only early map is handed back.
__init void
percpu_maps_to_slab()
{
	pcpu_chunk *chunks[] = {pcpu_first_chunk, pcpu_reserved_chunk};
	for (pcpu_chunk *chunk : chunks) {
		// A map that percpu_map_grow has already replaced needs no move.
		if (!chunk || chunk->map != pcpu_early_map)
			continue;
		int *map = static_cast<int *>(percpu_meta_zalloc(sizeof(pcpu_early_map)));
		if (!map)
			panic("percpu: cannot move the first chunk's map to kmalloc memory");
		// Copy and switch happen with interrupts off, so no atomic allocation or free can alter
		// the old map between them.
		irq_guard guard;
		memcpy(map, chunk->map, sizeof(pcpu_early_map));
		chunk->map = map;
	}
	// From here percpu_meta_free no longer exempts the early map's address.
	pcpu_early_map_moved = true;
}

__init int
percpu_init_late()
{
	pcpu_async_enabled = true;
	return 0;
}
subsys_initcall(percpu_init_late);

} // namespace kernel
