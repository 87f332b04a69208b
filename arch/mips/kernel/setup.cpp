// Architecture set-up: identifies the processor, lets the board describe itself, builds the
// boot memory map and sets the command line, in the order the later steps rely on.
#include <asm/mm/cacheflush.h>
#include <asm/cpu_data.h>
#include <asm/mm/memory_map.h>
#include <asm/mm/pgtable.h>
#include <asm/setup.h>
#include <kernel/device/ioport.h>
#include <kernel/init/init.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/bootmem.h>
#include <kernel/mm/memblock.h>
#include <kernel/mm/mm_init.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "../adm8668/adm8668.h"

extern "C" char _text[], _etext[], _edata[], _end[], __init_begin[], __init_end[];

namespace kernel {

// Read only by the option parses of start-up: handed back with the other boot-only data.
__initdata char cmdline_arch_copy[cmdline_size];

u32 initrd_start, initrd_end;	// kernel cached-segment addresses, 0 when none

u32 min_low_pfn, max_low_pfn, max_pfn;
u32 max_mapnr;
u32 high_memory;
bool initrd_below_start_ok;

namespace {

// The page that will hold the boot-memory bitmap.
u32 bootmem_map_pfn;
// Resource flag: the range is taken.
constexpr unsigned long IORESOURCE_BUSY = 0x80000000;

u32 bitmap_page_choose();

constexpr u32 page_size = 4096, page_shift = 12;
constexpr u32 page_offset = 0x80000000;
constexpr u32 low_memory_pages = 0x10000;	// 256 MiB

u32
physical(const void *kernel_address)
{
	return u32(uintptr_t(kernel_address)) - page_offset;
}

u32 round_down_page(u32 a) { return a & ~(page_size - 1); }
u32 round_up_page(u32 a) { return (a + page_size - 1) & ~(page_size - 1); }

bool
in_some_region(u32 address)
{
	for (u32 i = 0; i < arch_memory_map.count; i++) {
		const memory_region &r = arch_memory_map.regions[i];
		if (address >= r.start && address - r.start < r.size)
			return true;
	}
	return false;
}

// Adds a part of the image unless the board's map already covers where it starts.
__init void
arch_memory_part_add(u32 start, u32 end, u32 type)
{
	if (end <= start || in_some_region(start))
		return;
	arch_memory_region_add(start, end - start, type);
}

void
image_ranges_add()
{
	arch_memory_part_add(round_down_page(physical(_text)), round_up_page(physical(_edata)),
			     memory_ram);
	arch_memory_part_add(round_up_page(physical(__init_begin)),
			     round_down_page(physical(__init_end)), memory_init_ram);
}

void
initrd_check()
{
	if (!initrd_start || initrd_start >= initrd_end) {
		initrd_start = initrd_end = 0;
		return;
	}
	const char *fault = nullptr;
	if (initrd_start & (page_size - 1))
		fault = "initrd start must be page aligned\n";
	else if (initrd_start < page_offset)
		fault = "initrd start < PAGE_OFFSET\n";
	if (fault) {
		printk(KERN_ERR "%s", fault);
		initrd_start = initrd_end = 0;
	}
}

// The lowest and highest usable page frames over the RAM regions.
void
page_frame_limits()
{
	u32 lowest = ~0u, highest = 0;
	for (u32 i = 0; i < arch_memory_map.count; i++) {
		const memory_region &r = arch_memory_map.regions[i];
		if (r.type != memory_ram)
			continue;
		u32 first = round_up_page(r.start) >> page_shift;
		u32 end = (r.start + r.size) >> page_shift;
		if (first < lowest)
			lowest = first;
		if (end > highest)
			highest = end;
	}
	bootmem_map_pfn = bitmap_page_choose();
	if (lowest >= highest)
		panic("Incorrect memory mapping !!!");
	if (lowest > 0) {
		printk(KERN_INFO "Wasting %lu bytes for tracking %lu unused pages\n",
		       (unsigned long)(lowest * 32), (unsigned long)lowest);
		lowest = 0;
	}
	min_low_pfn = lowest;
	max_pfn = highest;
	max_low_pfn = highest < low_memory_pages ? highest : low_memory_pages;
	if (initrd_start && physical(reinterpret_cast<void *>(uintptr_t(initrd_end))) >>
				    page_shift > bootmem_map_pfn)
		bootmem_map_pfn = round_up_page(physical(reinterpret_cast<void *>(
					  uintptr_t(initrd_end)))) >> page_shift;
}

// The lowest page at or after the image's end that starts inside a RAM region reaching
// beyond the image.
u32
bitmap_page_choose()
{
	u32 image_end = round_up_page(physical(_end)), best = ~0u;
	for (u32 i = 0; i < arch_memory_map.count; i++) {
		const memory_region &r = arch_memory_map.regions[i];
		u32 start = round_up_page(r.start), end = r.start + r.size;
		if (r.type != memory_ram || end <= image_end)
			continue;
		if (start < image_end)
			start = image_end;
		if (start < best)
			best = start;
	}
	return best == ~0u ? 0 : best >> page_shift;
}

u32 clip_low(u64 address) { return address < u64(max_low_pfn) << page_shift ? u32(address) : max_low_pfn << page_shift; }

// Boot memory: one node over the low pages; every region in memblock; the RAM behind the
// image free; the bitmap itself reserved.
void
bootmem_from_map()
{
	unsigned long map_bytes = bootmem_node_setup(0, bootmem_map_pfn, 0, max_low_pfn);
	u32 image_end = round_up_page(physical(_end));
	for (u32 i = 0; i < arch_memory_map.count; i++) {
		const memory_region &r = arch_memory_map.regions[i];
		u32 end = clip_low(u64(r.start) + r.size);
		if (r.start >= end)
			continue;
		if (memblock_region_add(r.start, end - r.start, 0))
			printk(KERN_ERR "memblock: region %#x-%#x not recorded\n", r.start, end - 1);
		if (r.type != memory_ram)
			continue;
		u32 start = r.start > image_end ? r.start : image_end;
		if (start < end)
			bootmem_mark_free(start, end - start);
	}
	if (bootmem_mark_reserved(bootmem_map_pfn << page_shift, map_bytes, BOOTMEM_EXCLUSIVE))
		panic("The boot memory bitmap at %#x lies in taken memory",
		      bootmem_map_pfn << page_shift);
}

void
initrd_reserve()
{
	bool empty = initrd_start == initrd_end;
	if (empty || physical(reinterpret_cast<void *>(uintptr_t(initrd_end))) >
			     max_low_pfn << page_shift) {
		if (empty)
			printk(KERN_INFO "Initrd not found or empty - disabling initrd\n");
		else
			printk(KERN_ERR "Initrd extends beyond end of memory - disabling initrd\n");
		initrd_start = initrd_end = 0;
		return;
	}
	u32 start = physical(reinterpret_cast<void *>(uintptr_t(initrd_start)));
	u32 size = initrd_end - initrd_start;
	if (bootmem_mark_reserved(start, size, 0)) {
		printk(KERN_ERR "Initrd overlaps taken memory - disabling initrd\n");
		initrd_start = initrd_end = 0;
		return;
	}
	initrd_below_start_ok = true;
	printk(KERN_INFO "Initial ramdisk at: 0x%lx (%lu bytes)\n", (unsigned long)initrd_start,
	       (unsigned long)size);
}

// Kernel page tables (every slot invalid) and the zones up to the end of low memory.
void
paging_setup()
{
	pgd_fill_invalid(kernel_pgd);
	pgd_fill_invalid(kernel_pgd + PTRS_PER_PGD / 2);
	zone_ranges_init(max_low_pfn);
}

void
memblock_reserved_to_bootmem()
{
	for (unsigned long i = 0; i < memblock.reserved.count; i++) {
		const region_entry &r = memblock.reserved.regions[i];
		if (r.size)
			(void)bootmem_mark_reserved(r.base, r.size, 0);
	}
}

// "Kernel code", "Kernel data" and one resource per region below 256 MiB, in the resource
// tree.
void
memory_resources_register()
{
	static resource code = {physical(_text), physical(_etext) - 1, "Kernel code",
				IORESOURCE_MEM | IORESOURCE_BUSY};
	static resource data = {physical(_etext), physical(_edata) - 1, "Kernel data",
				IORESOURCE_MEM | IORESOURCE_BUSY};
	for (u32 i = 0; i < arch_memory_map.count; i++) {
		const memory_region &r = arch_memory_map.regions[i];
		if (r.start >= low_memory_pages << page_shift)
			continue;
		auto *res = static_cast<resource *>(bootmem_alloc_try(sizeof(resource), 32, 0));
		if (!res) {
			printk(KERN_ERR "No memory for the resource of region %#x\n", r.start);
			return;
		}
		u64 end = u64(r.start) + r.size - 1;
		res->start = r.start;
		res->end = end < (low_memory_pages << page_shift) - 1 ? u32(end)
								     : (low_memory_pages << page_shift) - 1;
		res->name = r.type == memory_reserved ? "reserved" : "System RAM";
		res->flags = IORESOURCE_MEM | IORESOURCE_BUSY;
		(void)request_resource(&iomem_resource, res);
		(void)request_resource(res, &code);
		(void)request_resource(res, &data);
	}
}

} // namespace

__init void
board_memory_setup(char **command_line)
{
	cpu_identify();
	board_prom_init();
	early_console_register();
	cpu_identity_report();
	board_memory_hooks();

	image_ranges_add();
	printk(KERN_INFO "Determined physical RAM map:\n");
	arch_memory_map_print();

	strlcpy(cmdline_boot, cmdline_builtin, cmdline_size);
	strlcpy(cmdline_arch_copy, cmdline_boot, cmdline_size);
	*command_line = cmdline_arch_copy;
	early_options_parse_once();
	if (arch_user_memory_map) {
		printk(KERN_INFO "User-defined physical RAM map:\n");
		arch_memory_map_print();
	}

	initrd_check();
	page_frame_limits();
	bootmem_from_map();
	initrd_reserve();
	paging_setup();
	memblock_reserved_to_bootmem();
	memory_resources_register();
	cpu_cache_init();
}

__init void
arch_memory_init()
{
	max_mapnr = max_low_pfn;
	high_memory = 0x80000000u + (max_low_pfn << page_shift);
	(void)bootmem_release_all();
	zero_pages_setup();
	memory_summary_print(nullptr);
}

} // namespace kernel
