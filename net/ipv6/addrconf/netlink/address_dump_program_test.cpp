// The dumps of joined groups and anycast addresses from user space: the test program runs
// as a process of its own and must report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_addr6_dumps[], user_program_addr6_dumps_end[];

namespace kernel {

KTEST(addrconf_netlink, user_program_lists_groups_and_anycast_addresses)
{
	(void)user_program_expect_passes(ktest_self, user_program_addr6_dumps,
					 user_program_addr6_dumps_end, 400);
}

} // namespace kernel
