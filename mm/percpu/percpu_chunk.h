// Inside the per-CPU allocator: chunks, their area maps and the slot lists, shared by the
// files of this folder. With one CPU a chunk is a single unit of contiguous kernel memory
// and a per-CPU pointer is the kernel address of the area (base address + offset).
//
// Locks: the allocation "mutex" serialises chunk creation, map extension and the balance
// work; under it, the maps, slots and counters change with interrupts off (atomic
// allocations and frees may come from interrupt handlers).
#pragma once

#include <kernel/mm/percpu/percpu.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct page;

// The unit: 32 KiB, eight pages.
constexpr int PCPU_UNIT_SIZE = 32768;
constexpr int PCPU_UNIT_PAGES = PCPU_UNIT_SIZE / 4096;
constexpr int PCPU_PAGE_SIZE = 4096;
// Slots: max(fls(size) - 3, 1) for every size but the unit size, which has the last one.
constexpr int PCPU_NR_SLOTS = (32 - __builtin_clz(PCPU_UNIT_SIZE)) - 3 + 2;
// Entries of the first chunk's map before the object caches exist.
constexpr int PCPU_EARLY_MAP_ENTRIES = 128;
// A new chunk's map, and the spare entries an allocation wants in the map it works on.
constexpr int PCPU_DFL_MAP_ALLOC = 16;
constexpr int PCPU_ATOMIC_MAP_MARGIN_LOW = 32;
constexpr int PCPU_ATOMIC_MAP_MARGIN_HIGH = 3;
constexpr int PCPU_SLEEP_MAP_MARGIN = 64;
// The balance work keeps between 2 and 4 backed pages entirely free.
constexpr int PCPU_EMPTY_POP_PAGES_LOW = 2;
constexpr int PCPU_EMPTY_POP_PAGES_HIGH = 4;

struct pcpu_chunk {
	list_link list;			// in its slot list
	int free_size;			// free bytes
	int contig_hint;		// largest free area (an upper bound after frees)
	char *base_addr;		// what offset 0 of the unit corresponds to
	int map_used;			// used map entries, the sentinel not counted
	int map_alloc;			// map capacity
	// Area offsets, bit 0 set when the area starting there is in use; map[map_used] is
	// the sentinel (unit size | 1). An area's size is the next offset minus its own.
	int *map;
	list_link map_extend_list;	// on pcpu_map_extend_chunks
	bool immutable;			// the first chunk: its pages are never freed
	int first_free;			// no free area before this map index
	int nr_populated;		// backed pages of the unit
	unsigned long populated;	// one bit per unit page
	page *pages;			// the block backing a dynamic chunk
};

// The allocator's globals (the first-chunk set-up fills them).
extern list_link pcpu_slot[PCPU_NR_SLOTS];
extern list_link pcpu_map_extend_chunks;
extern pcpu_chunk *pcpu_first_chunk;
extern pcpu_chunk *pcpu_reserved_chunk;
extern int pcpu_reserved_chunk_limit;
extern int pcpu_nr_empty_pop_pages;
extern bool pcpu_atomic_alloc_failed;
extern bool pcpu_async_enabled;
extern int pcpu_early_map[PCPU_EARLY_MAP_ENTRIES];
// Set once every chunk's map has left pcpu_early_map, whose memory start-up hands back:
// from then on the address may belong to some later allocation.
extern bool pcpu_early_map_moved;

// The allocation behind __alloc_percpu_gfp; reserved asks for the reserved chunk (none in
// this system's layout).
[[nodiscard]] void *percpu_area_alloc(size_t size, size_t align, bool reserved, gfp_t gfp);

[[nodiscard]] int percpu_slot_of_size(int size);
[[nodiscard]] int percpu_chunk_slot(const pcpu_chunk *chunk);
// Moves the chunk to the slot its free space calls for (oslot: where it was, -1 for none).
void percpu_chunk_refile(pcpu_chunk *chunk, int oslot);

// Memory for records and maps: kmalloc up to a page, vmalloc above; zeroed.
[[nodiscard]] void *percpu_meta_zalloc(size_t size);
void percpu_meta_free(void *ptr, size_t size);

// 0 when the map has room for an allocation, else the capacity it should grow to.
[[nodiscard]] int percpu_map_growth_needed(pcpu_chunk *chunk, bool atomic);
// 0 or -ENOMEM; takes the lock itself.
[[nodiscard]] int percpu_map_grow(pcpu_chunk *chunk, int capacity);
// The offset of a new area of size bytes aligned to align, or -1; *occupied gets the
// pages the area fully covers. With populated_only, only backed pages are used.
[[nodiscard]] int percpu_chunk_fit(pcpu_chunk *chunk, int size, int align, bool populated_only,
				   int *occupied);
// Frees the area at offset; *occupied as above.
void percpu_chunk_free_area(pcpu_chunk *chunk, int offset, int *occupied);
[[nodiscard]] int percpu_area_whole_pages(const pcpu_chunk *chunk, int index);

// A new, empty, fully backed chunk or null; and its end.
[[nodiscard]] pcpu_chunk *percpu_chunk_new();
void percpu_chunk_destroy(pcpu_chunk *chunk);
// The chunk that holds a per-CPU pointer.
[[nodiscard]] pcpu_chunk *percpu_chunk_of(const void *addr);

// Marks pages [first, end) of the unit backed or not, keeping the counters.
void percpu_pages_mark_populated(pcpu_chunk *chunk, int first, int end);
void percpu_pages_mark_unpopulated(pcpu_chunk *chunk, int first, int end);

} // namespace kernel
