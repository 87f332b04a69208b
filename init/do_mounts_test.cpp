// Mounting the real root, run in a kernel thread of its own with a private namespace and
// file-system context, so that the move onto "/" and the chroot stay there: "root=" with
// "rootfstype=ramfs" mounts on "/root" read-only, says so, and becomes the thread's "/".
#include <kernel/file/fs_struct.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/init/init_mounts.h>
#include <kernel/init/init_options.h>
#include <kernel/ktest.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/sched.h>

namespace kernel {

namespace {

struct prepare_run {
	completion done;
	int unshare_err = -1;
	bool on_ramfs = false;
	bool readonly = false;
	bool over_rootfs = false;
};

int
prepare_thread(void *data)
{
	auto *run = static_cast<prepare_run *>(data);
	run->unshare_err = unshare_fs_struct();
	if (!run->unshare_err)
		run->unshare_err = int(sys_unshare(CLONE_NEWNS));
	if (!run->unshare_err) {
		root_namespace_prepare();
		const path &root = get_current()->fs->root;
		mount *m = real_mount(root.mnt);
		run->on_ramfs = !strcmp(root.mnt->sb->type->name, "ramfs") &&
				root.dentry == root.mnt->root;
		run->readonly = __mnt_is_readonly(root.mnt);
		run->over_rootfs = m->parent != m && m->mountpoint == m->parent->mnt.root &&
				   !strcmp(m->parent->mnt.sb->type->name, "rootfs");
	}
	complete(&run->done);
	return 0;
}

user_ptr<const char>
kname(const char *text)
{
	return user_ptr<const char>(reinterpret_cast<uintptr_t>(text));
}

} // namespace

KTEST(do_mounts, the_root_device_is_mounted_and_moved_onto_slash)
{
	char saved_name[ROOT_DEVICE_NAME_SIZE];
	memcpy(saved_name, root_device_name, sizeof(saved_name));
	const char *saved_types = root_fs_names;
	const u32 saved_number = root_device_number;
	strlcpy(root_device_name, "31:2", sizeof(root_device_name));
	root_fs_names = "ramfs";
	(void)sys_mkdir(kname("/root"), 0700);

	const u32 mark = ktest_log_mark();
	prepare_run run;
	init_completion(&run.done);
	task_struct *thread = kthread_run(prepare_thread, &run, "ktest-root");
	KTEST_EXPECT(!IS_ERR(thread));
	if (!IS_ERR(thread))
		wait_for_completion(&run.done);
	KTEST_EXPECT_EQ(run.unshare_err, 0);
	KTEST_EXPECT(run.on_ramfs && run.readonly && run.over_rootfs);
	KTEST_EXPECT(ktest_logged_since(mark, "VFS: Mounted root (ramfs filesystem) readonly on "
					      "device 0:"));
	// The caller's namespace saw none of it.
	static const char *const names[] = {"/", "/root"};
	for (const char *name : names) {
		path p;
		KTEST_EXPECT_EQ(kern_path(name, 0, &p), 0);
		KTEST_EXPECT_STREQ(p.mnt->sb->type->name, "rootfs");
		path_put(&p);
	}

	(void)sys_unlink(kname("/dev/root"));
	(void)sys_unlink(kname("/dev/ram"));
	memcpy(root_device_name, saved_name, sizeof(saved_name));
	root_fs_names = saved_types;
	root_device_number = saved_number;
}

} // namespace kernel
