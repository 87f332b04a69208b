// The processor part of a task record (thread_arch_state): what the context switch saves of
// a switched-out task, its floating-point and DSP context, watch registers and the record of
// its last user fault. The assembly of switch.S and fpu.S reaches the fields by offset.
#pragma once

#include <stddef.h>

#include <kernel/types.h>

namespace kernel {

struct signal_abi_ops;

// With the 32-bit FPU mode only the even registers are saved: slot 2k holds f2k/f2k+1.
struct mips_fpu_context {
	u64 fpr[32];
	u32 fcsr;
	u32 msacsr;
};

struct thread_arch_state {
	// Callee-saved registers of a switched-out task.
	u32 reg16, reg17, reg18, reg19, reg20, reg21, reg22, reg23;
	u32 reg29;	// stack pointer
	u32 reg30;	// fp
	u32 reg31;	// where the task resumes
	u32 cp0_status;
	mips_fpu_context fpu;
	// DSP accumulators (hi and lo of 1 to 3) and control word.
	u32 dsp_acc[6];
	u32 dsp_control;
	u32 watch_lo[4];
	u16 watch_hi[4];
	// The last user fault: its bad virtual address, the user address a fixed-up kernel
	// access faulted on, and its error code.
	u32 cp0_badvaddr;
	u32 bad_user_address;
	u32 error_code;
	const signal_abi_ops *abi;
};
static_assert(offsetof(thread_arch_state, reg29) == 32);
static_assert(offsetof(thread_arch_state, reg31) == 40);
static_assert(offsetof(thread_arch_state, cp0_status) == 44);
static_assert(offsetof(thread_arch_state, fpu) == 48);
static_assert(offsetof(thread_arch_state, fpu.fcsr) == 304);
static_assert(offsetof(thread_arch_state, dsp_acc) == 312);
static_assert(offsetof(thread_arch_state, watch_hi) == 356);
static_assert(offsetof(thread_arch_state, bad_user_address) == 368);

} // namespace kernel
