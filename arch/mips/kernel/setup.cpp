// Architecture set-up: identifies the processor, lets the board describe itself and builds
// the boot memory map and the command line.
#include <asm/setup.h>

#include "../adm8668/adm8668.h"

namespace kernel {

void
board_memory_setup(char **command_line)
{
	*command_line = nullptr;
	board_memory_hooks();
}

} // namespace kernel
