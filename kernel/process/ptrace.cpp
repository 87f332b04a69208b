// Process tracing: the access rule, attach, seize and trace-me, the requests common to all
// architectures, detach, and the fate of tracees when their tracer exits. Stops and event
// reports are the signal code's.
//
// Links and trace_flags change with interrupts disabled, the task-list lock of this
// uniprocessor build; signal fields under the tracee's signal lock (also interrupt masking).
// A request works on a tracee frozen in the bare TASK_TRACED state, so that a fatal signal
// cannot wake it half-way through.
#include <kernel/printk/bug.h>
#include <kernel/cred/capability.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/mm/gup.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/locking/mutex.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/pid.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/sched/ptrace.h>
#include <kernel/regset.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/sched/wait_bit.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <uapi/capability.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

// sys_ptrace looks a task up by number and holds a reference to it while one request runs.
// PTRACE_TRACEME links the caller to its parent, and attach and seize link the target to the
// caller once the access rule agrees; other requests must pass ptrace_check_attach before a
// handler sees them. A link consists of trace_flags, signal_parent and a place on the tracer's
// tracees list, which have to change together. Detach and tracer exit undo it through
// ptrace_unlink_tracee, then ask tracee_zombie_is_dead whether the task must also be released.
constexpr int JOBCTL_TRAPPING_BIT = 21;
constexpr u32 MM_DUMPABLE_MASK = 3;
constexpr u32 SUID_DUMP_USER = 1;

thread_info *
task_info(task_struct *task)
{
	return static_cast<thread_info *>(task->kernel_stack);
}

void
syscall_trace_flag_set(task_struct *task, bool on)
{
	// A task without a kernel stack gives null here and has no flag to change.
	if (thread_info *ti = task_info(task)) {
		if (on)
			ti->flags |= thread_flag::syscall_trace;
		else
			ti->flags &= ~thread_flag::syscall_trace;
	}
}

bool
same_thread_group(task_struct *a, task_struct *b)
{
	// A null on either side gives false, so a task with no birth parent counts as outside the
	// tracer's group.
	return a && b && a->leader == b->leader;
}

const cred *
objective_cred_of(task_struct *task)
{
	return task->objective_cred ? task->objective_cred : &boot_cred;
}

bool
has_ptrace_capability(task_struct *task, u32 mode)
{
	// The capability is looked for in the target's user namespace, not in the caller's own.
	user_namespace *ns = objective_cred_of(task)->user_namespace;
	if (mode & PTRACE_MODE_NOAUDIT)
		return task_has_ns_capability_noaudit(get_current(), ns, CAP_SYS_PTRACE);
	return ns_capable(ns, CAP_SYS_PTRACE);
}

bool
fatal_kill_pending(task_struct *task)
{
	// This reads the task's private pending set; the group's shared_pending is not consulted.
	return sigset_has(&task->pending.signal, SIGKILL);
}

// Wakes a tracee from a signal stop or, with traced, from a trace stop too.
void
tracee_signal_wake(task_struct *task, bool traced)
{
	(void)task_signal_wake(task, traced ? TASK_TRACED : 0);
}

void
job_control_clear_trapping(task_struct *task)
{
	if (task->job_control & JOBCTL_TRAPPING) {
		// The bit goes before the wake-up, because the waiter in ptrace_attach tests it again when
		// it wakes. The mask and JOBCTL_TRAPPING_BIT must name the same bit.
		task->job_control &= ~JOBCTL_TRAPPING;
		wake_up_bit(&task->job_control, JOBCTL_TRAPPING_BIT);
	}
}

// Freezes a tracee in a trace stop for the length of a request. Interrupts disabled.
bool
ptrace_freeze_traced(task_struct *task)
{
	// A listening tracee sits in a trace stop but is refused, so ptrace_check_attach answers
	// -ESRCH for it.
	if (task->job_control & JOBCTL_LISTENING)
		return false;
	if ((task->run_state & TASK_TRACED) && !fatal_kill_pending(task)) {
		// Leaving out TASK_WAKEKILL is the whole freeze; ptrace_unfreeze_traced puts the bit back.
		task->run_state = TASK_TRACED;
		return true;
	}
	return false;
}

void
ptrace_unfreeze_traced(task_struct *task)
{
	irq_guard guard;
	// There is nothing to undo when the request has resumed the tracee, or when it was never
	// frozen, as with PTRACE_KILL and PTRACE_INTERRUPT.
	if (task->run_state != TASK_TRACED)
		return;
	if (task->signal_parent != get_current() || !(task->trace_flags & PT_PTRACED))
		warn_slowpath_null("kernel/ptrace", __LINE__);
	// A SIGKILL that came during the request could not wake the bare state, so its wake-up is made
	// up for here. Without it the tracee would sleep on with the kill pending.
	if (fatal_kill_pending(task))
		(void)wake_up_state(task, TASK_TRACED);
	else
		task->run_state = TASK_TRACED | TASK_WAKEKILL;
}

// The tracee must be traced by the caller and, unless ignore_state, stopped for it.
int
ptrace_check_attach(task_struct *child, bool ignore_state)
{
	irq_guard guard;
	if (!(child->trace_flags & PT_PTRACED) || child->signal_parent != get_current())
		return -ESRCH;
	if (child->run_state == TASK_TRACED)
		warn_slowpath_null("kernel/ptrace", __LINE__);	// a request left it frozen
	// With ignore_state the freeze is not even tried, so the handler may be working on a running
	// tracee.
	if (ignore_state || ptrace_freeze_traced(child))
		return 0;
	return -ESRCH;
}

bool
group_ignores_children(task_struct *task)
{
	if (!task->sighand)
		return false;
	// Actions are indexed from zero, so signal n is found at n - 1.
	const k_sigaction &action = task->sighand->action[SIGCHLD - 1];
	return action.handler == SIG_IGN || (action.flags & SA_NOCLDWAIT);
}

// After unlinking: whether a zombie tracee is now dead (nobody left to wait for it).
// Interrupts disabled.
bool
tracee_zombie_is_dead(task_struct *tracer, task_struct *p)
{
	if (p->exit_state != EXIT_STATE_ZOMBIE)
		return false;
	// A thread that is not its group's leader is dead at once. A leader is judged further only
	// when no other threads are left on its list; until then it stays a zombie.
	bool dead = p->leader != p;
	if (!dead && list_empty(&p->thread_link)) {
		// A real parent outside the tracer's group is told of the exit now, and its answer
		// decides. If the tracer's own group is the parent, the zombie stays for a later wait
		// unless that group ignores its children; in that case waiters are woken to look again.
		if (!same_thread_group(p->birth_parent, tracer)) {
			dead = notify_parent_exit(p, p->exit_notify_signal);
		} else if (group_ignores_children(tracer)) {
			wake_parent_waiters(p, tracer);
			dead = true;
		}
	}
	if (dead)
		p->exit_state = EXIT_STATE_DEAD;
	// True obliges the caller to call task_release, which both callers do after leaving their
	// interrupts-off section.
	return dead;
}

int
ptrace_traceme()
{
	task_struct *self = get_current();
	irq_guard guard;
	if (self->trace_flags)
		return -EPERM;
	task_struct *parent = self->signal_parent ? self->signal_parent : self->birth_parent;
	if (!parent)
		return -EPERM;
	int err = cap_ptrace_traceme(parent);
	// With an exiting parent the call still returns 0 but makes no link: the parent may have
	// emptied its tracees list already, and nobody would unlink a late arrival.
	if (!err && self->birth_parent && !(self->birth_parent->task_flags & TF_EXITING)) {
		self->trace_flags = PT_PTRACED;
		ptrace_link(self, self->birth_parent);
	}
	return err;
}

// The access rule and the link, with the target's credential guard held. 0 or -EPERM.
int
ptrace_attach_guarded(task_struct *task, task_struct *self, u32 flags, bool seize)
{
	int err = ptrace_access_check(task, PTRACE_MODE_ATTACH | PTRACE_MODE_REALCREDS);
	if (err)
		return err;
	irq_guard guard;
	// Tested with interrupts off in the same section as the link, so the task can neither exit nor
	// gain another tracer in between.
	if (task->exit_state || task->trace_flags)
		return -EPERM;
	if (ns_capable(objective_cred_of(task)->user_namespace, CAP_SYS_PTRACE))
		flags |= PT_PTRACE_CAP;
	task->trace_flags = flags;
	ptrace_link(task, self);
	// A plain attach stops the target with SIGSTOP. A seized target gets no signal and runs on
	// unless it was already stopped.
	if (!seize)
		(void)send_sig_info(SIGSTOP, SEND_SIG_FORCED, task);
	// An already stopped task re-stops as traced, so that the tracer finds it in a trace
	// stop: it is woken from the stopped state itself, which an ordinary signal wake-up
	// leaves alone, or the tracer would wait for the trapping bit for good.
	if ((task->run_state & TASK_STOPPED) &&
	    task_set_job_control(task, JOBCTL_TRAP_STOP | JOBCTL_TRAPPING))
		(void)task_signal_wake(task, TASK_STOPPED);
	return 0;
}

int
ptrace_attach(task_struct *task, long request, u32 addr, u32 data)
{
	const bool seize = request == PTRACE_SEIZE;
	u32 flags = PT_PTRACED;
	if (seize) {
		// For a seize, data carries the options, which are shifted into trace_flags the way
		// ptrace_setoptions does it. A plain attach reads neither addr nor data.
		if (addr != 0 || (data & ~PTRACE_O_MASK))
			return -EIO;
		flags = PT_PTRACED | PT_SEIZED | (data << PT_OPT_FLAG_SHIFT);
	}
	task_struct *self = get_current();
	if (task->task_flags & TF_KTHREAD)
		return -EPERM;
	if (same_thread_group(task, self) || task == self)
		return -EPERM;
	// An exec of the target holds the guard until its new credentials are committed, so
	// the access rule judges those rather than the ones the exec is leaving behind.
	int err;
	if (task->signal) {
		mutex *cred_guard = &task->signal->cred_guard_mutex;
		// A signal may end this wait; nothing has been changed by then, so the call can simply be
		// restarted.
		if (mutex_lock_interruptible(cred_guard))
			return -SIGNAL_RESTART_ALWAYS;
		err = ptrace_attach_guarded(task, self, flags, seize);
		mutex_unlock(cred_guard);
	} else {
		err = ptrace_attach_guarded(task, self, flags, seize);
	}
	if (err)
		return err;
	(void)wait_on_bit(&task->job_control, JOBCTL_TRAPPING_BIT, TASK_UNINTERRUPTIBLE);
	// No trapping bit is set above for a target that was not stopped, so 0 does not mean that the
	// target has stopped yet.
	return 0;
}

int
ptrace_detach(task_struct *child, u32 data)
{
	// data is the signal left for the tracee in exit_code, with 0 for none.
	if (data > NSIG)
		return -EIO;
	ptrace_arch_disable(child);
	syscall_trace_flag_set(child, false);
	bool dead = false;
	{
		irq_guard guard;
		// ptrace_unlink_tracee panics on an untraced task, so the link is tested again with
		// interrupts off.
		if (child->trace_flags) {
			child->exit_code = int(data);
			ptrace_unlink_tracee(child);
			dead = tracee_zombie_is_dead(get_current(), child);
		}
	}
	if (dead)
		task_release(child);
	return 0;
}

int
ptrace_resume(task_struct *child, long request, u32 data)
{
	if (data > NSIG)
		return -EIO;
	// The flag is set or cleared on each resume, so a PTRACE_CONT after a PTRACE_SYSCALL turns
	// syscall stops off again.
	syscall_trace_flag_set(child, request == PTRACE_SYSCALL);
	if (request == PTRACE_SINGLESTEP)
		return -EIO;	// this processor has no single-step
	// Stored before the wake-up, because the tracee may read it as soon as it runs.
	child->exit_code = int(data);
	(void)wake_up_state(child, TASK_TRACED);
	return 0;
}

int
ptrace_setoptions(task_struct *child, u32 data)
{
	if (data & ~PTRACE_O_MASK)
		return -EINVAL;
	// The old options are cleared first, so a call replaces them rather than adding: with options
	// 3 set, data 4 leaves 4. Bits outside the option field, such as PT_SEIZED, survive.
	u32 flags = child->trace_flags & ~(PTRACE_O_MASK << PT_OPT_FLAG_SHIFT);
	child->trace_flags = flags | (data << PT_OPT_FLAG_SHIFT);
	return 0;
}

int
ptrace_siginfo_get(task_struct *child, siginfo *info)
{
	unsigned long flags;
	if (!task_sighand_lock(child, &flags))
		return -ESRCH;
	// Without a last_siginfo the tracee has no signal details to give, which is -EINVAL; a task
	// whose signal lock cannot be had is -ESRCH.
	int err = -EINVAL;
	if (child->last_siginfo) {
		*info = *child->last_siginfo;
		err = 0;
	}
	task_sighand_unlock(child, &flags);
	return err;
}

int
ptrace_siginfo_set(task_struct *child, const siginfo *info)
{
	unsigned long flags;
	if (!task_sighand_lock(child, &flags))
		return -ESRCH;
	int err = -EINVAL;
	if (child->last_siginfo) {
		*child->last_siginfo = *info;
		err = 0;
	}
	task_sighand_unlock(child, &flags);
	return err;
}

// The entry at position index of a pending queue, or null. Signal lock held.
const siginfo *
pending_entry_at(sigpending *pending, u64 index)
{
	list_link *pos;
	list_for_each(pos, &pending->list) {
		// The index counts down as the list is walked: 2 passes two entries and returns the third.
		// The pointer holds only under the lock, so the caller copies the entry before unlocking.
		if (index-- == 0)
			return &list_entry(pos, sigqueue, link)->info;
	}
	return nullptr;
}

long
ptrace_peek_siginfo(task_struct *child, u32 addr, u32 data)
{
	peeksiginfo_args arg;
	if (copy_from_user(&arg, user_ptr<const void>(addr), sizeof(arg)))
		return -EFAULT;
	if ((arg.flags & ~PTRACE_PEEKSIGINFO_SHARED) || arg.nr < 0)
		return -EINVAL;
	s32 i;
	for (i = 0; i < arg.nr; i++) {
		siginfo info;
		bool found = false;
		{
			// The entry is copied to the stack under the lock and written to user memory after it,
			// since a user copy may fault and sleep. Every round walks the queue afresh, so
			// entries that leave it between rounds shift the later positions.
			unsigned long flags;
			if (task_sighand_lock(child, &flags)) {
				sigpending *pending = (arg.flags & PTRACE_PEEKSIGINFO_SHARED)
							      ? &child->signal->shared_pending
							      : &child->pending;
				if (const siginfo *entry = pending_entry_at(pending, arg.off + u64(i))) {
					info = *entry;
					found = true;
				}
				task_sighand_unlock(child, &flags);
			}
		}
		if (!found)
			break;
		// Records lie 128 bytes apart: for i = 2 the record goes to data + 256 and its code is
		// stored again at data + 260.
		const u32 slot = data + 128 * u32(i);
		if (siginfo_copy_to_user(user_ptr<siginfo>(slot), &info) ||
		    put_user(info.code, user_ptr<s32>(slot + 4))) {
			// A fault on the first record fails the call; a later one ends the loop and returns
			// the number of records written before it.
			if (i == 0)
				return -EFAULT;
			break;
		}
		if (signal_pending(get_current()))
			break;
		(void)_cond_resched();
	}
	return i;
}

long
ptrace_regset(task_struct *child, long request, u32 type, u32 data)
{
	u32 iov[2];
	if (copy_from_user(iov, user_ptr<const void>(data), sizeof(iov)))
		return -EFAULT;
	const user_regset_view *view = task_user_regset_view(child);
	const user_regset *set = nullptr;
	for (unsigned i = 0; i < view->n; i++)
		if (view->regsets[i].core_note_type == type)
			set = &view->regsets[i];
	if (!set || iov[1] % set->size)
		return -EINVAL;
	// A longer buffer is cut to the set's size. With 45 registers of 4 bytes, a length of 200
	// becomes 180, while 6 was refused above as no multiple of 4.
	const u32 length = iov[1] < set->n * set->size ? iov[1] : set->n * set->size;
	int err;
	if (request == PTRACE_GETREGSET)
		err = set->get ? set->get(child, set, 0, length, nullptr, user_ptr<void>(iov[0]))
			       : -EOPNOTSUPP;
	else
		err = set->set ? set->set(child, set, 0, length, nullptr,
					  user_ptr<const void>(iov[0]))
			       : -EOPNOTSUPP;
	if (err)
		return err;
	// The second word of the caller's pair gets the length used, so the tracer can tell how much
	// was transferred.
	return put_user(length, user_ptr<u32>(data + 4));
}

long
ptrace_interrupt(task_struct *child)
{
	unsigned long flags;
	if (!(child->trace_flags & PT_SEIZED) || !task_sighand_lock(child, &flags))
		return -EIO;
	// A listening tracee is woken out of its trace stop to take the new trap; one that is not
	// listening stays there until it is resumed.
	if (task_set_job_control(child, JOBCTL_TRAP_STOP))
		tracee_signal_wake(child, child->job_control & JOBCTL_LISTENING);
	task_sighand_unlock(child, &flags);
	return 0;
}

long
ptrace_listen(task_struct *child)
{
	unsigned long flags;
	if (!(child->trace_flags & PT_SEIZED) || !task_sighand_lock(child, &flags))
		return -EIO;
	long err = -EIO;
	const siginfo *si = child->last_siginfo;
	// The event number sits above the low eight bits of the code; stops for anything but
	// PTRACE_EVENT_STOP are refused.
	if (si && (si->code >> 8) == PTRACE_EVENT_STOP) {
		child->job_control |= JOBCTL_LISTENING;
		// A notification that arrived before this request would otherwise go unseen, so the tracee
		// is woken at once.
		if (child->job_control & JOBCTL_TRAP_NOTIFY)
			tracee_signal_wake(child, true);
		err = 0;
	}
	task_sighand_unlock(child, &flags);
	return err;
}

} // namespace

int
ptrace_access_check(task_struct *task, u32 mode)
{
	// Exactly one of the two credential modes must be given; both together are refused just like
	// neither.
	const u32 creds = mode & (PTRACE_MODE_FSCREDS | PTRACE_MODE_REALCREDS);
	if (creds != PTRACE_MODE_FSCREDS && creds != PTRACE_MODE_REALCREDS) {
		warn_slowpath_fmt("kernel/ptrace", __LINE__,
				  "denying ptrace access check without PTRACE_MODE_*CREDS\n");
		return -EPERM;
	}
	task_struct *self = get_current();
	if (task == self || same_thread_group(task, self))
		return 0;
	const cred *caller = current_cred();
	const u32 uid = (mode & PTRACE_MODE_FSCREDS) ? caller->fs_uid : caller->real_uid;
	const u32 gid = (mode & PTRACE_MODE_FSCREDS) ? caller->fs_gid : caller->real_gid;
	const cred *target = objective_cred_of(task);
	// The caller's one uid must equal all three of the target's, and likewise the gid. A target
	// with real uid 1000 and effective uid 0 therefore needs the capability even for a caller with
	// uid 1000.
	const bool same_ids = uid == target->real_uid && uid == target->eff_uid &&
			      uid == target->saved_uid && gid == target->real_gid &&
			      gid == target->eff_gid && gid == target->saved_gid;
	if (!same_ids && !has_ptrace_capability(task, mode))
		return -EPERM;
	// Equal ids are not enough here: the low two bits of the flags must be 1. Flags of 6 give 6 &
	// 3 = 2, so the capability is needed.
	if (task->mm && (task->mm->flags & MM_DUMPABLE_MASK) != SUID_DUMP_USER &&
	    !has_ptrace_capability(task, mode))
		return -EPERM;
	return cap_ptrace_access_check(task, mode);
}

bool
ptrace_access_allowed(task_struct *task, u32 mode)
{
	return ptrace_access_check(task, mode) == 0;
}

void
ptrace_link(task_struct *tracee, task_struct *tracer)
{
	list_add(&tracee->tracee_link, &tracer->tracees);
	// birth_parent is left alone, which lets ptrace_unlink_tracee restore signal_parent from it.
	tracee->signal_parent = tracer;
}

void
ptrace_unlink_tracee(task_struct *tracee)
{
	assert_irqs_disabled();
	if (!tracee->trace_flags)
		panic("kernel/ptrace: unlinking a task that is not traced");
	tracee->trace_flags = 0;
	tracee->signal_parent = tracee->birth_parent;
	list_del_init(&tracee->tracee_link);

	unsigned long flags = 0;
	// The lock may be refused; the job-control bits are cleared all the same, and just the unlock
	// is skipped.
	const bool locked = task_sighand_lock(tracee, &flags);
	tracee->job_control &= ~(JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY);
	job_control_clear_trapping(tracee);
	// A tracee of a stopped group goes back to the group stop it would have joined.
	if (!(tracee->task_flags & TF_EXITING) && tracee->signal &&
	    ((tracee->signal->flags & SIGNAL_STOP_STOPPED) || tracee->signal->group_stop_count)) {
		tracee->job_control |= JOBCTL_STOP_PENDING;
		// A stop signal already recorded is kept; SIGSTOP fills in when there is none.
		if (!(tracee->job_control & JOBCTL_STOP_SIGMASK))
			tracee->job_control |= u32(SIGSTOP);
	}
	// A tracee in a trace stop has to be woken here, as no tracer is left to resume it.
	if ((tracee->job_control & JOBCTL_STOP_PENDING) || (tracee->run_state & TASK_TRACED))
		tracee_signal_wake(tracee, true);
	if (locked)
		task_sighand_unlock(tracee, &flags);
}

void
ptrace_init_task(task_struct *child, bool trace)
{
	list_init(&child->tracees);
	list_init(&child->tracee_link);
	child->job_control = 0;
	child->trace_flags = 0;
	child->trace_message = 0;
	child->last_siginfo = nullptr;
	child->signal_parent = child->birth_parent;
	task_struct *parent = get_current();
	if (!trace || !parent || !(parent->trace_flags & PT_PTRACED))
		return;
	// The child takes over all the parent's trace flags, options included, and the parent's tracer
	// becomes its own.
	child->trace_flags = parent->trace_flags;
	ptrace_link(child, parent->signal_parent);
	// The child's first stop follows the way its tracer attached: a trap for a seize, a pending
	// SIGSTOP otherwise.
	if (child->trace_flags & PT_SEIZED)
		child->job_control |= JOBCTL_TRAP_STOP;
	else
		sigset_add(&child->pending.signal, SIGSTOP);
	// The pending bit was set directly, without a signal being sent, so the thread flag must be
	// raised by hand for the child to notice its stop.
	if (thread_info *ti = task_info(child))
		ti->flags |= thread_flag::sigpending;
}

void
ptrace_exit_tracer(task_struct *tracer)
{
	// Entered and left with interrupts disabled. They are enabled in between to release the dead
	// tracees, which wait on this local list.
	list_link dead;
	list_init(&dead);
	while (!list_empty(&tracer->tracees)) {
		task_struct *p = list_entry(tracer->tracees.next, task_struct, tracee_link);
		// This must come before the unlinking, which clears trace_flags and PT_EXITKILL with them.
		if (p->trace_flags & PT_EXITKILL)
			(void)send_sig_info(SIGKILL, SEND_SIG_FORCED, p);
		ptrace_unlink_tracee(p);
		if (tracee_zombie_is_dead(tracer, p))
			list_add(&p->tracee_link, &dead);
	}
	local_irq_enable();
	if (!list_empty(&tracer->tracees))
		panic("kernel/ptrace: tracees left after the tracer's exit");
	while (!list_empty(&dead)) {
		task_struct *p = list_entry(dead.next, task_struct, tracee_link);
		list_del_init(&p->tracee_link);
		task_release(p);
	}
	local_irq_disable();
}

int
ptrace_access_vm(task_struct *child, u32 addr, void *buf, int len, bool write)
{
	return task_memory_access(child, addr, buf, len, write);
}

long
ptrace_request_generic(task_struct *child, long request, u32 addr, u32 data)
{
	switch (request) {
	case PTRACE_PEEKTEXT:
	case PTRACE_PEEKDATA: {
		u32 word;
		// A partial read counts as failure: anything but the full four bytes is -EIO.
		if (ptrace_access_vm(child, addr, &word, 4, false) != 4)
			return -EIO;
		return put_user(word, user_ptr<u32>(data));
	}
	case PTRACE_POKETEXT:
	case PTRACE_POKEDATA:
		// For a poke, data is the word itself and not a user address, so its own address serves as
		// the buffer.
		return ptrace_access_vm(child, addr, &data, 4, true) == 4 ? 0 : -EIO;
	case PTRACE_OLDSETOPTIONS:
	case PTRACE_SETOPTIONS:
		return ptrace_setoptions(child, data);
	case PTRACE_GETEVENTMSG:
		return put_user(u32(child->trace_message), user_ptr<u32>(data));
	case PTRACE_PEEKSIGINFO:
		return ptrace_peek_siginfo(child, addr, data);
	case PTRACE_GETSIGINFO: {
		siginfo info;
		int err = ptrace_siginfo_get(child, &info);
		return err ? err : siginfo_copy_to_user(user_ptr<siginfo>(data), &info);
	}
	case PTRACE_SETSIGINFO: {
		siginfo info;
		if (copy_from_user(&info, user_ptr<const void>(data), sizeof(info)))
			return -EFAULT;
		return ptrace_siginfo_set(child, &info);
	}
	case PTRACE_GETSIGMASK:
		if (addr != sizeof(sigset_t))
			return -EINVAL;
		return copy_to_user(user_ptr<void>(data), &child->blocked, sizeof(sigset_t)) ? -EFAULT
											  : 0;
	case PTRACE_SETSIGMASK: {
		if (addr != sizeof(sigset_t))
			return -EINVAL;
		sigset_t mask;
		if (copy_from_user(&mask, user_ptr<const void>(data), sizeof(mask)))
			return -EFAULT;
		// SIGKILL and SIGSTOP cannot be blocked; they are dropped from the mask without an error.
		sigset_del(&mask, SIGKILL);
		sigset_del(&mask, SIGSTOP);
		irq_guard guard;
		child->blocked = mask;
		return 0;
	}
	case PTRACE_INTERRUPT:
		return ptrace_interrupt(child);
	case PTRACE_LISTEN:
		return ptrace_listen(child);
	case PTRACE_DETACH:
		return ptrace_detach(child, data);
	case PTRACE_GETREGSET:
	case PTRACE_SETREGSET:
		return ptrace_regset(child, request, addr, data);
	case PTRACE_SINGLESTEP:
	case PTRACE_SYSCALL:
	case PTRACE_CONT:
		return ptrace_resume(child, request, data);
	case PTRACE_KILL:
		if (child->exit_state)
			return 0;
		// A tracee that is not in a trace stop would never see the exit code: the
		// kill is sent as a signal as well, so that it dies wherever it is.
		(void)send_sig_info(SIGKILL, SEND_SIG_PRIV, child);
		return ptrace_resume(child, PTRACE_CONT, SIGKILL);
	default:
		return -EIO;
	}
}

long
sys_ptrace(long request, long pid, u32 addr, u32 data)
{
	if (request == PTRACE_TRACEME)
		return ptrace_traceme();
	task_struct *child;
	{
		// The reference is taken inside the read section, since the task found could be freed once
		// it ends.
		rcu_read_lock();
		child = task_lookup_by_local_pid(int(pid));
		if (child)
			get_task_struct(child);
		rcu_read_unlock();
	}
	if (!child)
		return -ESRCH;
	long result;
	if (request == PTRACE_ATTACH || request == PTRACE_SEIZE) {
		result = ptrace_attach(child, request, addr, data);
	} else {
		// Kill and interrupt must reach a running tracee, so they need the link but no stop.
		result = ptrace_check_attach(child, request == PTRACE_KILL ||
							    request == PTRACE_INTERRUPT);
		if (!result) {
			result = ptrace_arch_request(child, request, addr, data);
			// After a successful detach the task is no longer the caller's and unfreezing would be
			// wrong; a failed detach leaves it traced and frozen, so it is unfrozen like the rest.
			if (result || request != PTRACE_DETACH)
				ptrace_unfreeze_traced(child);
		}
	}
	put_task_struct(child);
	return result;
}

} // namespace kernel
