// The early console: kernel messages straight to the board's character output, usable from
// the first instruction. Terminals expect a carriage return before each newline. It is a
// boot console, so the serial console replaces it once that registers.
#include <asm/early_console.h>
#include <asm/setup.h>
#include <kernel/printk/console.h>
#include <lib/compiler.h>

#include "../adm8668/adm8668.h"

namespace kernel {

namespace {

console early_console = {
	.name = "early",
	.write = early_console_write,
	.flags = CON_REPLAY | CON_BOOT,
	.index = -1,
};

} // namespace

void
early_console_write(console *, const char *text, unsigned length)
{
	for (unsigned i = 0; i < length && text[i]; i++) {
		if (text[i] == '\n')
			board_prom_putchar('\r');
		board_prom_putchar(text[i]);
	}
}

__init void
early_console_register()
{
	register_console(&early_console);
}

} // namespace kernel
