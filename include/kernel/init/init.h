// What the boot entry, the start routine and architecture set-up share.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The values of a0-a3 at entry: the boot loader's argument count and vector, then two words
// the loader leaves.
extern "C" u32 boot_args[4];
// The loader's arguments after the first, joined by blanks at start-up: the words stay
// readable after the loader's own memory has gone back to the page allocator.
constexpr size_t board_command_line_size = 4096;
extern char board_command_line[board_command_line_size];
// Whether that line holds the word text (or, with prefix_only, a word beginning with it).
[[nodiscard]] bool boot_loader_word_given(const char *text, bool prefix_only);
// True from the start routine's first interrupt disable until it first enables interrupts.
extern bool boot_irqs_off_phase;

} // namespace kernel

namespace kernel {

constexpr size_t cmdline_size = 4096;
// The command line as start-up prints and parses it.
extern char cmdline_boot[cmdline_size];
// Its copies in boot memory: kept for the init levels' option passes, their scratch
// buffer, and the ordinary pass's copy that options point into.
extern char *cmdline_saved, *cmdline_level_scratch, *cmdline_options;

} // namespace kernel
