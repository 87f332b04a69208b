// Task exit, reaping and the wait system calls. Layers, top down:
//  - do_exit and group_exit: the teardown in its fixed order, ending in the last switch;
//  - the notification: the children go to a new reaper, the parent hears of the death, and
//    the task becomes a zombie or is released at once;
//  - task_release: the unlinking of a dead task, with the final drop after a grace period;
//  - the wait family: a scan of the caller's children and tracees for exits, stops and
//    continues, repeated after every wake-up of the group's child-exit queue.
//
// The task-list lock is interrupt masking on this uniprocessor kernel: parent links, child
// and thread lists and every exit_state change are made with interrupts off.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <lib/atomic.h>
#include <kernel/block/blkdev.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/completion.h>
#include <kernel/cred/cred.h>
#include <kernel/sched/exit.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/coredump.h>
#include <kernel/sched/fork.h>
#include <kernel/mm/gfp.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ipc/ipc.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/pid.h>
#include <kernel/time/posix_timers.h>
#include <kernel/printk/printk.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/ptrace.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/task_work.h>
#include <kernel/tty/tty_jobctrl.h>
#include <kernel/sched/wait.h>
#include <uapi/signal.h>

#include "exit_internal.h"

namespace kernel {

namespace {

constexpr u32 PT_TRACE_EXIT = 1u << (PT_OPT_FLAG_SHIFT + PTRACE_EVENT_EXIT);
constexpr u32 TF_NOFREEZE = 0x8000;
constexpr u32 USER_ADDRESS_LIMIT = 0x80000000;

} // namespace

// Notification -----------------------------------------------------------------------------

// A thread of the group that is not exiting, to take over the children.
static task_struct *
live_thread_of(task_struct *task)
{
	if (!task->signal)
		return nullptr;
	task_struct *t;
	for_each_group_thread(t, &task->signal->thread_head)
		if (t != task && !(t->task_flags & TF_EXITING))
			return t;
	return nullptr;
}

static task_struct *
find_child_reaper(task_struct *father)
{
	task_struct *reaper = namespace_reaper();
	if (task_struct *thread = live_thread_of(father)) {
		if (reaper == father)
			initial_pid_ns.child_reaper = thread;
		return thread;
	}
	if (reaper == father) {
		const int code = father->signal && father->signal->group_exit_code
					 ? father->signal->group_exit_code
					 : father->exit_code;
		panic("Attempted to kill init! exitcode=0x%08x\n", code);
	}
	// The nearest ancestor below the namespace's reaper that adopts orphans; fork marks the
	// groups that have one.
	if (!father->signal || !father->signal->has_child_subreaper)
		return reaper;
	for (task_struct *up = father->birth_parent; up && up != &init_task; up = up->birth_parent) {
		if (up->signal == reaper->signal)
			break;
		if (!up->signal || !up->signal->is_child_subreaper)
			continue;
		if (!(up->task_flags & TF_EXITING))
			return up;
		if (task_struct *thread = live_thread_of(up))
			return thread;
	}
	return reaper;
}

// One thread of a child: the reaper becomes its parent, and it hears of the death when it
// asked to.
static void
reparent_thread(task_struct *t, task_struct *father, task_struct *reaper)
{
	t->birth_parent = reaper;
	if (t->signal_parent == father) {
		if (is_traced(t))
			panic("kernel/exit: a tracee of an exiting task is its child");
		t->signal_parent = reaper;
	}
	if (t->parent_death_signal)
		(void)group_send_sig_checked(int(t->parent_death_signal), nullptr, t);
}

// Gives father's children to the reaper; the dead ones nobody will wait for are collected.
static void
forget_original_parent(task_struct *father, list_link *dead)
{
	if (!list_empty(&father->tracees))
		ptrace_exit_tracer(father);
	task_struct *reaper = find_child_reaper(father);
	while (!list_empty(&father->child_list)) {
		task_struct *child = list_first_entry(&father->child_list, task_struct, sibling_link);
		if (child->signal) {
			task_struct *t;
			for_each_group_thread(t, &child->signal->thread_head)
				reparent_thread(t, father, reaper);
		} else {
			reparent_thread(child, father, reaper);
		}
		list_move_tail(&child->sibling_link, &reaper->child_list);
		if (child->exit_state == EXIT_STATE_DEAD || same_group(reaper, father))
			continue;
		child->exit_notify_signal = SIGCHLD;
		if (!is_traced(child) && child->exit_state == EXIT_STATE_ZOMBIE &&
		    group_empty(child) && notify_parent_exit(child, child->exit_notify_signal)) {
			child->exit_state = EXIT_STATE_DEAD;
			list_move_tail(&child->sibling_link, dead);
		}
		orphaned_pgrp_kill(child, father);
	}
}

static void
exit_notify(task_struct *task, bool group_dead)
{
	list_link dead;
	list_init(&dead);
	local_irq_disable();
	forget_original_parent(task, &dead);
	local_irq_enable();
	if (!list_empty(&task->child_list))
		panic("kernel/exit: children left after reparenting");
	while (!list_empty(&dead)) {
		task_struct *child = list_first_entry(&dead, task_struct, sibling_link);
		list_del_init(&child->sibling_link);
		task_release(child);
	}

	local_irq_disable();
	if (group_dead)
		orphaned_pgrp_kill(task->leader ? task->leader : task, nullptr);

	bool autoreap;
	if (is_traced(task)) {
		const int sig = is_leader(task) && group_empty(task) &&
					task->birth_parent && same_group(task->signal_parent, task->birth_parent)
				? task->exit_notify_signal
				: SIGCHLD;
		autoreap = notify_parent_exit(task, sig);
	} else if (is_leader(task)) {
		autoreap = group_empty(task) && notify_parent_exit(task, task->exit_notify_signal);
	} else {
		autoreap = true;
	}
	task->exit_state = autoreap ? EXIT_STATE_DEAD : EXIT_STATE_ZOMBIE;
	if (task->signal && task->signal->notify_count < 0 && task->signal->group_exit_task)
		(void)wake_up_process(task->signal->group_exit_task);
	local_irq_enable();
	if (autoreap)
		task_release(task);
}

// do_exit ----------------------------------------------------------------------------------

static void
leave_address_space(task_struct *task)
{
	mm_struct *mm = task->mm;
	mm_detach_task(task, mm);
	if (!mm)
		return;
	if (task->mm_in_use != mm)
		panic("kernel/exit: the address space in use is not the task's");
	// A dump of the space counted this thread: it checks in and waits for the dump to end.
	// The read side keeps a starting dump from counting a thread that is leaving.
	down_read(&mm->mmap_sem);
	if (mm->core_state) {
		up_read(&mm->mmap_sem);
		coredump_exit_wait(mm);
		down_read(&mm->mmap_sem);
	}
	mmgrab(mm);	// the last switch drops it with the borrowed space
	task->mm = nullptr;
	up_read(&mm->mmap_sem);
	mmput(mm);
	current_thread_info()->flags &= ~thread_flag::memory_victim;
}

void
do_exit(long code)
{
	task_struct *task = get_current();
	// A plug left behind would hold requests that nobody flushes.
	if (task->active_plug)
		warn_slowpath_fmt("kernel/exit", __LINE__, "task exits with a block plug\n");
	if (in_interrupt())
		panic("Aiee, killing interrupt handler!");
	if (task == &init_task || !pid_number(task))
		panic("Attempted to kill the idle task!");
	current_thread_info()->addr_limit = USER_ADDRESS_LIMIT;
	if (task->trace_flags & PT_TRACE_EXIT) {
		task->trace_message = (unsigned long)code;
		ptrace_stop_notify((6 << 8) | SIGTRAP);
	}

	if (task->task_flags & TF_EXITING) {
		printk(KERN_ALERT "Fixing recursive fault but reboot is needed!\n");
		task->task_flags |= TF_EXIT_PI_DONE;
		set_current_state(TASK_UNINTERRUPTIBLE);
		schedule();
	}
	signals_exit_task(task);
	task->task_flags |= TF_EXITING;
	const u32 count = preempt_count() & ~PREEMPT_ACTIVE;
	if (count)
		printk(KERN_INFO "note: %s[%d] exited with preempt_count %d\n", task->comm,
		       pid_number(task), int(count));

	bool group_dead = true;
	if (signal_state *sig = task->signal) {
		group_dead = --sig->live == 0;
		// The group's interval and POSIX timers end with its last thread.
		if (group_dead)
			process_timers_exit(sig);
		if (group_dead && task->mm) {
			const u32 resident = u32(atomic_read(&task->mm->resident[MM_FILE_PAGES]) +
						 atomic_read(&task->mm->resident[MM_ANON_PAGES]));
			const u32 peak = task->mm->peak_resident > resident ? task->mm->peak_resident : resident;
			if (peak > sig->maxrss)
				sig->maxrss = peak;
		}
	}
	task->exit_code = int(code);
	leave_address_space(task);
	sem_exit_undo(task);
	shm_exit_task(task);
	task_fd_table_release(task);
	task_fs_context_release(task);
	task_io_context_exit(task);
	// A session leader's terminal is hung up (or its foreground group told) as it goes.
	if (group_dead)
		tty_release_session_ctty();
	namespaces_switch(task, nullptr);
	task_work_execute();
	thread_exit_arch();

	exit_notify(task, group_dead);

	task->task_flags |= TF_EXIT_PI_DONE;
	task->run_state = TASK_DEAD;
	task->task_flags |= TF_NOFREEZE;
	schedule();
	panic("kernel/exit: a dead task ran again");
}

void
complete_and_exit(completion *done, long code)
{
	if (done)
		complete(done);
	do_exit(code);
}

void
group_exit(int code)
{
	// A death by signal 128 arrives with bit 0x80 set; it must not stop the system.
	task_struct *task = get_current();
	signal_state *sig = task->signal;
	// A group being dumped (its exit task set) ends with the dumper's code, as an exit does.
	if (sig && ((sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exit_task)) {
		code = sig->group_exit_code;
	} else if (sig && !group_empty(task)) {
		irq_guard lock;
		if ((sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exit_task) {
			code = sig->group_exit_code;
		} else {
			sig->group_exit_code = code;
			sig->flags = SIGNAL_GROUP_EXIT;
			(void)kill_other_threads(task);
		}
	}
	do_exit(code);
}

void
do_group_exit(int code)
{
	group_exit(code);
}

long
sys_exit(long code)
{
	do_exit((code & 0xff) << 8);
}

long
sys_exit_group(long code)
{
	group_exit(int((code & 0xff) << 8));
}

// Release ----------------------------------------------------------------------------------

namespace {

struct deferred_put {
	rcu_head rcu;
	task_struct *task;
};

void
deferred_put_run(rcu_head *head)
{
	auto *d = container_of(head, deferred_put, rcu);
	put_task_struct(d->task);
	kfree(d);
}

// Readers of the task lists finish before the record goes; without memory for the deferral
// the drop happens now, which is safe as long as no reader can be inside a read-side
// section while a task exits (no kernel preemption on one processor).
void
put_task_after_grace_period(task_struct *task)
{
	auto *d = static_cast<deferred_put *>(kmalloc(sizeof(deferred_put), GFP_ATOMIC));
	if (!d) {
		put_task_struct(task);
		return;
	}
	d->task = task;
	call_rcu(&d->rcu, deferred_put_run);
}

void
add_to_dead_totals(signal_state *sig, const task_struct *t)
{
	sig->dead_utime += t->utime;
	sig->dead_stime += t->stime;
	sig->dead_gtime += t->gtime;
	sig->dead_min_flt += t->min_flt;
	sig->dead_maj_flt += t->maj_flt;
	sig->dead_nvcsw += t->nvcsw;
	sig->dead_nivcsw += t->nivcsw;
	sig->dead_runtime += t->fair.sum_exec_runtime;
}

void
unhash_task(task_struct *t, bool leader)
{
	pid_detach_task(t, PIDTYPE_PID);
	if (leader) {
		pid_detach_task(t, PIDTYPE_PGID);
		pid_detach_task(t, PIDTYPE_SID);
	}
	if (leader) {
		list_del_init(&t->all_tasks_link);
		list_del_init(&t->sibling_link);
		process_counter--;
	}
	list_del_init(&t->thread_link);
	list_del_init(&t->group_thread_link);
}

} // namespace

void
task_release(task_struct *dead)
{
	for (;;) {
		if (dead->objective_cred && dead->objective_cred->account)
			(void)atomic_sub_return(1, &dead->objective_cred->account->processes);
		// Its cached /proc names go now: the lookups may sleep, so before the locked part.
		proc_drop_task_dentries(dead);

		task_struct *leader = dead->leader ? dead->leader : dead;
		bool leader_dead = false;
		{
			irq_guard lock;
			if (!list_empty(&dead->tracees))
				panic("kernel/exit: a released task still traces");
			if (is_traced(dead))
				ptrace_unlink_tracee(dead);

			const bool leads = is_leader(dead);
			signal_state *sig = dead->signal;
			cpu_timers_exit_thread(dead);
			if (leads)
				cpu_timers_exit_process(dead);
			if (sig) {
				if (!leads) {
					if (sig->notify_count > 0 && --sig->notify_count == 0 &&
					    sig->group_exit_task)
						(void)wake_up_process(sig->group_exit_task);
					if (sig->curr_target == dead)
						sig->curr_target = dead->group_thread_link.next != &sig->thread_head
									   ? list_entry(dead->group_thread_link.next,
											task_struct, group_thread_link)
									   : leader;
				}
				add_to_dead_totals(sig, dead);
				sig->nr_threads--;
			}
			thread_count--;
			unhash_task(dead, leads);

			pending_flush(&dead->pending);
			if (leads && sig)
				pending_flush(&sig->shared_pending);
			sighand_table *hand = dead->sighand;
			dead->sighand = nullptr;
			if (hand)
				sighand_put(hand);

			if (!leads && leader->exit_state == EXIT_STATE_ZOMBIE && group_empty(leader) &&
			    notify_parent_exit(leader, leader->exit_notify_signal)) {
				leader->exit_state = EXIT_STATE_DEAD;
				leader_dead = true;
			}
		}
		put_task_after_grace_period(dead);
		if (!leader_dead)
			return;
		dead = leader;
	}
}

// Waking the parent -----------------------------------------------------------------------

void
wake_parent_waiters(task_struct *child, task_struct *parent)
{
	if (parent && parent->signal)
		__wake_up_sync_key(&parent->signal->child_exit_wait, TASK_INTERRUPTIBLE, 1, child);
}

// Process-group orphans -------------------------------------------------------------------

pid *
pgrp_session(pid *pgrp)
{
	task_struct *t = pid_task(pgrp, PIDTYPE_PGID);
	if (!t)
		t = pid_task(pgrp, PIDTYPE_PID);
	return t ? task_pid_of(t, PIDTYPE_SID) : nullptr;
}

bool
pgrp_will_be_orphaned(pid *pgrp, task_struct *ignored)
{
	if (!pgrp)
		return true;
	hlist_node *n;
	for (n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		task_struct *t = container_of(n, task_struct, pid_links[PIDTYPE_PGID].node);
		if (t == ignored || (t->exit_state && group_empty(t)))
			continue;
		task_struct *parent = t->birth_parent;
		if (!parent || parent == namespace_reaper())
			continue;
		if (task_pid_of(parent, PIDTYPE_PGID) != pgrp &&
		    task_pid_of(parent, PIDTYPE_SID) == task_pid_of(t, PIDTYPE_SID))
			return false;
	}
	return true;
}

bool
current_pgrp_orphaned()
{
	return pgrp_will_be_orphaned(task_pid_of(get_current(), PIDTYPE_PGID), nullptr);
}

static bool
pgrp_has_stopped_jobs(pid *pgrp)
{
	for (hlist_node *n = pgrp->tasks[PIDTYPE_PGID].first; n; n = n->next) {
		task_struct *t = container_of(n, task_struct, pid_links[PIDTYPE_PGID].node);
		if (t->signal && (t->signal->flags & SIGNAL_STOP_STOPPED))
			return true;
	}
	return false;
}

void
orphaned_pgrp_kill(task_struct *task, task_struct *parent)
{
	pid *pgrp = task_pid_of(task, PIDTYPE_PGID);
	task_struct *ignored = nullptr;
	if (!parent) {
		parent = task->birth_parent;
		ignored = task;
	}
	if (!pgrp || !parent)
		return;
	if (task_pid_of(parent, PIDTYPE_PGID) != pgrp &&
	    task_pid_of(parent, PIDTYPE_SID) == task_pid_of(task, PIDTYPE_SID) &&
	    pgrp_will_be_orphaned(pgrp, ignored) && pgrp_has_stopped_jobs(pgrp)) {
		(void)kill_pgrp_info(SIGHUP, SEND_SIG_PRIV, pgrp);
		(void)kill_pgrp_info(SIGCONT, SEND_SIG_PRIV, pgrp);
	}
}

} // namespace kernel
