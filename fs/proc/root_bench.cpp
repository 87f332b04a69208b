// The cost of listing /proc with 100 processes on top of those of start-up: the first
// listing, which makes a cached name and inode for every process, and later listings,
// which find them cached.
#include <kernel/cred/cred.h>
#include <kernel/file/file.h>
#include <kernel/file/readdir.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/kbench.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr int BENCH_TASKS = 100;
constexpr u32 WARM_LISTINGS = 4;

// The state is set before the stop test: a kthread_stop that comes between the test and schedule()
// makes the task runnable again, so the wake-up is not lost.
int
idle_until_stopped(void *)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
	return 0;
}

// Zero asks for the next entry, so the whole directory is walked and nothing is copied out.
int
count_entry(dir_context *, const char *, int, s64, u64, unsigned)
{
	return 0;
}

struct bench_tasks {
	task_struct *tasks[BENCH_TASKS];
	file *root;

	bench_tasks()
	{
		for (auto &t : tasks) {
			t = kthread_run(idle_until_stopped, nullptr, "proc-bench");
			if (IS_ERR(t))
				t = nullptr;
		}
		// Stays null when there is no mount or the open fails; list_once then does nothing.
		root = nullptr;
		vfsmount *m = proc_mount_of_pid_ns(&initial_pid_ns);
		if (!m)
			return;
		path p = {m, m->root};
		path_get(&p);
		file *f = dentry_open(&p, O_RDONLY | O_DIRECTORY, current_cred());
		path_put(&p);
		root = IS_ERR(f) ? nullptr : f;
	}

	~bench_tasks()
	{
		// The last fput may be deferred, so the flush completes the close before the threads are
		// stopped.
		if (root) {
			fput(root);
			fput_deferred_flush();
		}
		for (auto *t : tasks)
			if (t)
				(void)kthread_stop(t);
	}

	void list_once()
	{
		if (!root)
			return;
		// iterate_dir resumes from the file's position, so without the rewind a second listing
		// would start at the end.
		root->pos = 0;
		dir_context ctx = {count_entry, 0};
		(void)iterate_dir(root, &ctx);
	}
};

} // namespace

KBENCH(proc_root_first_listing_with_100_tasks, "listing")
{
	bench_tasks b;
	kbench_setup_done();
	b.list_once();
	kbench_teardown_begins();
	return 1;
}

KBENCH(proc_root_cached_listing_with_100_tasks, "listing")
{
	bench_tasks b;
	// This listing fills the caches before the measured part begins.
	b.list_once();
	kbench_setup_done();
	for (u32 i = 0; i < WARM_LISTINGS; i++)
		b.list_once();
	kbench_teardown_begins();
	// The count returned matches the listings run, so the cost is per listing.
	return WARM_LISTINGS;
}

} // namespace kernel
