// The memory reports: the one-line summary printed when boot memory has been handed over,
// the per-zone report, and the memory information of allocation failures and the OOM killer.
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/text/vsprintf.h>

// Bounds of the image's parts, from the linker script. The read-only data ends with the
// kernel parameter table, and the writable data follows it.
extern "C" char _text[], _etext[], __init_begin[], __init_end[], __start_rodata[],
	__kernel_param_end[], _edata[], __bss_start[], __bss_stop[];

namespace kernel {

namespace {

unsigned long
kib(unsigned long bytes)
{
	return bytes >> 10;
}

unsigned long
pages_kib(unsigned long pages)
{
	return pages << (PAGE_SHIFT - 10);
}

constexpr char migrate_letters[MIGRATE_TYPES] = {'U', 'E', 'M', 'R'};

void
zone_pcp_lines()
{
	for_each_populated_zone(z) {
		printk(KERN_DEFAULT "%s per-cpu:\n", z->name);
		const per_cpu_pages *pcp = z->pageset;
		printk(KERN_DEFAULT "CPU %4d: hi:%5d, btch:%4d usd:%4d\n", 0, pcp->high, pcp->batch,
		       pcp->count);
	}
}

void
global_counter_lines()
{
	printk(KERN_DEFAULT "active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
	       " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
	       " unevictable:%lu dirty:%lu writeback:%lu unstable:%lu\n"
	       " free:%lu slab_reclaimable:%lu slab_unreclaimable:%lu\n"
	       " mapped:%lu shmem:%lu pagetables:%lu bounce:%lu\n"
	       " free_cma:%lu\n",
	       global_page_state(NR_ACTIVE_ANON), global_page_state(NR_INACTIVE_ANON),
	       global_page_state(NR_ISOLATED_ANON), global_page_state(NR_ACTIVE_FILE),
	       global_page_state(NR_INACTIVE_FILE), global_page_state(NR_ISOLATED_FILE),
	       global_page_state(NR_UNEVICTABLE), global_page_state(NR_FILE_DIRTY),
	       global_page_state(NR_WRITEBACK), global_page_state(NR_UNSTABLE_NFS),
	       global_page_state(NR_FREE_PAGES), global_page_state(NR_SLAB_RECLAIMABLE),
	       global_page_state(NR_SLAB_UNRECLAIMABLE), global_page_state(NR_FILE_MAPPED),
	       global_page_state(NR_SHMEM), global_page_state(NR_PAGETABLE),
	       global_page_state(NR_BOUNCE), global_page_state(NR_FREE_CMA_PAGES));
}

unsigned long
zk(const zone *z, zone_stat_item item)
{
	return pages_kib((unsigned long)zone_page_state(z, item));
}

void
zone_counter_line(zone *z)
{
	bool unreclaimable = !zone_still_reclaimable(z);
	printk(KERN_DEFAULT "%s free:%lukB min:%lukB low:%lukB high:%lukB active_anon:%lukB"
	       " inactive_anon:%lukB active_file:%lukB inactive_file:%lukB unevictable:%lukB"
	       " isolated(anon):%lukB isolated(file):%lukB present:%lukB managed:%lukB"
	       " mlocked:%lukB dirty:%lukB writeback:%lukB mapped:%lukB shmem:%lukB"
	       " slab_reclaimable:%lukB slab_unreclaimable:%lukB kernel_stack:%lukB"
	       " pagetables:%lukB unstable:%lukB bounce:%lukB free_cma:%lukB"
	       " writeback_tmp:%lukB pages_scanned:%lu all_unreclaimable? %s\n",
	       z->name, zk(z, NR_FREE_PAGES), pages_kib(z->watermark[WMARK_MIN]),
	       pages_kib(z->watermark[WMARK_LOW]), pages_kib(z->watermark[WMARK_HIGH]),
	       zk(z, NR_ACTIVE_ANON), zk(z, NR_INACTIVE_ANON), zk(z, NR_ACTIVE_FILE),
	       zk(z, NR_INACTIVE_FILE), zk(z, NR_UNEVICTABLE), zk(z, NR_ISOLATED_ANON),
	       zk(z, NR_ISOLATED_FILE), pages_kib(z->present_pages), pages_kib(z->managed_pages),
	       zk(z, NR_MLOCK), zk(z, NR_FILE_DIRTY), zk(z, NR_WRITEBACK), zk(z, NR_FILE_MAPPED),
	       zk(z, NR_SHMEM), zk(z, NR_SLAB_RECLAIMABLE), zk(z, NR_SLAB_UNRECLAIMABLE),
	       (unsigned long)zone_page_state(z, NR_KERNEL_STACK) * 8, zk(z, NR_PAGETABLE),
	       zk(z, NR_UNSTABLE_NFS), zk(z, NR_BOUNCE), zk(z, NR_FREE_CMA_PAGES),
	       zk(z, NR_WRITEBACK_TEMP), zk(z, NR_PAGES_SCANNED), unreclaimable ? "yes" : "no");
	printk(KERN_DEFAULT "lowmem_reserve[]: %ld %ld\n", z->lowmem_reserve[0],
	       z->lowmem_reserve[1]);
}

void
zone_free_blocks_line(zone *z)
{
	unsigned long counts[MAX_ORDER];
	unsigned char types[MAX_ORDER];
	{
		irq_guard guard;
		for (unsigned order = 0; order < MAX_ORDER; order++) {
			const free_area *area = &z->free_area[order];
			counts[order] = area->nr_free;
			types[order] = 0;
			for (int t = 0; t < MIGRATE_TYPES; t++)
				if (!list_empty(&area->free_list[t]))
					types[order] |= 1u << t;
		}
	}
	char line[512];
	size_t len = scnprintf(line, sizeof line, "%s: ", z->name);
	unsigned long total = 0;
	for (unsigned order = 0; order < MAX_ORDER; order++) {
		len += scnprintf(line + len, sizeof line - len, "%lu*%lukB ", counts[order],
				 pages_kib(1ul << order));
		total += counts[order] << order;
		if (!counts[order])
			continue;
		char letters[MIGRATE_TYPES + 1];
		int n = 0;
		for (int t = 0; t < MIGRATE_TYPES; t++)
			if (types[order] & (1u << t))
				letters[n++] = migrate_letters[t];
		letters[n] = 0;
		len += scnprintf(line + len, sizeof line - len, "(%s) ", letters);
	}
	printk(KERN_DEFAULT "%s= %lukB\n", line, pages_kib(total));
}

// Writable data: .data and what follows the read-only data, plus the boot stack and page
// tables linked between the init region and the read-only data.
unsigned long
rwdata_bytes()
{
	return (unsigned long)(_edata - __kernel_param_end) +
	       (unsigned long)(__start_rodata - __init_end);
}

} // namespace

__init void
memory_summary_print(const char *extra)
{
	unsigned long physpages = pgdat.node_present_pages;
	unsigned long reserved = physpages > totalram_pages ? physpages - totalram_pages : 0;
	printk(KERN_INFO "Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, "
	       "%luK init, %luK bss, %luK reserved%s%s)\n",
	       pages_kib((unsigned long)global_page_state(NR_FREE_PAGES)), pages_kib(physpages),
	       kib(_etext - _text), kib(rwdata_bytes()), kib(__kernel_param_end - __start_rodata),
	       kib(__init_end - __init_begin),
	       kib(__bss_stop - __bss_start), pages_kib(reserved), extra ? ", " : "",
	       extra ? extra : "");
}

void
mem_report_print(unsigned)
{
	zone_pcp_lines();
	global_counter_lines();
	for_each_populated_zone(z)
		zone_counter_line(z);
	for_each_populated_zone(z)
		zone_free_blocks_line(z);
	printk(KERN_DEFAULT "%ld total pagecache pages\n", global_page_state(NR_FILE_PAGES));
	swap_cache_report();
}

// The report of allocation failures, the OOM killer and SysRq: the zones' state, then the
// page totals of the node.
void
mem_info_show(unsigned filter)
{
	printk(KERN_DEFAULT "Mem-Info:\n");
	mem_report_print(filter);
	unsigned long present = 0, reserved = 0;
	for_each_populated_zone(z) {
		present += z->present_pages;
		reserved += z->present_pages - z->managed_pages;
	}
	printk(KERN_DEFAULT "%lu pages RAM\n", present);
	printk(KERN_DEFAULT "%lu pages HighMem/MovableOnly\n", 0ul);
	printk(KERN_DEFAULT "%lu pages reserved\n", reserved);
}

} // namespace kernel
