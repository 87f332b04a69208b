// Architecture set-up: identifies the processor, lets the board describe itself, builds the
// boot memory map and sets the command line, in the order the later steps rely on.
#include <asm/cpu_data.h>
#include <asm/memory_map.h>
#include <asm/setup.h>
#include <kernel/init.h>
#include <kernel/init_options.h>
#include <kernel/panic.h>
#include <kernel/printk.h>
#include <lib/string.h>

#include "../adm8668/adm8668.h"

extern "C" char _text[], _etext[], _edata[], _end[], __init_begin[], __init_end[];

namespace kernel {

char cmdline_arch_copy[cmdline_size];

u32 initrd_start, initrd_end;	// kernel cached-segment addresses, 0 when none

u32 min_low_pfn, max_low_pfn, max_pfn;

namespace {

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
void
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
}

} // namespace

void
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
}

} // namespace kernel
