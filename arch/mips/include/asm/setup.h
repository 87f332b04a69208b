// Architecture set-up, called by the start routine.
#pragma once

namespace kernel {

// Identifies the processor, lets the board describe itself, builds the memory map and the
// command line; stores the architecture's copy of the command line in *command_line.
void board_memory_setup(char **command_line);

} // namespace kernel
