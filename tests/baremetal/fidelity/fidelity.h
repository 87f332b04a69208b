// The fidelity harness: runs one instruction stream from a known register state and keeps
// what it left behind (registers, HI/LO, the exceptions it raised, the scratch memory) for
// the dump. The data lives in a fixed area (see link.ld) so that addresses are the same on
// both machines.
#pragma once

#include <stdint.h>

constexpr int fidelity_reg_hi = 32;
constexpr int fidelity_reg_lo = 33;
constexpr int fidelity_reg_count = 34;
constexpr unsigned fidelity_scratch_size = 4096;
constexpr unsigned fidelity_exc_max = 32;

// Registers the harness keeps for itself: $0 by nature, k0 and k1 for the exception handler
// and the final register save. Their values are neither set nor dumped.
constexpr bool
fidelity_reg_reserved(int r)
{
	return r == 0 || r == 26 || r == 27;
}

struct fidelity_exception {
	uint32_t cause;
	uint32_t epc;
	uint32_t badvaddr;
	uint32_t vector;	// offset of the vector that took it: 0x000 refill, 0x180 general
};

extern "C" {
extern uint8_t fidelity_scratch[fidelity_scratch_size];
extern uint32_t fidelity_init[fidelity_reg_count];
extern uint32_t fidelity_regs[fidelity_reg_count];
extern uint32_t fidelity_exc_count;	// every exception, also those past the table
extern fidelity_exception fidelity_exc_table[fidelity_exc_max];
extern char fidelity_stream[];
extern char fidelity_stream_end[];

// Loads fidelity_init into the registers, runs the stream, stores them into fidelity_regs.
void fidelity_run();
}
