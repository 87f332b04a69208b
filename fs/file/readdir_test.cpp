// Directory reading and ioctl from the outside: the dirents program runs as a process of
// its own and must report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_dirents[], user_program_dirents_end[];

namespace kernel {

KTEST(readdir, the_dirents_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_dirents,
					 user_program_dirents_end, 400);
}

} // namespace kernel
