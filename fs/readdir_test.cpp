// Directory reading and ioctl from the outside: the dirents program runs as a process of
// its own and must report every case passed.
#include <kernel/ktest.h>

#include "../arch/mips/kernel/user_program_runner.h"

extern "C" const kernel::u8 user_program_dirents[], user_program_dirents_end[];

namespace kernel {

KTEST(readdir, the_dirents_program_passes)
{
	const u32 mark = ktest_log_mark();
	user_run run;
	KTEST_EXPECT_EQ(user_program_run(user_program_dirents,
					 u32(user_program_dirents_end - user_program_dirents), 400,
					 &run),
			0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
}

} // namespace kernel
