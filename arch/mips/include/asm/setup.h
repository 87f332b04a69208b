// Architecture set-up, called by the start routine, and what it leaves for later steps.
#pragma once

#include <kernel/types.h>

namespace kernel {

// Identifies the processor, lets the board describe itself, builds the memory map and the
// command line; stores the architecture's copy of the command line in *command_line.
void board_memory_setup(char **command_line);

// Start-up steps of the board: the interrupt controllers (every board line masked), and the
// clocks with the processor timer's frequency from the clock strap.
void irq_controllers_setup();
void board_time_setup();

// Registers the early console, which writes through the board's character output.
void early_console_register();

// The command line is always the built-in one; the boot loader's arguments do not reach it.
extern const char cmdline_builtin[];

extern u32 initrd_start, initrd_end;
// Set when the ramdisk's pages were reserved, so it may lie below the lowest usable page.
extern bool initrd_below_start_ok;
extern u32 min_low_pfn, max_low_pfn, max_pfn;
// The page map's page count and the first address above low memory.
extern u32 max_mapnr;
extern u32 high_memory;

// The memory hand-over of the start routine: every free boot page to the page allocator,
// the zero page, the memory summary.
void arch_memory_init();

} // namespace kernel
