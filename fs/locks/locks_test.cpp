// File locks from the outside: the locks program runs as a process of its own and must
// report every case passed.
#include <kernel/fs/inode.h>
#include <kernel/fs/locks.h>
#include <kernel/ktest.h>
#include <kernel/time/timekeeping.h>
#include <ktest/user_program_check.h>
#include <uapi/fs/fcntl_lock.h>

extern "C" const kernel::u8 user_program_locks[], user_program_locks_end[];

namespace kernel {

KTEST(locks, the_locks_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_locks, user_program_locks_end,
					 1200);
}

// A write lease as the inode's first lock makes the reported modification time "now"; any
// other first lock, or none, leaves the inode's own.
KTEST(locks, lease_get_mtime_is_now_only_under_a_write_lease)
{
	inode node{};
	node.mtime = {5, 7};
	timespec t = {};
	lease_get_mtime(&node, &t);
	KTEST_EXPECT(t.tv_sec == 5 && t.tv_nsec == 7);
	file_lock lease;
	locks_init_lock(&lease);
	lease.flags = FL_LEASE;
	lease.type = F_RDLCK;
	node.locks = &lease;
	lease_get_mtime(&node, &t);
	KTEST_EXPECT(t.tv_sec == 5 && t.tv_nsec == 7);
	lease.type = F_WRLCK;
	const timespec before = current_kernel_time();
	lease_get_mtime(&node, &t);
	KTEST_EXPECT(t.tv_sec >= before.tv_sec && !(t.tv_sec == 5 && t.tv_nsec == 7));
	node.locks = nullptr;
}

} // namespace kernel
