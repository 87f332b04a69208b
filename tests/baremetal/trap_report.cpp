// The report of an unexpected exception: one line, then exit status 1.
#include <stdint.h>

#include "console.h"
#include "machine.h"

extern "C" [[noreturn]] void
trap_report(uint32_t cause, uint32_t epc, uint32_t badvaddr, uint32_t refill)
{
	console_puts("\nunexpected exception: code ");
	console_dec((cause >> 2) & 0x1f);
	console_puts(cause >> 31 ? " in delay slot" : "");
	console_puts(refill ? " (refill)" : "");
	console_puts(" epc 0x");
	console_hex(epc);
	console_puts(" badvaddr 0x");
	console_hex(badvaddr);
	console_puts("\n");
	machine_exit(1);
}
