// The page-fault entry: TLB faults the generated fast paths could not resolve arrive here
// with the frame, the write flag and the faulting address.
#pragma once

#include <asm/exception_frame.h>
#include <kernel/types.h>

namespace kernel {

// Kernel virtual area whose tables live in kernel_pgd (vmalloc, ioremap).
constexpr u32 fault_kernel_area_start = 0xc0000000, fault_kernel_area_end = 0xfffcd000;

// Resolves, signals, fixes up or oopses; see the file for the cases.
extern "C" void arch_page_fault(exception_frame *frame, u32 write, u32 address);

// Resumes a faulting kernel access at its exception-table fix-up: 1 when one exists (the
// frame's EPC then points at it), 0 otherwise.
[[nodiscard]] int extable_fixup(exception_frame *frame);

// The user address the last fixed-up kernel access faulted on, which the user-copy
// routines' fix-ups read. It stands in for the task's own fault record until tasks exist.
extern u32 bad_user_address;

} // namespace kernel
