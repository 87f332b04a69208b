// What a descriptor costs per call: a one-byte pread through a private table (no reference
// taken, no position lock), and a one-byte read on a shared regular file, which takes the
// position lock.
#include <kernel/kbench.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;

} // namespace

KBENCH(fd_pread_private_table, "call")
{
	device_fixture dev;
	private_table_fixture tab;
	const int fd = dev.d ? dev.open_fd(O_RDWR) : -1;
	if (fd < 0)
		return 1;
	char byte = 'x';
	(void)sys_write(unsigned(fd), kernel_as_user(&byte), 1);
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++)
		(void)sys_pread64(unsigned(fd), kernel_as_user(&byte), 1, 0, 0, 0);
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(fd_read_shared_position, "call")
{
	device_fixture dev;
	private_table_fixture tab;
	const int fd = dev.d ? dev.open_fd(O_RDWR) : -1;
	if (fd < 0 || sys_dup(unsigned(fd)) < 0)
		return 1;
	char byte = 'x';
	(void)sys_write(unsigned(fd), kernel_as_user(&byte), 1);
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		(void)sys_lseek(unsigned(fd), 0, SEEK_SET);
		(void)sys_read(unsigned(fd), kernel_as_user(&byte), 1);
	}
	kbench_teardown_begins();
	return ROUNDS;
}

} // namespace kernel
