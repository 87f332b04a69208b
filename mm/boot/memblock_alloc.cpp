// memblock's searches and allocations: top-down space finding over the free ranges, the
// physical and kernel-address allocation forms, the queries of zone initialisation, and the
// configuration dump.
#include <kernel/mm/memblock.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "boot_memory.h"
#include "memblock_internal.h"

namespace kernel {

__init phys_addr_t
memblock_space_find_node(phys_addr_t size, phys_addr_t alignment, phys_addr_t start,
			 phys_addr_t end, int node)
{
	if (!end)
		end = memblock.current_limit;
	if (start < BOOT_PAGE_SIZE)
		start = BOOT_PAGE_SIZE;	// the first page is never handed out
	if (end < start)
		end = start;

	u64 position = MEMBLOCK_POSITION_START;
	for (;;) {
		phys_addr_t lo, hi;
		memblock_free_range_prev(&position, node, &memblock.memory, &memblock.reserved,
					 &lo, &hi, nullptr);
		if (position == MEMBLOCK_POSITION_START)
			return 0;
		lo = lo < start ? start : lo > end ? end : lo;
		hi = hi < start ? start : hi > end ? end : hi;
		if (hi < size)
			continue;
		phys_addr_t candidate = align_down(hi - size, alignment);
		if (candidate >= lo)
			return candidate;
	}
}

__init phys_addr_t
memblock_space_find(phys_addr_t start, phys_addr_t end, phys_addr_t size, phys_addr_t alignment)
{
	return memblock_space_find_node(size, alignment, start, end, NUMA_NO_NODE);
}

__init phys_addr_t
memblock_phys_alloc_node(phys_addr_t size, phys_addr_t alignment, phys_addr_t start,
			 phys_addr_t end, int node)
{
	if (!alignment)
		alignment = 32;	// the cache line
	phys_addr_t found = memblock_space_find_node(size, alignment, start, end, node);
	if (found && !memblock_reserve(found, size))
		return found;
	return 0;
}

__init phys_addr_t
memblock_phys_alloc_range(phys_addr_t size, phys_addr_t alignment, phys_addr_t start,
			  phys_addr_t end)
{
	return memblock_phys_alloc_node(size, alignment, start, end, NUMA_NO_NODE);
}

__init phys_addr_t
memblock_phys_alloc_on_node(phys_addr_t size, phys_addr_t alignment, int node)
{
	return memblock_phys_alloc_node(size, alignment, 0, memblock.current_limit, node);
}

__init phys_addr_t
memblock_phys_alloc_below(phys_addr_t size, phys_addr_t alignment, phys_addr_t max)
{
	return memblock_phys_alloc_node(size, alignment, 0, max, NUMA_NO_NODE);
}

__init phys_addr_t
memblock_phys_alloc_below_or_panic(phys_addr_t size, phys_addr_t alignment, phys_addr_t max)
{
	phys_addr_t found = memblock_phys_alloc_below(size, alignment, max);
	if (!found)
		panic("ERROR: Failed to allocate 0x%llx bytes below 0x%llx.\n",
		      (unsigned long long)size, (unsigned long long)max);
	return found;
}

__init phys_addr_t
memblock_phys_alloc_or_panic(phys_addr_t size, phys_addr_t alignment)
{
	return memblock_phys_alloc_below_or_panic(size, alignment, memblock.current_limit);
}

__init phys_addr_t
memblock_phys_alloc_try_node(phys_addr_t size, phys_addr_t alignment, int node)
{
	phys_addr_t found = memblock_phys_alloc_on_node(size, alignment, node);
	return found ? found
		     : memblock_phys_alloc_below_or_panic(size, alignment, memblock.current_limit);
}

namespace {

__init void *
memblock_virt_alloc_core(phys_addr_t size, phys_addr_t alignment, phys_addr_t min,
			 phys_addr_t max, int node)
{
	node = node_any_if_deprecated(node);
	if (slab_allocator_ready()) {
		static bool warned;
		if (!warned) {
			warned = true;
			warn_slowpath_null("mm/memblock", 1157);
		}
		return __kmalloc(size, GFP_KERNEL | KMALLOC_ZERO);
	}
	if (!alignment)
		alignment = 32;
	if (!max || max > memblock.current_limit)
		max = memblock.current_limit;

	for (;;) {
		phys_addr_t found = memblock_space_find_node(size, alignment, min, max, node);
		if (!found && node != NUMA_NO_NODE)
			found = memblock_space_find_node(size, alignment, min, max, NUMA_NO_NODE);
		if (found) {
			if (memblock_reserve(found, size))
				return nullptr;
			void *p = boot_phys_to_virt(found);
			memset(p, 0, size);
			return p;
		}
		if (!min)
			return nullptr;
		min = 0;
	}
}

} // namespace

__init void *
memblock_virt_alloc_try_nid_nopanic(phys_addr_t size, phys_addr_t alignment, phys_addr_t min,
				    phys_addr_t max, int node)
{
	if (memblock_debug)
		printk(KERN_INFO "%s: %llu bytes align=0x%llx nid=%d from=0x%llx max_addr=0x%llx %pF\n",
		       __func__, (unsigned long long)size, (unsigned long long)alignment, node,
		       (unsigned long long)min, (unsigned long long)max,
		       __builtin_return_address(0));
	return memblock_virt_alloc_core(size, alignment, min, max, node);
}

__init void *
memblock_virt_alloc_try_nid(phys_addr_t size, phys_addr_t alignment, phys_addr_t min,
			    phys_addr_t max, int node)
{
	if (memblock_debug)
		printk(KERN_INFO "%s: %llu bytes align=0x%llx nid=%d from=0x%llx max_addr=0x%llx %pF\n",
		       __func__, (unsigned long long)size, (unsigned long long)alignment, node,
		       (unsigned long long)min, (unsigned long long)max,
		       __builtin_return_address(0));
	void *p = memblock_virt_alloc_core(size, alignment, min, max, node);
	if (!p)
		panic("%s: Failed to allocate %llu bytes align=0x%llx nid=%d from=0x%llx max_addr=0x%llx\n",
		      __func__, (unsigned long long)size, (unsigned long long)alignment, node,
		      (unsigned long long)min, (unsigned long long)max);
	return p;
}

__init phys_addr_t
memblock_ram_size()
{
	return memblock.memory.total_size;
}

__init phys_addr_t
memblock_ram_size_below(unsigned long limit_pfn)
{
	phys_addr_t bytes = 0;
	int position = -1;
	unsigned long start, end;
	for (;;) {
		memblock_pfn_range_next(&position, NUMA_NO_NODE, &start, &end, nullptr);
		if (position < 0)
			return bytes;
		if (start >= limit_pfn)
			continue;
		if (end > limit_pfn)
			end = limit_pfn;
		bytes += (end - start) << BOOT_PAGE_SHIFT;
	}
}

__init phys_addr_t
memblock_ram_start()
{
	return memblock.memory.regions[0].base;
}

__init phys_addr_t
memblock_ram_end()
{
	return region_end(&memblock.memory.regions[memblock.memory.count - 1]);
}

namespace {

__init long
region_search(const region_array *array, phys_addr_t address)
{
	unsigned long lo = 0, hi = array->count;
	while (lo < hi) {
		unsigned long mid = (lo + hi) / 2;
		const region_entry *r = &array->regions[mid];
		if (address < r->base)
			hi = mid;
		else if (address >= region_end(r))
			lo = mid + 1;
		else
			return long(mid);
	}
	return -1;
}

__init bool
range_overlaps(const region_array *array, phys_addr_t base, phys_addr_t size)
{
	for (unsigned long i = 0; i < array->count; i++) {
		const region_entry *r = &array->regions[i];
		if (base < region_end(r) && r->base < base + size)
			return true;
	}
	return false;
}

__init phys_addr_t
array_info(const region_array *array, phys_addr_t *address)
{
	if (memblock_array_is_static(array))
		return 0;
	*address = boot_virt_to_phys(array->regions);
	return align_up(array->capacity * sizeof(region_entry), BOOT_PAGE_SIZE);
}

} // namespace

__init bool
memblock_addr_is_ram(phys_addr_t address)
{
	return region_search(&memblock.memory, address) >= 0;
}

__init bool
memblock_addr_is_reserved(phys_addr_t address)
{
	return region_search(&memblock.reserved, address) >= 0;
}

__init bool
memblock_range_is_ram(phys_addr_t base, phys_addr_t size)
{
	long i = region_search(&memblock.memory, base);
	if (i < 0)
		return false;
	const region_entry *r = &memblock.memory.regions[i];
	return size_capped(base, size) == size && base + size <= region_end(r);
}

__init bool
memblock_range_is_reserved(phys_addr_t base, phys_addr_t size)
{
	return range_overlaps(&memblock.reserved, base, size_capped(base, size));
}

__init int
memblock_pfn_node_find(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn)
{
	const region_array *array = &memblock.memory;
	long i = region_search(array, phys_addr_t(pfn << BOOT_PAGE_SHIFT));
	if (i < 0)
		return -1;
	*start_pfn = pfn_down(array->regions[i].base);
	*end_pfn = pfn_down(region_end(&array->regions[i]));
	return array->regions[i].node;
}

__init void
memblock_limit_set(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

__init phys_addr_t
memblock_limit_get()
{
	return memblock.current_limit;
}

__init phys_addr_t
memblock_reserved_array_info(phys_addr_t *address)
{
	return array_info(&memblock.reserved, address);
}

__init phys_addr_t
memblock_memory_array_info(phys_addr_t *address)
{
	return array_info(&memblock.memory, address);
}

__init void
memblock_resize_allow()
{
	memblock_can_resize = 1;
}

namespace {

__init void
memblock_type_dump(const region_array *array, const char *name)
{
	printk(KERN_INFO " %s.cnt  = 0x%lx\n", name, array->count);
	for (unsigned long i = 0; i < array->count; i++) {
		const region_entry *r = &array->regions[i];
		char node_text[32] = "";
		if (r->node != MEMBLOCK_NO_NODE)
			snprintf(node_text, sizeof node_text, " on node %d", r->node);
		printk(KERN_INFO " %s[%#x]\t[%#016llx-%#016llx], %#llx bytes%s flags: %#lx\n", name,
		       unsigned(i), (unsigned long long)r->base,
		       (unsigned long long)(region_end(r) - 1), (unsigned long long)r->size,
		       node_text, r->flags);
	}
}

} // namespace

__init void
memblock_print_all()
{
	printk(KERN_INFO "MEMBLOCK configuration:\n");
	printk(KERN_INFO " memory size = %#llx reserved size = %#llx\n",
	       (unsigned long long)memblock.memory.total_size,
	       (unsigned long long)memblock.reserved.total_size);
	memblock_type_dump(&memblock.memory, "memory");
	memblock_type_dump(&memblock.reserved, "reserved");
}

} // namespace kernel
