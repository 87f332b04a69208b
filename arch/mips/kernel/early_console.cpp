// The early console: kernel messages straight to the board's character output, usable from
// the first instruction. Terminals expect a carriage return before each newline.
#include <asm/early_console.h>

#include "../adm8668/adm8668.h"

namespace kernel {

void
early_console_write(console *, const char *text, unsigned length)
{
	for (unsigned i = 0; i < length && text[i]; i++) {
		if (text[i] == '\n')
			board_prom_putchar('\r');
		board_prom_putchar(text[i]);
	}
}

} // namespace kernel
