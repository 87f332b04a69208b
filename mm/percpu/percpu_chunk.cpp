// Chunks and their area maps. A map is a sorted array of area offsets with the in-use flag
// in bit 0 (sizes are even, so bit 0 is free) and a sentinel at the unit size; carving an
// area out of a free one inserts entries for the head and tail left over, freeing one
// merges it with free neighbours. Chunks sit in slot lists by their free space so that an
// allocation only looks at chunks that may hold it.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/string.h>

#include "percpu_chunk.h"

namespace kernel {

namespace {

inline int
fls(unsigned int value)
{
	return value ? 32 - __builtin_clz(value) : 0;
}

inline int
max_int(int a, int b)
{
	return a > b ? a : b;
}

inline int
round_down_page(int off)
{
	return off & ~(PCPU_PAGE_SIZE - 1);
}

inline int
round_up_page(int off)
{
	return (off + PCPU_PAGE_SIZE - 1) & ~(PCPU_PAGE_SIZE - 1);
}

inline bool
page_populated(const pcpu_chunk *chunk, int pg)
{
	return chunk->populated & (1ul << pg);
}

// The first unpopulated stretch [*rs, *re) at or after *rs, below end.
void
next_unpopulated(const pcpu_chunk *chunk, int *rs, int *re, int end)
{
	while (*rs < end && page_populated(chunk, *rs))
		++*rs;
	*re = *rs;
	while (*re < end && !page_populated(chunk, *re))
		++*re;
}

// The padding that puts an area of size bytes, aligned, into the free area at off of
// this_size bytes, or -1 when it does not fit. With populated_only the area must lie in
// backed pages; the candidate start then moves past unbacked stretches.
int
fit_in_area(const pcpu_chunk *chunk, int off, int this_size, int size, int align,
	    bool populated_only)
{
	int candidate = off;
	for (;;) {
		int head = ((candidate + align - 1) & ~(align - 1)) - off;
		if (this_size < head + size)
			return -1;
		if (!populated_only)
			return head;
		int first = (head + off) / PCPU_PAGE_SIZE;
		int end = (head + off + size + PCPU_PAGE_SIZE - 1) / PCPU_PAGE_SIZE;
		int rs = first, re;
		next_unpopulated(chunk, &rs, &re, end);
		if (rs >= end)
			return head;
		candidate = re * PCPU_PAGE_SIZE;
	}
}

} // namespace

int
percpu_slot_of_size(int size)
{
	if (size == PCPU_UNIT_SIZE)
		return PCPU_NR_SLOTS - 1;
	return max_int(fls(unsigned(size)) - 3, 1);
}

int
percpu_chunk_slot(const pcpu_chunk *chunk)
{
	if (chunk->free_size < int(sizeof(int)) || chunk->contig_hint < int(sizeof(int)))
		return 0;
	return percpu_slot_of_size(chunk->free_size);
}

void
percpu_chunk_refile(pcpu_chunk *chunk, int oslot)
{
	int nslot = percpu_chunk_slot(chunk);
	if (chunk == pcpu_reserved_chunk || oslot == nslot)
		return;
	if (oslot < nslot)
		list_move(&chunk->list, &pcpu_slot[nslot]);
	else
		list_move_tail(&chunk->list, &pcpu_slot[nslot]);
}

void *
percpu_meta_zalloc(size_t size)
{
	static bool warned;
	if (!slab_allocator_ready()) {
		if (!warned) {
			warned = true;
			warn_slowpath_null("mm/percpu", 299);
		}
		return nullptr;
	}
	if (size <= PAGE_SIZE)
		return __kmalloc(size, GFP_KERNEL | __GFP_ZERO);
	return vzalloc(size);
}

void
percpu_meta_free(void *ptr, size_t size)
{
	// The first chunk's boot map is not the allocators' to take back.
	if (!pcpu_early_map_moved && ptr == pcpu_early_map)
		return;
	if (size <= PAGE_SIZE)
		kfree(ptr);
	else
		vfree(ptr);
}

int
percpu_map_growth_needed(pcpu_chunk *chunk, bool atomic)
{
	int margin;
	if (atomic) {
		margin = PCPU_ATOMIC_MAP_MARGIN_HIGH;
		if (chunk->map_alloc < chunk->map_used + PCPU_ATOMIC_MAP_MARGIN_LOW &&
		    list_empty(&chunk->map_extend_list))
			list_add_tail(&chunk->map_extend_list, &pcpu_map_extend_chunks);
	} else {
		margin = PCPU_SLEEP_MAP_MARGIN;
	}
	if (chunk->map_alloc >= chunk->map_used + margin)
		return 0;
	int capacity = PCPU_DFL_MAP_ALLOC;
	while (capacity < chunk->map_used + margin)
		capacity *= 2;
	return capacity;
}

int
percpu_map_grow(pcpu_chunk *chunk, int capacity)
{
	size_t new_size = size_t(capacity) * sizeof(int);
	int *fresh = static_cast<int *>(percpu_meta_zalloc(new_size));
	if (!fresh)
		return -ENOMEM;

	int *old = nullptr;
	size_t old_size = 0;
	{
		irq_guard guard;
		if (capacity > chunk->map_alloc) {
			old = chunk->map;
			old_size = size_t(chunk->map_alloc) * sizeof(int);
			memcpy(fresh, old, old_size);
			chunk->map = fresh;
			chunk->map_alloc = capacity;
			fresh = nullptr;
		}
	}
	if (old)
		percpu_meta_free(old, old_size);
	if (fresh)
		percpu_meta_free(fresh, new_size);
	return 0;
}

int
percpu_area_whole_pages(const pcpu_chunk *chunk, int index)
{
	int off = chunk->map[index] & ~1;
	int end = chunk->map[index + 1] & ~1;

	if (off & (PCPU_PAGE_SIZE - 1) && index > 0) {
		int prev = chunk->map[index - 1];
		if (!(prev & 1) && prev <= round_down_page(off))
			off = round_down_page(off);
	}
	if (end & (PCPU_PAGE_SIZE - 1) && index + 1 < chunk->map_used) {
		int next = chunk->map[index + 1];
		int next_end = chunk->map[index + 2] & ~1;
		if (!(next & 1) && next_end >= round_up_page(end))
			end = round_up_page(end);
	}
	return max_int(end / PCPU_PAGE_SIZE - round_up_page(off) / PCPU_PAGE_SIZE, 0);
}

int
percpu_chunk_fit(pcpu_chunk *chunk, int size, int align, bool populated_only, int *occupied)
{
	int oslot = percpu_chunk_slot(chunk);
	int max_contig = 0;
	bool seen_free = false;

	for (int i = chunk->first_free; i < chunk->map_used; i++) {
		int *p = chunk->map + i;
		int off = *p;
		if (off & 1)
			continue;
		int this_size = (p[1] & ~1) - off;
		int head = fit_in_area(chunk, off, this_size, size, align, populated_only);
		if (head < 0) {
			if (!seen_free) {
				chunk->first_free = i;
				seen_free = true;
			}
			max_contig = max_int(this_size, max_contig);
			continue;
		}

		// A head too small for an area of its own, or next to a free area, goes to the
		// previous area.
		if (head && (head < int(sizeof(int)) || !(p[-1] & 1))) {
			*p = off += head;
			if (p[-1] & 1)
				chunk->free_size -= head;
			else
				max_contig = max_int(*p - p[-1], max_contig);
			this_size -= head;
			head = 0;
		}

		int tail = this_size - head - size;
		if (tail < int(sizeof(int))) {
			tail = 0;
			size = this_size - head;
		}

		if (head || tail) {
			int extra = !!head + !!tail;
			memmove(p + extra + 1, p + 1, sizeof(int) * (chunk->map_used - i));
			chunk->map_used += extra;
			if (head) {
				if (!seen_free) {
					chunk->first_free = i;
					seen_free = true;
				}
				*++p = off += head;
				++i;
				max_contig = max_int(head, max_contig);
			}
			if (tail) {
				p[1] = off + size;
				max_contig = max_int(tail, max_contig);
			}
		}

		if (!seen_free)
			chunk->first_free = i + 1;
		if (i + 1 == chunk->map_used)
			chunk->contig_hint = max_contig;
		else
			chunk->contig_hint = max_int(chunk->contig_hint, max_contig);

		chunk->free_size -= size;
		*p |= 1;
		*occupied = percpu_area_whole_pages(chunk, i);
		percpu_chunk_refile(chunk, oslot);
		return off;
	}

	chunk->contig_hint = max_contig;
	percpu_chunk_refile(chunk, oslot);
	return -1;
}

void
percpu_chunk_free_area(pcpu_chunk *chunk, int offset, int *occupied)
{
	int oslot = percpu_chunk_slot(chunk);
	int wanted = offset | 1;

	// Binary search for the area in use at offset. Only the first chunk's empty static
	// area at index 0 shares its value with another entry, the area at index 1; the
	// search probes index 1 before it could reach 0, so it finds the handed-out one.
	int lo = 0, hi = chunk->map_used;
	int i = -1;
	while (lo != hi) {
		int k = (lo + hi) / 2;
		if (chunk->map[k] < wanted) {
			lo = k + 1;
		} else if (chunk->map[k] > wanted) {
			hi = k;
		} else {
			i = k;
			break;
		}
	}
	if (i < 0)
		panic("kernel BUG at mm/percpu:%d! freeing an unknown area at offset %d\n",
		      __LINE__, offset);

	if (i < chunk->first_free)
		chunk->first_free = i;

	int *p = chunk->map + i;
	*p = offset;
	chunk->free_size += (p[1] & ~1) - offset;
	*occupied = percpu_area_whole_pages(chunk, i);

	int merged = 0;
	if (!(p[1] & 1))
		merged++;
	if (i > 0 && !(p[-1] & 1)) {
		merged++;
		i--;
		p--;
	}
	if (merged) {
		chunk->map_used -= merged;
		memmove(p + 1, p + 1 + merged, (chunk->map_used - i) * sizeof(int));
	}

	chunk->contig_hint = max_int(chunk->map[i + 1] - chunk->map[i] - 1, chunk->contig_hint);
	percpu_chunk_refile(chunk, oslot);
}

void
percpu_pages_mark_populated(pcpu_chunk *chunk, int first, int end)
{
	for (int pg = first; pg < end; pg++) {
		if (page_populated(chunk, pg))
			continue;
		chunk->populated |= 1ul << pg;
		chunk->nr_populated++;
		pcpu_nr_empty_pop_pages++;
	}
}

void
percpu_pages_mark_unpopulated(pcpu_chunk *chunk, int first, int end)
{
	for (int pg = first; pg < end; pg++) {
		if (!page_populated(chunk, pg))
			continue;
		chunk->populated &= ~(1ul << pg);
		chunk->nr_populated--;
		pcpu_nr_empty_pop_pages--;
	}
}

pcpu_chunk *
percpu_chunk_new()
{
	auto *chunk = static_cast<pcpu_chunk *>(percpu_meta_zalloc(sizeof(pcpu_chunk)));
	if (!chunk)
		return nullptr;
	chunk->map = static_cast<int *>(percpu_meta_zalloc(PCPU_DFL_MAP_ALLOC * sizeof(int)));
	if (!chunk->map) {
		percpu_meta_free(chunk, sizeof(pcpu_chunk));
		return nullptr;
	}

	constexpr unsigned order = 3;	// ceil(log2(unit pages))
	static_assert((1 << order) == PCPU_UNIT_PAGES);
	chunk->pages = kernel_pages_alloc(GFP_KERNEL, order);
	if (!chunk->pages) {
		percpu_meta_free(chunk->map, PCPU_DFL_MAP_ALLOC * sizeof(int));
		percpu_meta_free(chunk, sizeof(pcpu_chunk));
		return nullptr;
	}
	// free_percpu finds the chunk of an address through its page's index word.
	for (int i = 0; i < PCPU_UNIT_PAGES; i++)
		chunk->pages[i].index = reinterpret_cast<unsigned long>(chunk);

	chunk->map_alloc = PCPU_DFL_MAP_ALLOC;
	chunk->map[0] = 0;
	chunk->map[1] = PCPU_UNIT_SIZE | 1;
	chunk->map_used = 1;
	list_init(&chunk->list);
	list_init(&chunk->map_extend_list);
	chunk->free_size = PCPU_UNIT_SIZE;
	chunk->contig_hint = PCPU_UNIT_SIZE;
	chunk->base_addr = static_cast<char *>(page_address(chunk->pages));
	percpu_pages_mark_populated(chunk, 0, PCPU_UNIT_PAGES);
	return chunk;
}

void
percpu_chunk_destroy(pcpu_chunk *chunk)
{
	__free_pages(chunk->pages, 3);
	percpu_meta_free(chunk->map, size_t(chunk->map_alloc) * sizeof(int));
	percpu_meta_free(chunk, sizeof(pcpu_chunk));
}

pcpu_chunk *
percpu_chunk_of(const void *addr)
{
	const char *p = static_cast<const char *>(addr);
	const char *first = pcpu_first_chunk->base_addr;
	if (p >= first && p < first + PCPU_UNIT_SIZE) {
		if (pcpu_reserved_chunk && p < first + pcpu_reserved_chunk_limit)
			return pcpu_reserved_chunk;
		return pcpu_first_chunk;
	}
	return reinterpret_cast<pcpu_chunk *>(virt_to_page(addr)->index);
}

} // namespace kernel
