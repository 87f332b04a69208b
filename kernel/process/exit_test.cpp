// A thread-group leader that exits while its thread lives stays a zombie nobody can reap;
// the release of the last thread then tells the leader's parent, whose wait reaps it.
#include <kernel/ktest.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/time/timer.h>
#include <uapi/sched.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

struct group_run {
	completion thread_started;
	completion thread_may_end;
};

int
thread_body(void *arg)
{
	auto *run = static_cast<group_run *>(arg);
	complete(&run->thread_started);
	wait_for_completion(&run->thread_may_end);
	do_exit(0);
}

int
leader_body(void *arg)
{
	auto *run = static_cast<group_run *>(arg);
	if (kthread_fork(thread_body, run, CLONE_THREAD | CLONE_SIGHAND) < 0)
		do_exit(wait_status_exited(1));
	wait_for_completion(&run->thread_started);
	do_exit(wait_status_exited(5));
}

// Gives the other tasks the processor until the task is a zombie (or a second has passed).
bool
zombie_soon(int nr)
{
	for (int i = 0; i < 100; i++) {
		task_struct *t = task_lookup_by_local_pid(nr);
		if (t && t->exit_state == EXIT_STATE_ZOMBIE)
			return true;
		msleep(10);
	}
	return false;
}

} // namespace

KTEST(exit, a_leader_is_reaped_only_after_its_last_thread)
{
	static group_run run;
	init_completion(&run.thread_started);
	init_completion(&run.thread_may_end);
	const long leader = kthread_fork(leader_body, &run, SIGCHLD);
	KTEST_ASSERT(leader > 0);
	KTEST_EXPECT(zombie_soon(int(leader)));
	// A kernel thread's address limit lets the status land in kernel memory.
	int status = -1;
	const user_ptr<int> status_at{uintptr_t(&status)};
	KTEST_EXPECT_EQ(sys_wait4(int(leader), status_at, WNOHANG, user_ptr<void>()), 0);
	complete(&run.thread_may_end);
	KTEST_EXPECT_EQ(sys_wait4(int(leader), status_at, 0, user_ptr<void>()), leader);
	KTEST_EXPECT_EQ(status, wait_status_exited(5));
	KTEST_EXPECT(!task_lookup_by_local_pid(int(leader)));
}

} // namespace kernel
