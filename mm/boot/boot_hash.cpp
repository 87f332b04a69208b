// The large boot-time hash tables of other subsystems (process identifiers, futexes,
// dentries and inodes, mounts, TCP, UDP): sized from the memory the kernel manages, one
// bucket per 2^scale bytes, taken from boot memory early and from whole pages later, and
// halved until an allocation succeeds.
#include <kernel/mm/bootmem.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/div64.h>

namespace kernel {

namespace {

__init unsigned
log2_floor(u64 value)
{
	unsigned bits = 0;
	while (value >>= 1)
		bits++;
	return bits;
}

u64
pow2_ceil(u64 value)
{
	u64 power = 1;
	while (power < value)
		power <<= 1;
	return power;
}

// Page orders of the buddy allocator: up to 1024 pages.
constexpr unsigned HASH_MAX_PAGE_ORDER = 10;

unsigned
page_order_of(u64 size)
{
	unsigned order = 0;
	while ((u64(PAGE_SIZE) << order) < size)
		order++;
	return order;
}

} // namespace

__init unsigned long
boot_hash_table_entries(unsigned long bucket_size, unsigned long entries, int scale, int flags,
			unsigned shift, unsigned long low_limit, unsigned long high_limit)
{
	u64 count = entries;
	if (!count) {
		// One bucket per 2^scale bytes of the kernel's memory, counted in whole MiB.
		count = (u64(kernel_page_count) + 255) / 256 * 256;
		if (scale > int(PAGE_SHIFT))
			count >>= scale - int(PAGE_SHIFT);
		else
			count <<= int(PAGE_SHIFT) - scale;
		if (flags & HASH_FLAG_SMALL) {
			if (!(flags & HASH_FLAG_EARLY))
				warn_slowpath_null("mm/page_alloc", 5770);
			if (!(count >> shift))
				count = u64(1) << shift;
		} else if (count * bucket_size < PAGE_SIZE) {
			count = PAGE_SIZE / bucket_size;
		}
	}
	count = pow2_ceil(count);

	u64 max = high_limit;
	if (!max)
		max = div_u64(u64(all_page_count) << PAGE_SHIFT >> 4, u32(bucket_size));
	if (max > 0x80000000ull)
		max = 0x80000000ull;
	if (count < low_limit)
		count = low_limit;
	if (count > max)
		count = max;
	return (unsigned long)(u64(1) << log2_floor(count ? count : 1));
}

__init void *
boot_hash_table_alloc(const char *name, unsigned long bucket_size, unsigned long entries,
		      int scale, int flags, unsigned *out_shift, unsigned *out_mask,
		      unsigned long low_limit, unsigned long high_limit)
{
	unsigned shift_in = out_shift ? *out_shift : 0;
	unsigned log2qty = log2_floor(boot_hash_table_entries(bucket_size, entries, scale, flags,
							      shift_in, low_limit, high_limit));
	void *table = nullptr;
	u64 size;
	for (;;) {
		size = u64(bucket_size) << log2qty;
		if (size <= 0xffffffffull) {
			if (flags & HASH_FLAG_EARLY)
				table = bootmem_alloc_try(size_t(size), 32, BOOTMEM_GOAL_16M);
			else if (page_order_of(size) <= HASH_MAX_PAGE_ORDER)
				table = alloc_pages_exact(size_t(size), GFP_ATOMIC);
		}
		if (table || size <= PAGE_SIZE || !log2qty)
			break;
		log2qty--;
	}
	if (!table)
		panic("Failed to allocate %s hash table\n", name);

	printk(KERN_INFO "%s hash table entries: %ld (order: %d, %lu bytes)\n", name,
	       long(1ul << log2qty), int(log2_floor(size)) - int(PAGE_SHIFT), (unsigned long)size);
	if (out_shift)
		*out_shift = log2qty;
	if (out_mask)
		*out_mask = (1u << log2qty) - 1;
	return table;
}

} // namespace kernel
