// Process-attribute calls made by a thread that is not its group's leader: the process group
// it names is its process's, also after the leader moved to a group of its own.
#include <kernel/device/resource.h>
#include <kernel/ktest.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <uapi/resource.h>
#include <uapi/sched.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

struct group_move_run {
	completion thread_started;
	completion leader_moved;
	completion thread_done;
	long thread_priority;
};

int
thread_body(void *arg)
{
	auto *run = static_cast<group_move_run *>(arg);
	complete(&run->thread_started);
	wait_for_completion(&run->leader_moved);
	run->thread_priority = sys_getpriority(PRIO_PGRP, 0);
	complete(&run->thread_done);
	do_exit(0);
}

int
leader_body(void *arg)
{
	auto *run = static_cast<group_move_run *>(arg);
	if (kthread_fork(thread_body, run, CLONE_THREAD | CLONE_SIGHAND) < 0)
		do_exit(wait_status_exited(1));
	wait_for_completion(&run->thread_started);
	if (sys_setpgid(0, 0) || sys_setpriority(PRIO_PGRP, 0, 5))
		do_exit(wait_status_exited(2));
	complete(&run->leader_moved);
	wait_for_completion(&run->thread_done);
	do_exit(wait_status_exited(0));
}

} // namespace

KTEST(sys, a_thread_names_the_process_group_its_leader_is_in)
{
	static group_move_run run;
	init_completion(&run.thread_started);
	init_completion(&run.leader_moved);
	init_completion(&run.thread_done);
	run.thread_priority = 0;
	const long mine = sys_getpriority(PRIO_PGRP, 0);
	const long leader = kthread_fork(leader_body, &run, SIGCHLD);
	KTEST_ASSERT(leader > 0);
	// A kernel thread's address limit lets the status land in kernel memory.
	int status = -1;
	KTEST_EXPECT_EQ(sys_wait4(int(leader), user_ptr<int>(uintptr_t(&status)), 0,
				  user_ptr<void>()),
			leader);
	KTEST_EXPECT_EQ(status, wait_status_exited(0));
	// Nice 5 in the leader's new group reads as 15 there; the group left behind is not ours.
	KTEST_EXPECT_EQ(run.thread_priority, 15);
	KTEST_EXPECT_EQ(sys_getpriority(PRIO_PGRP, 0), mine);
}

} // namespace kernel
