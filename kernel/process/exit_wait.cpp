// The wait family: wait4, waitpid and waitid. A wait scans the caller's children and
// tracees (and those of the other threads of its group) for exits, stops and continues,
// reaps what it reports unless asked not to, and sleeps on the group's child-exit queue
// until a child's change wakes it. Zombies change state with interrupts off (the task-list
// lock); the state change from zombie is the guard that releases a task exactly once.
#include <kernel/device/resource.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait.h>
#include <kernel/signal/signal.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/signal.h>

#include "exit_internal.h"

namespace kernel {

namespace {

struct wait_request {
	pid_kind kind;		// PIDTYPE_MAX: any child
	pid *target;
	u32 options;
	user_ptr<void> info;
	user_ptr<int> status;
	user_ptr<void> usage;
	wait_queue_entry entry;
	long notask_error;
};

// The head of the signal-information record a wait fills (signal, code, error, then the
// child's pid, uid and status).
struct child_info {
	s32 signo;
	s32 code;
	s32 error;
	s32 pid;
	u32 uid;
	s32 status;
};
static_assert(sizeof(child_info) == 24);
static_assert(offsetof(siginfo, child.status) == 20);

bool
child_matches(const wait_request *req, task_struct *p)
{
	if (req->kind != PIDTYPE_MAX && task_pid_of(p, req->kind) != req->target)
		return false;
	if (req->options & __WALL)
		return true;
	const bool clone_child = p->exit_notify_signal != SIGCHLD;
	return clone_child == bool(req->options & __WCLONE);
}

// Writes what a wait reports; -EFAULT when a record cannot be written.
int
report(wait_request *req, task_struct *p, int code, int info_status, int status_word,
       int usage_who)
{
	if (req->usage.unsafe_address() && rusage_copy_to_user(p, usage_who, req->usage))
		return -EFAULT;
	if (req->status.unsafe_address() && put_user(status_word, req->status))
		return -EFAULT;
	if (req->info.unsafe_address()) {
		const child_info info = {SIGCHLD, code & 0xffff, 0, pid_number(p), real_uid(p),
					 info_status};
		if (copy_to_user(req->info, &info, sizeof info))
			return -EFAULT;
	}
	return pid_number(p);
}

void
add_child_totals(signal_state *to, task_struct *p)
{
	signal_state *from = p->signal;
	u64 utime = 0, stime = 0, gtime = 0;
	u32 nvcsw = 0, nivcsw = 0, min_flt = 0, maj_flt = 0;
	// The group's times as the scheduler reports them (dead threads included).
	group_cputime_scaled(p, &utime, &stime);
	task_struct *t;
	for_each_group_thread(t, &from->thread_head) {
		gtime += t->gtime;
		nvcsw += t->nvcsw;
		nivcsw += t->nivcsw;
		min_flt += t->min_flt;
		maj_flt += t->maj_flt;
	}
	to->child_utime += utime + from->child_utime;
	to->child_stime += stime + from->child_stime;
	to->child_gtime += gtime + from->dead_gtime + from->child_gtime;
	to->child_min_flt += min_flt + from->dead_min_flt + from->child_min_flt;
	to->child_maj_flt += maj_flt + from->dead_maj_flt + from->child_maj_flt;
	to->child_nvcsw += nvcsw + from->dead_nvcsw + from->child_nvcsw;
	to->child_nivcsw += nivcsw + from->dead_nivcsw + from->child_nivcsw;
	to->child_inblock += from->dead_inblock + from->child_inblock;
	to->child_oublock += from->dead_oublock + from->child_oublock;
	const u32 maxrss = from->maxrss > from->child_maxrss ? from->maxrss : from->child_maxrss;
	if (maxrss > to->child_maxrss)
		to->child_maxrss = maxrss;
}

void
exit_status_report(int status, int *code, int *info_status)
{
	// A death by signal: its number in the low 7 bits, 0x80 when a core was dumped.
	if (status & 0x7f) {
		*code = (status & 0x80) ? CLD_DUMPED : CLD_KILLED;
		*info_status = status & 0x7f;
	} else {
		*code = CLD_EXITED;
		*info_status = status >> 8;
	}
}

long
wait_task_zombie(wait_request *req, task_struct *p)
{
	if (!(req->options & WEXITED))
		return 0;
	signal_state *sig = p->signal;
	const int status = sig && (sig->flags & SIGNAL_GROUP_EXIT) ? sig->group_exit_code
								    : p->exit_code;
	int code, info_status;
	exit_status_report(status, &code, &info_status);
	if (req->options & WNOWAIT)
		return report(req, p, code, info_status, status, RUSAGE_BOTH);

	const bool foreign_tracer = is_traced(p) && !same_group(p->signal_parent, p->birth_parent);
	const u32 state = foreign_tracer && is_leader(p) ? EXIT_STATE_TRACE : EXIT_STATE_DEAD;
	{
		irq_guard lock;
		if (p->exit_state != EXIT_STATE_ZOMBIE)
			return 0;
		p->exit_state = state;
		if (state == EXIT_STATE_DEAD && is_leader(p) && sig)
			add_child_totals(get_current()->signal, p);
	}
	const long result = report(req, p, code, info_status, status, RUSAGE_BOTH);
	if (state == EXIT_STATE_TRACE) {
		irq_guard lock;
		ptrace_unlink_tracee(p);
		p->exit_state = notify_parent_exit(p, p->exit_notify_signal) ? EXIT_STATE_DEAD
										  : EXIT_STATE_ZOMBIE;
		if (p->exit_state == EXIT_STATE_ZOMBIE)
			return result;
	}
	task_release(p);
	return result;
}

long
wait_task_stopped(wait_request *req, bool ptrace, task_struct *p)
{
	if (!ptrace && !(req->options & WUNTRACED))
		return 0;
	int *code_at = nullptr;
	if (ptrace) {
		if ((p->run_state & (TASK_STOPPED | TASK_TRACED)) && !(p->job_control & JOBCTL_LISTENING))
			code_at = &p->exit_code;
	} else if (p->signal && (p->signal->flags & SIGNAL_STOP_STOPPED)) {
		code_at = &p->signal->group_exit_code;
	}
	if (!code_at)
		return 0;
	int code;
	{
		irq_guard lock;
		code = *code_at;
		if (code && !(req->options & WNOWAIT))
			*code_at = 0;
	}
	if (!code)
		return 0;
	return report(req, p, ptrace ? CLD_TRAPPED : CLD_STOPPED, code, wait_status_stopped(code),
		      RUSAGE_BOTH);
}

long
wait_task_continued(wait_request *req, task_struct *p)
{
	if (!(req->options & WCONTINUED) || !p->signal)
		return 0;
	{
		irq_guard lock;
		if (!(p->signal->flags & SIGNAL_STOP_CONTINUED))
			return 0;
		if (!(req->options & WNOWAIT))
			p->signal->flags &= ~SIGNAL_STOP_CONTINUED;
	}
	return report(req, p, CLD_CONTINUED, SIGCONT, wait_status_continued, RUSAGE_BOTH);
}

long
wait_check_child(wait_request *req, bool ptrace, task_struct *p)
{
	const u32 state = p->exit_state;
	if (state == EXIT_STATE_DEAD || !child_matches(req, p))
		return 0;
	if (state == EXIT_STATE_TRACE) {
		if (!ptrace)
			req->notask_error = 0;	// the tracer will hand it over
		return 0;
	}
	if (!ptrace && is_traced(p) && p->birth_parent &&
	    same_group(p->signal_parent, p->birth_parent))
		ptrace = true;
	if (state == EXIT_STATE_ZOMBIE) {
		if (!delay_group_leader(p) && (ptrace || !is_traced(p)))
			return wait_task_zombie(req, p);
		if (!ptrace || (req->options & (WCONTINUED | WEXITED)))
			req->notask_error = 0;
	} else {
		req->notask_error = 0;
	}
	if (long r = wait_task_stopped(req, ptrace, p))
		return r;
	return wait_task_continued(req, p);
}

long
scan_thread(wait_request *req, task_struct *t)
{
	task_struct *p;
	list_for_each_entry (p, &t->child_list, sibling_link)
		if (long r = wait_check_child(req, false, p))
			return r;
	list_for_each_entry (p, &t->tracees, tracee_link)
		if (long r = wait_check_child(req, true, p))
			return r;
	return 0;
}

long
scan_children(wait_request *req)
{
	task_struct *self = get_current();
	if (long r = scan_thread(req, self))
		return r;
	if ((req->options & __WNOTHREAD) || !self->signal)
		return 0;
	task_struct *t;
	for_each_group_thread(t, &self->signal->thread_head)
		if (t != self)
			if (long r = scan_thread(req, t))
				return r;
	return 0;
}

// Wakes the waiter only for a child it may report on; a wake-up without a child (a signal
// notice) always wakes it.
int
child_wait_wake(wait_queue_entry *entry, unsigned int mode, int sync, void *key)
{
	const wait_request *req = container_of(entry, wait_request, entry);
	auto *child = static_cast<task_struct *>(key);
	if (child) {
		if (req->kind != PIDTYPE_MAX && task_pid_of(child, req->kind) != req->target)
			return 0;
		if ((req->options & __WNOTHREAD) && entry->task != child->signal_parent)
			return 0;
	}
	return default_wake_function(entry, mode, sync, key);
}

long
wait_for_children(wait_request *req)
{
	task_struct *self = get_current();
	wait_queue_head *queue = &self->signal->child_exit_wait;
	req->entry.task = self;
	req->entry.func = child_wait_wake;
	add_wait_queue(queue, &req->entry);
	long result;
	for (;;) {
		req->notask_error = -ECHILD;
		set_current_state(TASK_INTERRUPTIBLE);
		if (req->kind == PIDTYPE_MAX || pid_task(req->target, req->kind)) {
			result = scan_children(req);
			if (result)
				break;
		}
		result = req->notask_error;
		if (result || (req->options & WNOHANG))
			break;
		if (signal_pending(self)) {
			result = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	set_current_state(TASK_RUNNING);
	remove_wait_queue(queue, &req->entry);
	return result;
}

// The pid argument of wait4: -1 any child, below -1 a process group, 0 the caller's group.
int
wait_target(wait_request *req, int upid)
{
	req->kind = PIDTYPE_MAX;
	req->target = nullptr;
	if (upid == -1)
		return 0;
	if (upid < 0 || upid == 0) {
		req->kind = PIDTYPE_PGID;
		req->target = upid ? find_vpid(-upid) : task_pid_of(get_current(), PIDTYPE_PGID);
	} else {
		req->kind = PIDTYPE_PID;
		req->target = find_vpid(upid);
	}
	if (req->target)
		(void)get_pid(req->target);
	return 0;
}

void
wait_request_done(wait_request *req)
{
	put_pid(req->target);
}

} // namespace

long
sys_wait4(int upid, user_ptr<int> status, u32 options, user_ptr<void> usage)
{
	if (options & ~(WNOHANG | WUNTRACED | WCONTINUED | __WNOTHREAD | __WCLONE | __WALL))
		return -EINVAL;
	if (!get_current()->signal)
		return -ECHILD;
	// No group has this number, and its negation would overflow.
	if (upid == -2147483647 - 1)
		return -ESRCH;
	wait_request req = {};
	(void)wait_target(&req, upid);
	req.options = options | WEXITED;
	req.status = status;
	req.usage = usage;
	const long result = wait_for_children(&req);
	wait_request_done(&req);
	return result;
}

long
sys_waitpid(int upid, user_ptr<int> status, u32 options)
{
	return sys_wait4(upid, status, options, user_ptr<void>());
}

long
sys_waitid(int which, int id, user_ptr<void> info, u32 options, user_ptr<void> usage)
{
	if (options & ~(WNOHANG | WNOWAIT | WEXITED | WSTOPPED | WCONTINUED))
		return -EINVAL;
	if (!(options & (WEXITED | WSTOPPED | WCONTINUED)))
		return -EINVAL;
	if (!get_current()->signal)
		return -ECHILD;
	wait_request req = {};
	switch (which) {
	case P_ALL:
		req.kind = PIDTYPE_MAX;
		break;
	case P_PID:
	case P_PGID:
		if (id <= 0)
			return -EINVAL;
		req.kind = which == P_PID ? PIDTYPE_PID : PIDTYPE_PGID;
		req.target = get_pid(find_vpid(id));
		break;
	default:
		return -EINVAL;
	}
	req.options = options;
	req.info = info;
	req.usage = usage;
	long result = wait_for_children(&req);
	wait_request_done(&req);
	if (result > 0)
		return 0;
	if (result == 0 && info.unsafe_address()) {
		const child_info none = {};
		if (copy_to_user(info, &none, sizeof none))
			return -EFAULT;
	}
	return result;
}

} // namespace kernel
