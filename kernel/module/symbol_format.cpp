// The code-address forms "%pS", "%ps", "%pF", "%pf" and "%pB": the address in hex and, when a
// loaded module holds it, the module's name, start and size ("0xc0100010
// [tulip@c0100000+0x2000]"). With "R" after the letter the address's low bit is dropped
// first. Registered here because only the module loader knows what a module holds.
#include <kernel/module/module.h>
#include <lib/vsprintf.h>

namespace kernel {

namespace {

void
symbol_print(printf_text *text, const void *ptr, const char *letters)
{
	auto addr = reinterpret_cast<unsigned long>(ptr);
	if (letters[1] == 'R')
		addr &= ~1ul;
	char buf[224];
	int n = snprintf(buf, sizeof(buf), "0x%lx", addr);
	if (module *mod = __module_address(addr))
		snprintf(buf + n, sizeof(buf) - n, " [%s@%08lx+0x%x]", mod->name,
			 reinterpret_cast<unsigned long>(mod->module_core), mod->core_size);
	printf_text_puts(text, buf);
}

POINTER_FORMAT(symbol_format, 'S', symbol_print);
POINTER_FORMAT(symbol_short_format, 's', symbol_print);
POINTER_FORMAT(function_format, 'F', symbol_print);
POINTER_FORMAT(function_short_format, 'f', symbol_print);
POINTER_FORMAT(backtrace_format, 'B', symbol_print);

} // namespace

} // namespace kernel
