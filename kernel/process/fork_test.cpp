// Task creation seen from a kernel thread (the suites run in process 1): the flag rules
// refuse before anything is built, a kernel thread starts in its function with the
// registers and relations the copier promised, a thread shares its group's records, and a
// vfork parent waits until the child lets the address space go.
#include <asm/exception_frame.h>
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <lib/atomic.h>
#include <kernel/sched/completion.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/sched/exit.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/fork.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/pid.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <lib/string.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

struct child_probe {
	completion ran;
	void *arg_seen;
	task_struct *self;
	u32 addr_limit;
	u32 frame_status;
	bool finished;
};

int
child_body(void *arg)
{
	auto *probe = static_cast<child_probe *>(arg);
	probe->arg_seen = arg;
	probe->self = get_current();
	probe->addr_limit = current_thread_info()->addr_limit;
	probe->frame_status = task_user_frame(probe->self)->status;
	probe->finished = true;
	complete(&probe->ran);
	do_exit(0);
}

void
probe_init(child_probe *probe)
{
	*probe = {};
	init_completion(&probe->ran);
}

// Collects an exited child that is not a thread.
long
child_reap(long nr)
{
	return sys_wait4(int(nr), user_ptr<int>(), __WALL, user_ptr<void>());
}

} // namespace

KTEST(fork, flag_rules_refuse_before_anything_is_made)
{
	struct {
		u32 flags;
		const char *why;
	} const cases[] = {
		{CLONE_THREAD | CLONE_VM, "a thread without shared actions"},
		{CLONE_SIGHAND, "shared actions without the address space"},
		{CLONE_NEWNS | CLONE_FS, "a new mount namespace with a shared fs context"},
		{CLONE_NEWUSER | CLONE_FS, "a new user namespace with a shared fs context"},
		{CLONE_SIGHAND | CLONE_VM | CLONE_NEWPID, "shared actions in a new pid namespace"},
		{CLONE_SIGHAND | CLONE_VM | CLONE_NEWUSER, "shared actions in a new user namespace"},
	};
	const u32 threads = thread_count;
	const unsigned long forks = fork_total;
	const int last_pid = initial_pid_ns.last_pid_nr;
	for (const auto &c : cases) {
		const long result = fork_task(c.flags, 0, 0, user_ptr<s32>(), user_ptr<s32>());
		if (result != -EINVAL)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %ld", c.why, result);
	}
	KTEST_EXPECT_EQ(thread_count, threads);
	KTEST_EXPECT_EQ(fork_total, forks);
	KTEST_EXPECT_EQ(initial_pid_ns.last_pid_nr, last_pid);

	// An unkillable group (the init process) cannot give its children its own parent.
	signal_state *group = get_current()->signal;
	const u32 group_flags = group->flags;
	group->flags |= SIGNAL_UNKILLABLE;
	child_probe probe;
	probe_init(&probe);
	const long nr = kthread_fork(child_body, &probe, CLONE_PARENT);
	group->flags = group_flags;
	KTEST_EXPECT_EQ(nr, -EINVAL);
	if (nr > 0)
		wait_for_completion(&probe.ran);
}

// A signal that arrives while the child is being made wins: the copy is undone and the call
// is to be restarted once the signal has been handled.
KTEST(fork, a_pending_signal_undoes_the_copy)
{
	task_struct *self = get_current();
	const u32 threads = thread_count;
	const unsigned long forks = fork_total;
	const int processes = atomic_read(&self->objective_cred->account->processes);
	const sigset_t blocked = self->blocked;
	{
		irq_guard irqs;
		sigset_del(&self->blocked, SIGUSR1);
		sigset_add(&self->pending.signal, SIGUSR1);
	}
	child_probe probe;
	probe_init(&probe);
	const long nr = kthread_fork(child_body, &probe, 0);
	{
		irq_guard irqs;
		sigset_del(&self->pending.signal, SIGUSR1);
		self->blocked = blocked;
	}
	recalc_sigpending();
	KTEST_EXPECT_EQ(nr, -513L);
	if (nr > 0) {
		wait_for_completion(&probe.ran);
		(void)child_reap(nr);
		return;
	}
	KTEST_EXPECT_EQ(thread_count, threads);
	KTEST_EXPECT_EQ(fork_total, forks);
	// The user's process count is back where it was.
	KTEST_EXPECT_EQ(atomic_read(&self->objective_cred->account->processes), processes);
	// The pid it had drawn is free again.
	KTEST_EXPECT(find_vpid(initial_pid_ns.last_pid_nr) == nullptr);
}

KTEST(fork, kernel_thread_starts_in_its_function)
{
	task_struct *parent = get_current();
	child_probe probe;
	probe_init(&probe);
	const unsigned long forks = fork_total;
	const long nr = kthread_fork(child_body, &probe, 0);
	KTEST_ASSERT(nr > 0);
	KTEST_EXPECT_EQ(fork_total, forks + 1);

	// Not run yet: the kernel is not preemptible, so the parent sees the fresh record.
	task_struct *child = task_lookup_by_local_pid(int(nr));
	KTEST_EXPECT(child != nullptr);
	if (child) {
		KTEST_EXPECT(!probe.finished);
		KTEST_EXPECT_EQ(child->ref_count, 2u);
		KTEST_EXPECT_EQ(int(child->pid_nr), int(nr));
		KTEST_EXPECT_EQ(int(child->tgid_nr), int(nr));
		KTEST_EXPECT(child->leader == child);
		KTEST_EXPECT(child->birth_parent == parent);
		KTEST_EXPECT(child->signal_parent == parent);
		KTEST_EXPECT_EQ(child->exit_notify_signal, 0);
		KTEST_EXPECT(child->task_flags & TF_KTHREAD);
		KTEST_EXPECT(child->task_flags & TF_FORK_NO_EXEC);
		KTEST_EXPECT(child->mm == nullptr);
		KTEST_EXPECT(child->signal != parent->signal);
		KTEST_EXPECT(child->sighand != parent->sighand);
		KTEST_EXPECT(!task_stack_end_corrupted(child));
		KTEST_EXPECT(task_saved_pc_get(child) == 0);
	}
	wait_for_completion(&probe.ran);
	KTEST_EXPECT(probe.arg_seen == &probe);
	KTEST_EXPECT(probe.self == child);
	KTEST_EXPECT_EQ(probe.addr_limit, 0u);
	KTEST_EXPECT(probe.frame_status & cp0::st_exl);
	KTEST_EXPECT_EQ(child_reap(nr), nr);
	KTEST_EXPECT(task_lookup_by_local_pid(int(nr)) == nullptr);
}

KTEST(fork, thread_joins_its_group)
{
	task_struct *parent = get_current();
	child_probe probe;
	probe_init(&probe);
	const u32 group_threads = parent->signal->nr_threads;
	const long nr = kthread_fork(child_body, &probe, CLONE_THREAD | CLONE_SIGHAND);
	KTEST_ASSERT(nr > 0);
	task_struct *child = task_lookup_by_local_pid(int(nr));
	KTEST_EXPECT(child != nullptr);
	if (child) {
		KTEST_EXPECT_EQ(child->exit_notify_signal, -1);
		KTEST_EXPECT_EQ(child->tgid_nr, parent->tgid_nr);
		KTEST_EXPECT(child->leader == parent->leader);
		KTEST_EXPECT(child->signal == parent->signal);
		KTEST_EXPECT(child->sighand == parent->sighand);
		KTEST_EXPECT_EQ(parent->signal->nr_threads, group_threads + 1);
		KTEST_EXPECT_EQ(task_tgid_vnr(child), task_tgid_vnr(parent));
	}
	wait_for_completion(&probe.ran);
	KTEST_EXPECT(probe.self == child);
}

KTEST(fork, vfork_parent_waits_for_the_child)
{
	child_probe probe;
	probe_init(&probe);
	const long nr = kthread_fork(child_body, &probe, CLONE_VFORK);
	KTEST_ASSERT(nr > 0);
	// The child has run to its exit by the time the parent resumes.
	KTEST_EXPECT(probe.finished);
	wait_for_completion(&probe.ran);
	KTEST_EXPECT_EQ(child_reap(nr), nr);
}

// Leaving an address space: the tid word is cleared only after a normal exit and only
// when other users of the address space remain; a vfork parent is completed every time.
// The suites run with the kernel's address limit, so a kernel word stands in for the
// user's.
KTEST(fork, address_space_release_clears_the_tid_word_after_a_normal_exit)
{
	struct {
		const char *why;
		u32 task_flags;
		int users;
		s32 word_after;
	} const cases[] = {
		{"normal exit with other users", 0, 2, 0},
		{"killed by a signal", 0x400, 2, 7},
		{"the last user", 0, 1, 7},
	};
	static task_struct leaving;
	static mm_struct space;
	static s32 tid_word;
	for (const auto &c : cases) {
		memset(&leaving, 0, sizeof leaving);
		list_init(&leaving.pi_state_list);	// as fork leaves it: no PI futex owned
		tid_word = 7;
		leaving.task_flags = c.task_flags;
		leaving.tid_clear_address = u32(reinterpret_cast<uintptr_t>(&tid_word));
		atomic_set(&space.mm_users, c.users);
		completion vfork_done;
		init_completion(&vfork_done);
		leaving.vfork_completion = &vfork_done;
		mm_detach_task(&leaving, &space);
		if (tid_word != c.word_after)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: word %d", c.why, tid_word);
		KTEST_EXPECT_EQ(leaving.tid_clear_address, 0u);
		KTEST_EXPECT(leaving.vfork_completion == nullptr);
		KTEST_EXPECT(completion_done(&vfork_done));
	}
}

namespace {

int
bench_child_body(void *)
{
	do_exit(0);
}

} // namespace

// One kernel thread's life from its creator's side: the copy, its first run to do_exit,
// and the reaping by its parent.
KBENCH(kthread_fork_exit_reap, "thread")
{
	constexpr u32 threads = 50;
	kbench_setup_done();
	for (u32 i = 0; i < threads; i++) {
		const long nr = kthread_fork(bench_child_body, nullptr, 0);
		if (nr <= 0 || child_reap(nr) != nr) {
			printk(KERN_ERR "kthread_fork_exit_reap: thread %u failed\n", i);
			return i + 1;
		}
	}
	kbench_teardown_begins();
	return threads;
}

} // namespace kernel
