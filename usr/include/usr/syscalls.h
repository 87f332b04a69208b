// The system calls of a test program: sys_<name>(arguments...) for every o32 number, with
// the result or the negative error number (the kernel's v0, negated when it set a3). The
// declarations come from the same number table as the stubs, so neither can drift.
#pragma once

#include <uapi/unistd.h>

#include <kernel/types.h>

extern "C" {
#define USR_SYSCALL_DECLARE(nr, name) long sys_##name(...);
VEMLO_O32_SYSCALLS(USR_SYSCALL_DECLARE)
#undef USR_SYSCALL_DECLARE
}

namespace usr {

using kernel::u32;

// A call as the kernel sees it: the number, eight argument words, and the three result
// registers exactly as they came back.
struct raw_call {
	u32 number;
	u32 args[8];
	u32 v0, v1, a3;
};
static_assert(sizeof(raw_call) == 48);

} // namespace usr

extern "C" void sys_call_raw(usr::raw_call *call);
