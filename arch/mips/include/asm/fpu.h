// The lazy hand-over of the FPU: a task gets coprocessor 1 only when its first floating-point
// instruction traps with the coprocessor-unusable exception (Cause.CE = 1).
#pragma once

#include <asm/exception_frame.h>

namespace kernel {

// The task flag of a task that has used the FPU at least once (its context is worth keeping).
constexpr u32 TF_USED_MATH = 0x2000;

// Hands the FPU to the current task for the instruction that trapped: a first use gets the
// initial context (FCSR 0, every register the signalling-NaN pattern), a task whose saved
// context is elsewhere gets it reloaded; Status.CU1 is set in the frame and the task owns the
// FPU (thread_flags bit 16). Returns false, granting nothing, when the processor has no FPU,
// the task does not run in the 32-bit register mode (thread_flags bit 27), or its saved
// context cannot be found; the caller then sends SIGILL.
[[nodiscard]] bool fpu_lazy_grant(exception_frame *frame);

} // namespace kernel
