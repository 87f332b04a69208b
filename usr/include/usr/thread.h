// Threads for test programs: clone whose child calls the function and argument stored at
// the bottom of its new stack (two words: function, argument), then exits with the result.
#pragma once

#include <kernel/types.h>

extern "C" long thread_clone(kernel::u32 flags, kernel::u32 stack, kernel::u32 parent_tid,
			     kernel::u32 tls, kernel::u32 *child_tid);
