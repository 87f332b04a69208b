// /proc/meminfo: the memory manager's global page counters in kilobytes, one labelled line
// each, in the fixed order memory tools parse. Nothing here locks: the counters are read as
// they are, and the derived values are clamped so that they never show below zero.
#include <kernel/block/block_device.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/vmalloc.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

// The size of the kernel's mapping range for non-contiguous allocations, in kilobytes.
constexpr unsigned long VMALLOC_TOTAL_KB = 1048372;

long
page_count(zone_stat_item item)
{
	return global_page_state(item);
}

long
low_watermarks_sum()
{
	long sum = 0;
	for (const zone &z : pgdat.node_zones)
		sum += long(z.watermark[WMARK_LOW]);
	return sum;
}

long
smaller(long a, long b)
{
	return a < b ? a : b;
}

// Free pages, plus the page cache and reclaimable slab that could be freed without
// swapping, less what the watermarks keep back.
long
available_pages(long free_pages)
{
	const long low = low_watermarks_sum();
	const long file = page_count(NR_ACTIVE_FILE) + page_count(NR_INACTIVE_FILE);
	const long slab = page_count(NR_SLAB_RECLAIMABLE);
	long available = free_pages - low;
	available += file - smaller(file / 2, low);
	available += slab - smaller(slab / 2, low);
	return available < 0 ? 0 : available;
}

struct meminfo_line {
	const char *label;
	unsigned long kb;
};

unsigned long
kb(long pages)
{
	return pages < 0 ? 0 : (unsigned long)pages * 4;
}

int
meminfo_proc_show(seq_file *m, void *)
{
	const long free_pages = page_count(NR_FREE_PAGES);
	// Buffers are the block devices' own page caches.
	const long buffers = long(blockdev_page_count()), swap_cached = long(swap_cache_page_count());
	const long cached = page_count(NR_FILE_PAGES) - swap_cached - buffers;
	sysinfo_record swap = {};
	swap_totals_fill(&swap);
	const long swap_total = long(swap.totalswap), swap_free = long(swap.freeswap);
	const long committed = vm_committed_pages < 0 ? 0 : long(vm_committed_pages);
	unsigned long vmalloc_used = 0, vmalloc_chunk = 0;
	vmalloc_usage_summary(&vmalloc_used, &vmalloc_chunk);
	const long sreclaimable = page_count(NR_SLAB_RECLAIMABLE);
	const long sunreclaim = page_count(NR_SLAB_UNRECLAIMABLE);

	const meminfo_line lines[] = {
		{"MemTotal:", kb(long(totalram_pages))},
		{"MemFree:", kb(free_pages)},
		{"MemAvailable:", kb(available_pages(free_pages))},
		{"Buffers:", kb(buffers)},
		{"Cached:", kb(cached)},
		{"SwapCached:", kb(swap_cached)},
		{"Active:", kb(page_count(NR_ACTIVE_ANON) + page_count(NR_ACTIVE_FILE))},
		{"Inactive:", kb(page_count(NR_INACTIVE_ANON) + page_count(NR_INACTIVE_FILE))},
		{"Active(anon):", kb(page_count(NR_ACTIVE_ANON))},
		{"Inactive(anon):", kb(page_count(NR_INACTIVE_ANON))},
		{"Active(file):", kb(page_count(NR_ACTIVE_FILE))},
		{"Inactive(file):", kb(page_count(NR_INACTIVE_FILE))},
		{"Unevictable:", kb(page_count(NR_UNEVICTABLE))},
		{"Mlocked:", kb(page_count(NR_MLOCK))},
		{"SwapTotal:", kb(swap_total)},
		{"SwapFree:", kb(swap_free)},
		{"Dirty:", kb(page_count(NR_FILE_DIRTY))},
		{"Writeback:", kb(page_count(NR_WRITEBACK))},
		{"AnonPages:", kb(page_count(NR_ANON_PAGES))},
		{"Mapped:", kb(page_count(NR_FILE_MAPPED))},
		{"Shmem:", kb(page_count(NR_SHMEM))},
		{"Slab:", kb(sreclaimable + sunreclaim)},
		{"SReclaimable:", kb(sreclaimable)},
		{"SUnreclaim:", kb(sunreclaim)},
		// Each kernel stack is 8192 bytes.
		{"KernelStack:", (unsigned long)page_count(NR_KERNEL_STACK) * 8},
		{"PageTables:", kb(page_count(NR_PAGETABLE))},
		{"NFS_Unstable:", kb(page_count(NR_UNSTABLE_NFS))},
		{"Bounce:", kb(page_count(NR_BOUNCE))},
		{"WritebackTmp:", kb(page_count(NR_WRITEBACK_TEMP))},
		{"CommitLimit:", kb(long(vm_committed_limit_pages()))},
		{"Committed_AS:", kb(committed)},
		{"VmallocTotal:", VMALLOC_TOTAL_KB},
		{"VmallocUsed:", vmalloc_used >> 10},
		{"VmallocChunk:", vmalloc_chunk >> 10},
	};
	static_assert(sizeof lines / sizeof lines[0] == 34);
	for (const meminfo_line &line : lines)
		seq_printf(m, "%-16s%8lu kB\n", line.label, line.kb);
	return 0;
}

int
meminfo_proc_open(inode *, file *f)
{
	return single_open(f, meminfo_proc_show, nullptr);
}

const file_operations meminfo_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = meminfo_proc_open,
	.release = single_release,
};

__init int
proc_meminfo_init()
{
	(void)proc_create("meminfo", 0, nullptr, &meminfo_proc_fops);
	return 0;
}

} // namespace

fs_initcall(proc_meminfo_init);

} // namespace kernel
