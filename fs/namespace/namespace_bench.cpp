// What mounts cost: a lookup that crosses a mount point (one hash probe more than a plain
// lookup of the same depth), and a ramfs mounted and unmounted through the system calls.
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/kbench.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;

// Benchmarks run in process 1, a kernel thread: kernel names pass as user names.
user_ptr<const char>
bench_name(const char *text)
{
	return user_ptr<const char>(reinterpret_cast<uintptr_t>(text));
}

} // namespace

KBENCH(path_lookup_across_a_mount, "lookup")
{
	(void)sys_mkdir(bench_name("/kbench-mnt"), 0755);
	if (mount_request("bench", bench_name("/kbench-mnt"), "ramfs", 0, nullptr))
		return 1;
	(void)sys_mkdir(bench_name("/kbench-mnt/dir"), 0755);
	(void)sys_mknod(bench_name("/kbench-mnt/dir/file"), 0100644, 0);
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		path p;
		if (!kern_path("/kbench-mnt/dir/file", WALK_FOLLOW, &p))
			path_put(&p);
	}
	kbench_teardown_begins();
	(void)sys_umount(bench_name("/kbench-mnt"));
	(void)sys_rmdir(bench_name("/kbench-mnt"));
	return ROUNDS;
}

KBENCH(mount_umount_ramfs, "pair")
{
	(void)sys_mkdir(bench_name("/kbench-mnt"), 0755);
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		(void)mount_request("bench", bench_name("/kbench-mnt"), "ramfs", 0, nullptr);
		(void)sys_umount(bench_name("/kbench-mnt"));
	}
	kbench_teardown_begins();
	(void)sys_rmdir(bench_name("/kbench-mnt"));
	return ROUNDS;
}

} // namespace kernel
