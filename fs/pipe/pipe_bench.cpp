// What pipes and polling cost per call: a one-byte write and read through a pipe, and a
// zero-time-out poll and select of a pipe with data (one file asked, one answer).
#include <kernel/file/poll.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/kbench.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;

} // namespace

KBENCH(pipe_byte_write_and_read, "round trip")
{
	private_table_fixture tab;
	int fds[2];
	if (pipe_create_fds(fds, 0))
		return 1;
	char byte = 'x';
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		(void)sys_write(unsigned(fds[1]), kernel_as_user(&byte), 1);
		(void)sys_read(unsigned(fds[0]), kernel_as_user(&byte), 1);
	}
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(poll_one_ready_pipe, "call")
{
	private_table_fixture tab;
	int fds[2];
	if (pipe_create_fds(fds, 0))
		return 1;
	char byte = 'x';
	(void)sys_write(unsigned(fds[1]), kernel_as_user(&byte), 1);
	pollfd one = {fds[0], s16(POLLIN), 0};
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++)
		(void)sys_poll(kernel_as_user(&one), 1, 0);
	kbench_teardown_begins();
	return ROUNDS;
}

KBENCH(select_one_ready_pipe, "call")
{
	private_table_fixture tab;
	int fds[2];
	if (pipe_create_fds(fds, 0))
		return 1;
	char byte = 'x';
	(void)sys_write(unsigned(fds[1]), kernel_as_user(&byte), 1);
	timeval zero = {0, 0};
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		u32 set = 1u << fds[0];
		(void)sys_newselect(fds[0] + 1, kernel_as_user(&set), user_ptr<u32>(),
				    user_ptr<u32>(), kernel_as_user(&zero));
	}
	kbench_teardown_begins();
	return ROUNDS;
}

} // namespace kernel
