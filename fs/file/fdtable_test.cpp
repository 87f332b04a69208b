// Descriptor tables from the outside: lowest-first allocation and its limits, growth, the
// dup family's rules, close-on-exec, close results, O_PATH lookups, the deferred final
// release, and the table at fork (copied, or shared with CLONE_FILES) and exit.
#include <kernel/cred/cred.h>
#include <kernel/ktest.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <ktest/file_test_fixture.h>
#include <lib/find_bit.h>
#include <uapi/fs/fcntl.h>
#include <uapi/sched.h>
#include <uapi/signal.h>

namespace kernel {

KTEST(fdtable, descriptors_come_lowest_first_up_to_the_open_files_limit)
{
	device_fixture dev;
	private_table_fixture tab;
	KTEST_ASSERT(dev.d);
	KTEST_EXPECT_EQ(dev.open_fd(O_RDWR), 0);
	KTEST_EXPECT_EQ(sys_dup(0), 1L);
	KTEST_EXPECT_EQ(sys_dup(0), 2L);
	KTEST_EXPECT_EQ(sys_close(1), 0L);
	KTEST_EXPECT_EQ(sys_dup(2), 1L);

	// A search from above the hint leaves the hint where it was.
	const u32 hint = tab.table->next_fd;
	const int high = fd_alloc(tab.table, 10, 100, 0);
	KTEST_EXPECT_EQ(high, 10);
	KTEST_EXPECT_EQ(tab.table->next_fd, hint);
	put_unused_fd(unsigned(high));

	tab.task->rlim[RLIMIT_NOFILE].cur = 4;
	KTEST_EXPECT_EQ(sys_dup(0), 3L);
	KTEST_EXPECT_EQ(sys_dup(0), long(-EMFILE));
	KTEST_EXPECT_EQ(fd_dup_from(4, fget_raw(0), 0), -EINVAL);
	fput(tab.table->current->fd[0]);	// the reference fget_raw took
}

KTEST(fdtable, the_table_grows_past_32_to_256_then_512)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	tab.task->rlim[RLIMIT_NOFILE].cur = 1024;
	KTEST_EXPECT_EQ(dev.open_fd(O_RDONLY), 0);
	for (long fd = 1; fd < 32; fd++)
		KTEST_EXPECT_EQ(sys_dup(0), fd);
	KTEST_EXPECT_EQ(tab.table->current, &tab.table->embedded);
	KTEST_EXPECT_EQ(sys_dup(0), 32L);
	KTEST_EXPECT_EQ(tab.table->current->max_fds, 256u);
	KTEST_EXPECT_EQ(sys_dup2(0, 256), 256L);
	KTEST_EXPECT_EQ(tab.table->current->max_fds, 512u);
	// Everything before the growth is still there.
	KTEST_EXPECT(fd_is_open(31));
	KTEST_EXPECT_EQ(atomic_read(&tab.table->current->fd[0]->count), 34);
}

KTEST(fdtable, dup2_and_dup3_rules)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	tab.task->rlim[RLIMIT_NOFILE].cur = 64;
	KTEST_EXPECT_EQ(dev.open_fd(O_RDWR), 0);
	KTEST_EXPECT_EQ(sys_dup2(0, 5), 5L);
	struct dup_case {
		unsigned oldfd, newfd;
		u32 flags;
		bool dup2;
		long result;
	};
	const dup_case cases[] = {
		{5, 5, 0, false, -EINVAL},	 {5, 5, 0, true, 5},
		{6, 6, 0, true, -EBADF},	 {5, 7, 0x80001, false, -EINVAL},
		{5, 64, 0, true, -EBADF},	 {9, 7, 0, true, -EBADF},
		{5, 7, O_CLOEXEC, false, 7},
	};
	for (const dup_case &c : cases) {
		const long r = c.dup2 ? sys_dup2(c.oldfd, c.newfd) : sys_dup3(c.oldfd, c.newfd, c.flags);
		if (r != c.result)
			ktest_fail(ktest_self, __FILE__, __LINE__, "dup(%u, %u, %#x): %ld", c.oldfd,
				   c.newfd, c.flags, r);
	}
	KTEST_EXPECT_EQ(fd_get_cloexec(7), 1);
	KTEST_EXPECT_EQ(fd_get_cloexec(5), 0);

	// A descriptor reserved by an open in progress cannot be replaced.
	const int reserved = get_unused_fd_flags(0);
	KTEST_EXPECT_EQ(sys_dup2(0, unsigned(reserved)), long(-EBUSY));
	put_unused_fd(unsigned(reserved));

	// Replacing an open descriptor closes what it held (one flush).
	const int flushes = test_dev.flushes;
	KTEST_EXPECT_EQ(sys_dup2(0, 7), 7L);
	KTEST_EXPECT_EQ(test_dev.flushes, flushes + 1);
	KTEST_EXPECT_EQ(fd_get_cloexec(7), 0);
}

KTEST(fdtable, close_on_exec_closes_only_the_marked_descriptors)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	tab.task->rlim[RLIMIT_NOFILE].cur = 1024;
	KTEST_EXPECT_EQ(dev.open_fd(O_RDWR | O_CLOEXEC), 0);
	KTEST_EXPECT_EQ(fd_get_cloexec(0), 1);
	KTEST_EXPECT_EQ(sys_dup(0), 1L);			// dup never inherits the bit
	KTEST_EXPECT_EQ(sys_dup3(0, 40, O_CLOEXEC), 40L);	// beyond the first word
	KTEST_EXPECT_EQ(sys_dup3(0, 300, O_CLOEXEC), 300L);	// in a grown array
	const int reserved = fd_alloc(tab.table, 0, 1024, O_CLOEXEC);
	fd_close_on_exec_all(tab.table);
	static const unsigned closed[] = {0, 40, 300};
	for (unsigned fd : closed)
		KTEST_EXPECT(!fget_raw(fd));
	file *kept = fget_raw(1);
	KTEST_EXPECT(kept);
	if (kept)
		fput(kept);
	// A reserved descriptor is left to the open that reserved it.
	KTEST_EXPECT(test_bit(unsigned(reserved), tab.table->current->open_fds));
	put_unused_fd(unsigned(reserved));
	KTEST_EXPECT_EQ(sys_close(1), 0L);
	fput_deferred_flush();
	KTEST_EXPECT_EQ(test_dev.releases, 1);
}

KTEST(fdtable, close_returns_the_flush_result_and_never_a_restart_code)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	const struct {
		int flush;
		long close;
	} cases[] = {{0, 0}, {-EIO, -EIO}, {-512, -EINTR}, {-513, -EINTR}, {-514, -EINTR},
		     {-516, -EINTR}};
	for (const auto &c : cases) {
		const int fd = dev.open_fd(O_RDONLY);
		test_dev.flush_result = c.flush;
		const long r = sys_close(unsigned(fd));
		if (r != c.close)
			ktest_fail(ktest_self, __FILE__, __LINE__, "flush %d: close %ld", c.flush, r);
		// The descriptor is gone whatever flush said.
		KTEST_EXPECT_EQ(sys_close(unsigned(fd)), long(-EBADF));
	}
	fput_deferred_flush();
	KTEST_EXPECT_EQ(test_dev.releases, 6);
}

KTEST(fdtable, path_only_files_are_found_by_raw_lookups_alone)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	const int fd = dev.open_fd(O_PATH | O_RDWR);
	KTEST_EXPECT_EQ(fd, 0);
	file *raw = fget_raw(0);
	KTEST_EXPECT(raw && raw->mode == mode_path);
	KTEST_EXPECT(!fget(0));
	KTEST_EXPECT(!__fdget(0));
	char byte;
	KTEST_EXPECT_EQ(sys_read(0, kernel_as_user(&byte), 1), long(-EBADF));
	KTEST_EXPECT_EQ(sys_dup(0), 1L);
	if (raw)
		fput(raw);
	// A path-only open never runs the file's open or release.
	test_dev.open_result = -EIO;
	KTEST_EXPECT_EQ(dev.open_fd(O_PATH), 2);
}

KTEST(fdtable, a_kernel_threads_last_reference_is_released_later)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	file *f = dev.open(O_RDONLY);
	KTEST_ASSERT(!IS_ERR(f));
	const s64 files = open_file_count;
	fput(f);
	KTEST_EXPECT_EQ(test_dev.releases, 0);
	KTEST_EXPECT_EQ(open_file_count, files);
	fput_deferred_flush();
	KTEST_EXPECT_EQ(test_dev.releases, 1);
	KTEST_EXPECT_EQ(open_file_count, files - 1);
}

KTEST(fdtable, file_max_stops_unprivileged_callers_with_one_message_per_new_high)
{
	cred *plain = prepare_creds();
	if (!plain)
		return;
	plain->caps_effective = {};
	const unsigned long saved_max = files_max;
	// One record above the limit, so that the count is a new high whatever came before.
	file *extra = file_alloc_empty();
	files_max = static_cast<unsigned long>(open_file_count) - 1;
	const cred *own = override_creds(plain);
	const u32 first = ktest_log_mark();
	file *refused = file_alloc_empty();
	const bool reported = ktest_logged_since(first, "VFS: file-max limit");
	const u32 second = ktest_log_mark();
	file *refused_again = file_alloc_empty();
	const bool reported_again = ktest_logged_since(second, "VFS: file-max limit");
	revert_creds(own);
	file *admitted = file_alloc_empty();
	files_max = saved_max;
	put_cred(plain);

	KTEST_EXPECT_EQ(PTR_ERR(refused), long(-ENFILE));
	KTEST_EXPECT_EQ(PTR_ERR(refused_again), long(-ENFILE));
	KTEST_EXPECT(reported);
	KTEST_EXPECT(!reported_again);
	KTEST_EXPECT(!IS_ERR(admitted));
	if (!IS_ERR(extra))
		file_put_unopened(extra);
	if (!IS_ERR(admitted))
		file_put_unopened(admitted);
}

namespace {

struct fork_probe {
	completion closed;
	long close_result;
};

int
child_closes_descriptor_3(void *arg)
{
	auto *probe = static_cast<fork_probe *>(arg);
	probe->close_result = sys_close(3);
	complete(&probe->closed);
	do_exit(0);
}

// Forks a child that closes descriptor 3, waits for its exit; the child's close result.
long
fork_child_closing_3(u32 flags)
{
	static fork_probe probe;
	init_completion(&probe.closed);
	const long pid = kthread_fork(child_closes_descriptor_3, &probe, SIGCHLD | flags);
	if (pid <= 0)
		return pid;
	wait_for_completion(&probe.closed);
	int status = 0;
	(void)sys_wait4(int(pid), kernel_as_user(&status), 0, user_ptr<void>());
	return probe.close_result;
}

} // namespace

KTEST(fdtable, fork_copies_the_table_and_clone_files_shares_it)
{
	device_fixture dev;
	private_table_fixture tab;
	if (!dev.d)
		return;
	KTEST_EXPECT_EQ(dev.open_fd(O_RDWR), 0);
	KTEST_EXPECT_EQ(sys_dup2(0, 3), 3L);
	// A descriptor reserved by an open in progress is not inherited.
	const int reserved = get_unused_fd_flags(0);
	KTEST_EXPECT_EQ(reserved, 1);
	int err = 0;
	fd_table *copy = fd_table_copy(tab.table, &err);
	KTEST_EXPECT(copy);
	if (copy) {
		KTEST_EXPECT(!test_bit(1, copy->current->open_fds));
		KTEST_EXPECT(test_bit(3, copy->current->open_fds));
		KTEST_EXPECT_EQ(atomic_read(&copy->count), 1);
		fd_table_put(copy);
	}
	put_unused_fd(unsigned(reserved));

	file *f = tab.table->current->fd[0];
	KTEST_EXPECT_EQ(fork_child_closing_3(0), 0L);
	KTEST_EXPECT(fd_is_open(3));			// the parent's copy is untouched
	fput_deferred_flush();
	KTEST_EXPECT_EQ(atomic_read(&f->count), 2);		// the child's references went at exit
	KTEST_EXPECT_EQ(fork_child_closing_3(CLONE_FILES), 0L);
	KTEST_EXPECT(!fd_is_open(3));			// one table: the close is the parent's too
	KTEST_EXPECT_EQ(atomic_read(&tab.table->count), 1);
	fput_deferred_flush();
	KTEST_EXPECT_EQ(test_dev.releases, 0);
}

} // namespace kernel
