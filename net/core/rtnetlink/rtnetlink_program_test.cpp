// Links over routing netlink from user space: the test program runs as a process of its
// own and must report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_rtnl_links[], user_program_rtnl_links_end[];

namespace kernel {

KTEST(rtnl, user_program_passes_every_case)
{
	(void)user_program_expect_passes(ktest_self, user_program_rtnl_links,
					 user_program_rtnl_links_end, 400);
}

} // namespace kernel
