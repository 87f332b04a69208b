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
extern u32 min_low_pfn, max_low_pfn, max_pfn;

} // namespace kernel
