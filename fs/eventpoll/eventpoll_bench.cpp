// What epoll costs per wait: epoll_wait with a zero time-out returning the one ready pipe
// among 1000 registered descriptors (500 pipes, both ends).
#include <kernel/file/fdtable.h>
#include <kernel/fs/notify/eventpoll.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/kbench.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/eventpoll.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;
constexpr int PIPES = 500;

} // namespace

KBENCH(epoll_wait_one_ready_among_1000, "call")
{
	private_table_fixture tab;
	get_current()->rlim[RLIMIT_NOFILE].cur = 2048;
	const int ep = int(sys_epoll_create1(0));
	if (ep < 0)
		return 1;
	static int fds[PIPES][2];
	for (int i = 0; i < PIPES; i++) {
		if (pipe_create_fds(fds[i], O_NONBLOCK))
			return 1;
		for (int end = 0; end < 2; end++) {
			epoll_event ev = {EPOLLIN, 0, u64(i)};
			if (sys_epoll_ctl(ep, EPOLL_CTL_ADD, fds[i][end], kernel_as_user(&ev)))
				return 1;
		}
	}
	char byte = 'x';
	(void)sys_write(unsigned(fds[PIPES / 2][1]), kernel_as_user(&byte), 1);
	epoll_event out[4];
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++)
		(void)sys_epoll_wait(ep, kernel_as_user(out), 4, 0);
	kbench_teardown_begins();
	return ROUNDS;
}

} // namespace kernel
