// inotify and epoll from the outside: each program runs as a process of its own and must
// report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_inotify[], user_program_inotify_end[];
extern "C" const kernel::u8 user_program_epoll[], user_program_epoll_end[];

namespace kernel {

KTEST(notify, the_inotify_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_inotify,
					 user_program_inotify_end, 400);
}

KTEST(notify, the_epoll_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_epoll, user_program_epoll_end,
					 400);
}

} // namespace kernel
