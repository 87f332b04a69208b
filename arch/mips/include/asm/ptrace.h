// Reading an exception frame: where it came from, what the Cause register says, and the
// general registers by number.
#pragma once

#include <asm/exception_frame.h>
#include <asm/thread_info.h>
#include <kernel/types.h>

namespace kernel {

namespace cause {
constexpr u32 exccode_mask = 0x7c, exccode_shift = 2;
constexpr u32 branch_delay = 1u << 31;	// BD: the exception is in a branch delay slot
constexpr u32 ce_shift = 28, ce_mask = 3;	// coprocessor number of coprocessor-unusable
constexpr u32 watch_pending = 1u << 22;	// WP
constexpr u32 iv = 1u << 23;		// the dedicated interrupt vector is in use
} // namespace cause

// Exception codes (Cause bits 2-6).
namespace exc_code {
constexpr unsigned interrupt = 0, tlb_modified = 1, tlb_load = 2, tlb_store = 3,
		   address_load = 4, address_store = 5, bus_fetch = 6, bus_data = 7,
		   syscall = 8, breakpoint = 9, reserved_insn = 10, cop_unusable = 11,
		   overflow = 12, trap = 13, msa_fpe = 14, fpe = 15, ftlb = 16, tlb_read_inhibit = 19,
		   tlb_exec_inhibit = 20, msa_disabled = 21, mdmx = 22, watch = 23,
		   machine_check = 24, mt = 25, dsp = 26;
}

// The Status mode field says user mode: KSU = 0x10.
inline bool
user_mode(const exception_frame *frame)
{
	return (frame->status & 0x18) == 0x10;
}

inline unsigned
frame_exccode(const exception_frame *frame)
{
	return (frame->cause & cause::exccode_mask) >> cause::exccode_shift;
}

inline bool
frame_in_delay_slot(const exception_frame *frame)
{
	return frame->cause & cause::branch_delay;
}

// The faulting instruction: the one after the branch when it sits in a delay slot.
inline u32
frame_faulting_pc(const exception_frame *frame)
{
	return frame->epc + (frame_in_delay_slot(frame) ? 4 : 0);
}

// General register n; writes to register 0 are dropped, as the processor drops them.
inline u32 frame_reg(const exception_frame *frame, unsigned n) { return n ? frame->regs[n] : 0; }
inline void
frame_reg_set(exception_frame *frame, unsigned n, u32 value)
{
	if (n)
		frame->regs[n] = value;
}

// The frame an entry from user mode builds at the top of the task's kernel stack.
inline exception_frame *
task_user_frame(thread_info *ti)
{
	return reinterpret_cast<exception_frame *>(uintptr_t(ti) + thread_size - stack_top_reserve -
						   sizeof(exception_frame));
}

// The tracer's reports of a system-call entry and exit (ptrace.cpp); the entry returns the
// number the call goes on with.
long syscall_trace_begin(exception_frame *frame, long number);
void syscall_trace_end(exception_frame *frame);

} // namespace kernel
