// The FPU half of a fidelity dump: the FP registers and FCSR the stream left, and the log of
// values it recorded on the way (see fpu_stream.h).
#include <stdint.h>

#include "console.h"

extern "C" {
uint32_t fidelity_fpu_regs[65];		// 32 registers as low, high words; then FCSR
uint32_t fidelity_fpu_log[4096];
uint32_t *fidelity_fpu_log_end;

void
fidelity_dump_fpu()
{
	for (int r = 0; r < 32; r++) {
		console_puts("f");
		console_dec(r);
		console_puts(" ");
		console_hex(fidelity_fpu_regs[2 * r + 1]);
		console_hex(fidelity_fpu_regs[2 * r]);
		console_puts("\n");
	}
	console_puts("fcsr ");
	console_hex(fidelity_fpu_regs[64]);
	console_puts("\n");
	// Eight words a line keeps the dump short enough for the consoles' pace.
	unsigned n = unsigned(fidelity_fpu_log_end - fidelity_fpu_log);
	for (unsigned i = 0; i < n && i < 4096; i++) {
		if (i % 8 == 0) {
			console_puts(i ? "\nlog " : "log ");
			console_hex(i, 3);
		}
		console_puts(" ");
		console_hex(fidelity_fpu_log[i]);
	}
	console_puts("\n");
}
}
