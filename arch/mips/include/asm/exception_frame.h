// The register frame every exception, interrupt and system-call entry saves on the kernel
// stack. Signals, ptrace and the entry assembly depend on this exact layout.
#pragma once

#include <stddef.h>

#include <kernel/types.h>

namespace kernel {

struct exception_frame {
	u32 arg_save[8];	// home of a0-a3; words 4-7 carry system-call arguments 5-8
	u32 regs[32];
	u32 status;
	u32 hi;
	u32 lo;
	u32 badvaddr;
	u32 cause;
	u32 epc;
};
static_assert(sizeof(exception_frame) == 184);
static_assert(offsetof(exception_frame, regs) == 32);
static_assert(offsetof(exception_frame, status) == 160);
static_assert(offsetof(exception_frame, epc) == 180);

} // namespace kernel
