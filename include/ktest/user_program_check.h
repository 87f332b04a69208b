// The usual check of a linked-in test program, for in-kernel cases: it runs as a process of
// its own (user_program_run) and must end by itself with status 0, having printed its
// closing line without failures.
#pragma once

#include <kernel/ktest.h>
#include <kernel/types.h>
#include <ktest/user_program_runner.h>

namespace kernel {

// Runs the program image start..end under a watchdog of watchdog_ticks and records any
// departure from a clean pass as a failure of the calling case. The log mark taken before
// the run, for further checks of the program's lines.
u32 user_program_expect_passes(ktest_result *ktest_self, const u8 *start, const u8 *end,
			       u32 watchdog_ticks);

} // namespace kernel
