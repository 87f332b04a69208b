// The fidelity program's main: set the known state, run the stream, and print everything it
// left in one text format, so that the board's and the comparison machine's dumps can be
// compared line by line.
#include <stdint.h>

#include "console.h"
#include "fidelity.h"

namespace {

// Spread bits so that neighbouring registers and words differ in every byte.
uint32_t
pattern(uint32_t i)
{
	uint32_t x = (i + 1) * 0x9e3779b9u;
	return x ^ (x >> 15);
}

void
set_known_state()
{
	for (int r = 0; r < 32; r++)
		fidelity_init[r] = fidelity_reg_reserved(r) ? 0 : pattern(r);
	fidelity_init[fidelity_reg_hi] = pattern(100);
	fidelity_init[fidelity_reg_lo] = pattern(101);
	auto *words = reinterpret_cast<uint32_t *>(fidelity_scratch);
	for (unsigned i = 0; i < fidelity_scratch_size / 4; i++)
		words[i] = pattern(1000 + i);
	fidelity_exc_count = 0;
}

void
print_line(const char *name, uint32_t value)
{
	console_puts(name);
	console_puts(" ");
	console_hex(value);
	console_puts("\n");
}

void
print_registers()
{
	static const char *const names[32] = {
		"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
		"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
		"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7",
		"t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
	};
	for (int r = 0; r < 32; r++)
		if (!fidelity_reg_reserved(r))
			print_line(names[r], fidelity_regs[r]);
	print_line("hi", fidelity_regs[fidelity_reg_hi]);
	print_line("lo", fidelity_regs[fidelity_reg_lo]);
}

constexpr uint32_t exc_coprocessor_unusable = 11;	// Cause.CE names the coprocessor

// BadVAddr is only written by address and TLB faults; elsewhere it holds an older value.
bool
sets_badvaddr(uint32_t code)
{
	return code >= 1 && code <= 5;
}

void
print_epc(uint32_t epc)
{
	auto start = reinterpret_cast<uint32_t>(fidelity_stream);
	auto end = reinterpret_cast<uint32_t>(fidelity_stream_end);
	if (epc >= start && epc <= end) {
		console_puts("stream+");
		console_hex(epc - start, 4);
	} else {
		console_hex(epc);
	}
}

void
print_exceptions()
{
	console_puts("exceptions ");
	console_dec(fidelity_exc_count);
	console_puts("\n");
	for (unsigned i = 0; i < fidelity_exc_count && i < fidelity_exc_max; i++) {
		const fidelity_exception &e = fidelity_exc_table[i];
		uint32_t code = (e.cause >> 2) & 0x1f;
		console_puts("exception ");
		console_dec(i);
		console_puts(": vector ");
		console_hex(e.vector, 3);
		console_puts(" code ");
		console_dec(code);
		console_puts(" bd ");
		console_dec(e.cause >> 31);
		console_puts(" epc ");
		print_epc(e.epc);
		if (code == exc_coprocessor_unusable) {
			console_puts(" ce ");
			console_dec((e.cause >> 28) & 3);
		}
		if (sets_badvaddr(code)) {
			console_puts(" badvaddr ");
			console_hex(e.badvaddr);
		}
		console_puts("\n");
	}
}

// FNV-1a over the words of each 256-byte block.
void
print_scratch_sums()
{
	const auto *words = reinterpret_cast<const uint32_t *>(fidelity_scratch);
	constexpr unsigned block_words = 64;
	for (unsigned b = 0; b < fidelity_scratch_size / 4 / block_words; b++) {
		uint32_t sum = 0x811c9dc5u;
		for (unsigned i = 0; i < block_words; i++)
			sum = (sum ^ words[b * block_words + i]) * 0x01000193u;
		console_puts("scratch ");
		console_hex(b * block_words * 4, 3);
		console_puts(" ");
		console_hex(sum);
		console_puts("\n");
	}
}

}

// FPU programs link fpu_dump.cpp, which adds the FP registers and the stream's log.
extern "C" void fidelity_dump_fpu() __attribute__((weak));

// Called by the start code; C linkage because a freestanding main is an ordinary function.
extern "C" int
main()
{
	set_known_state();
	fidelity_run();
	console_puts("fidelity dump\n");
	print_registers();
	print_exceptions();
	print_scratch_sums();
	if (fidelity_dump_fpu)
		fidelity_dump_fpu();
	console_puts("end\n");
	return 0;
}
