// The file-system context: umask, the fork copy and CLONE_FS sharing, unsharing, and fchdir.
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/ktest.h>
#include <kernel/sched/fork.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/fcntl.h>
#include <uapi/sched.h>

namespace kernel {

namespace {

// Gives the testing task a private context for the case, and its old one back afterwards.
struct private_fs_fixture {
	task_struct *task = get_current();
	fs_struct *saved = task->fs;
	fs_struct *fs = nullptr;

	private_fs_fixture()
	{
		fs = fs_context_copy(saved ? saved : &init_fs);
		task->fs = fs;
	}
	~private_fs_fixture()
	{
		task_fs_context_release(task);
		task->fs = saved;
	}
};

} // namespace

KTEST(fs_struct, umask_returns_the_old_mask_and_keeps_permission_bits_only)
{
	private_fs_fixture ctx;
	if (!ctx.fs)
		return;
	const u32 before = ctx.fs->umask;
	KTEST_EXPECT_EQ(sys_umask(07777), long(before));
	KTEST_EXPECT_EQ(current_umask(), 0777u);
	KTEST_EXPECT_EQ(sys_umask(027), 0777L);
	KTEST_EXPECT_EQ(current_umask(), 027u);
}

KTEST(fs_struct, fork_copies_the_context_and_clone_fs_shares_it)
{
	device_fixture dev;
	private_fs_fixture ctx;
	if (!ctx.fs || !dev.d)
		return;
	const path dir = {nullptr, dev.mount.root};
	fs_set_pwd(ctx.fs, &dir);
	const int root_refs = dev.mount.root->count.count;
	(void)sys_umask(077);

	static task_struct child;
	KTEST_EXPECT_EQ(task_fs_context_fork(CLONE_FS, &child), 0);
	KTEST_EXPECT_EQ(child.fs, ctx.fs);
	KTEST_EXPECT_EQ(ctx.fs->users, 2u);
	task_fs_context_release(&child);
	KTEST_EXPECT_EQ(ctx.fs->users, 1u);

	// While an exec of the sharing group is under way, no new sharer may join.
	ctx.fs->in_exec = 1;
	KTEST_EXPECT_EQ(task_fs_context_fork(CLONE_FS, &child), -EAGAIN);
	KTEST_EXPECT_EQ(ctx.fs->users, 1u);
	ctx.fs->in_exec = 0;

	KTEST_EXPECT_EQ(task_fs_context_fork(0, &child), 0);
	KTEST_EXPECT(child.fs && child.fs != ctx.fs);
	if (child.fs) {
		KTEST_EXPECT_EQ(child.fs->umask, 077u);
		KTEST_EXPECT_EQ(child.fs->pwd.dentry, dev.mount.root);
		KTEST_EXPECT_EQ(child.fs->users, 1u);
		KTEST_EXPECT_EQ(dev.mount.root->count.count, root_refs + 1);
		child.fs->umask = 0;
		KTEST_EXPECT_EQ(current_umask(), 077u);
	}
	task_fs_context_release(&child);
	KTEST_EXPECT_EQ(dev.mount.root->count.count, root_refs);

	// Unsharing a shared context gives the caller its own; the other user keeps the old one.
	ctx.fs->users++;
	fs_struct *shared = ctx.fs;
	// A refused unshare changes nothing: the context stays shared.
	KTEST_EXPECT_EQ(sys_unshare(CLONE_FS | CLONE_NEWUSER), long(-EINVAL));
	KTEST_EXPECT(ctx.task->fs == shared);
	KTEST_EXPECT_EQ(shared->users, 2u);
	KTEST_EXPECT_EQ(unshare_fs_struct(), 0);
	KTEST_EXPECT(ctx.task->fs != shared);
	KTEST_EXPECT_EQ(shared->users, 1u);
	ctx.fs = ctx.task->fs;
	shared->users = 1;
	fs_context_free(shared);
	const path none = {nullptr, nullptr};
	fs_set_pwd(ctx.task->fs, &none);
}

KTEST(fs_struct, fchdir_needs_an_open_directory)
{
	device_fixture dev;
	private_table_fixture tab;
	private_fs_fixture ctx;
	if (!dev.d || !ctx.fs)
		return;
	const int file_fd = dev.open_fd(O_RDONLY);
	KTEST_EXPECT_EQ(sys_fchdir(unsigned(file_fd)), long(-ENOTDIR));
	KTEST_EXPECT_EQ(sys_fchdir(77), long(-EBADF));
	const path root = {nullptr, dev.mount.root};
	file *dir = dentry_open(&root, O_PATH | O_DIRECTORY, nullptr);
	KTEST_ASSERT(!IS_ERR(dir));
	const int dir_fd = get_unused_fd_flags(0);
	fd_install(unsigned(dir_fd), dir);
	// A path-only descriptor is enough.
	KTEST_EXPECT_EQ(sys_fchdir(unsigned(dir_fd)), 0L);
	KTEST_EXPECT_EQ(ctx.task->fs->pwd.dentry, dev.mount.root);
	const path none = {nullptr, nullptr};
	fs_set_pwd(ctx.task->fs, &none);
}

} // namespace kernel
