// Branch emulation: where execution continues after an exception taken on an instruction
// in a branch delay slot, once the handler has emulated or skipped that instruction.
#pragma once

#include <asm/exception_frame.h>
#include <kernel/types.h>

namespace kernel {

// Reads the branch at the frame's EPC and moves EPC (and the link register of linking
// branches) as the processor would have. 0, or 1 for a taken branch-likely; -EFAULT for an
// unaligned EPC or an unreadable branch (a signal is sent to a user task).
[[nodiscard]] int branch_return_epc(exception_frame *frame);
// The same for a given branch instruction.
[[nodiscard]] int __compute_return_epc_for_insn(exception_frame *frame, u32 insn);

// Advances EPC past the faulting instruction: past the branch when it sits in a delay
// slot, else by 4. Negative on a failed branch emulation.
[[nodiscard]] int exception_epc_advance(exception_frame *frame);

} // namespace kernel
