// What an uncontended POSIX lock costs: F_SETLK of a write lock on a byte range and the
// unlock of it, through fcntl on a private descriptor table.
#include <kernel/file/fcntl.h>
#include <kernel/kbench.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/fcntl_lock.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;

} // namespace

KBENCH(posix_lock_and_unlock, "pair")
{
	device_fixture dev;
	private_table_fixture tab;
	const int fd = dev.d ? dev.open_fd(O_RDWR) : -1;
	if (fd < 0)
		return 1;
	flock lock = {};
	lock.l_type = F_WRLCK;
	lock.l_start = 100;
	lock.l_len = 10;
	flock unlock = lock;
	unlock.l_type = F_UNLCK;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		(void)sys_fcntl(unsigned(fd), F_SETLK, uintptr_t(&lock));
		(void)sys_fcntl(unsigned(fd), F_SETLK, uintptr_t(&unlock));
	}
	kbench_teardown_begins();
	return ROUNDS;
}

} // namespace kernel
