// Signal delivery and job control: taking the next signal off the current task on its way
// to user mode, group stops and continues with their notices to the parent, ptrace stops,
// the default actions, the child notifications of stop, continue and exit, and the signal
// side of a thread's exit.
//
// Lock: interrupt masking, as in kernel/signal. It is dropped around every sleep, around the
// orphaned-group test, around parent notifications that follow a stop, and before a fatal
// action; the delivery loop starts again from the top after each of those.
#include <asm/ptrace.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <kernel/errno.h>
#include <kernel/fs/coredump.h>
#include <kernel/init/init_options.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_work.h>
#include <kernel/sched/wait_bit.h>
#include <kernel/signal/signal.h>
#include <kernel/time/posix_timers.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

#include "signal_internal.h"

namespace kernel {

// Nonzero makes die_by_signal print the signal number and the user registers, for signals of the
// core-dump class.
int print_fatal_signals;

namespace {

// Used by ticks_of to turn nanosecond run times into the clock ticks that siginfo reports.
constexpr u32 ns_per_tick = 10000000;	// 100 Hz

__init int
print_fatal_signals_setup(char *text)
{
	print_fatal_signals = int(simple_strtol(text, nullptr, 0));
	return 1;
}
boot_option_register(print_fatal_signals, "print-fatal-signals=", print_fatal_signals_setup);

bool warned_zero_trap_signal, warned_stop_sigmask, warned_join_without_stop, warned_stop_count;

// The latch is set before the warning goes out, so a second arrival during printing stays silent.
void
warn_once(bool *done, const char *what)
{
	if (*done)
		return;
	*done = true;
	warn_slowpath_fmt("kernel/signal", __LINE__, "%s\n", what);
}

// Takes the lowest synchronous signal of word 0, else its lowest signal, else the lowest of
// words 1-3: faults first, then classic signals, then real-time ones, each by number.
int
first_in(const sigset_t *pending, const sigset_t *mask)
{
	// The mask holds the blocked signals, and bit n stands for signal n + 1. With signals 1 and 11
	// pending and 11 in the synchronous mask, w goes from 0x401 to 0x400, and ctz 10 plus 1 gives
	// 11.
	u32 w = pending->sig[0] & ~mask->sig[0];
	if (w) {
		if (w & SIG_SYNCHRONOUS_MASK)
			w &= SIG_SYNCHRONOUS_MASK;
		return __builtin_ctz(w) + 1;
	}
	for (unsigned i = 1; i < NSIG_WORDS; i++) {
		w = pending->sig[i] & ~mask->sig[i];
		// The zero test must come first because __builtin_ctz is undefined for 0. Bit 0 of word 1
		// is signal 33.
		if (w)
			return int(i * 32) + __builtin_ctz(w) + 1;
	}
	return 0;
}

// Takes one unblocked signal off the given set and fills info, or returns 0. The caller holds the
// lock, since the bit and the queue entry must change together.
int
pending_collect_signal(sigpending *pending, const sigset_t *mask, siginfo *info)
{
	const int sig = first_in(&pending->signal, mask);
	if (!sig)
		return 0;
	task_struct *cur = get_current();
	// A notifier that returns 0 for a signal in its mask holds it back: bit and queue entry stay,
	// and this set yields nothing on this pass, even if other signals are pending in it.
	if (cur->sig_notifier && cur->sig_notifier_mask && sigset_has(cur->sig_notifier_mask, sig) &&
	    !cur->sig_notifier(cur->sig_notifier_data)) {
		current_thread_info()->flags &= ~thread_flag::sigpending;
		return 0;
	}
	sigqueue *first = nullptr;
	bool another = false;
	// Finds the oldest entry for the signal and learns whether a second one follows. With two
	// entries queued for signal 34, the first call leaves the bit set and the second call clears
	// it.
	for (list_link *p = pending->list.next; p != &pending->list; p = p->next) {
		sigqueue *q = container_of(p, sigqueue, link);
		if (q->info.signo != sig)
			continue;
		if (first) {
			another = true;
			break;
		}
		first = q;
	}
	if (!another)
		sigset_del(&pending->signal, sig);
	// The signal is pending by its bit alone, without a queue entry. It is still delivered, but
	// info carries little more than its number.
	if (!first) {
		siginfo_clear_header(info);
		info->signo = sig;
		return sig;
	}
	list_del_init(&first->link);
	// Info with a negative code is copied whole; for other codes the first SIGINFO_KERNEL_BYTES
	// are enough.
	if (first->info.code < 0)
		__builtin_memcpy(info, &first->info, sizeof *info);
	else
		__builtin_memcpy(info, &first->info, SIGINFO_KERNEL_BYTES);
	// A preallocated entry belongs to its creator, so it is just unlinked here and can be queued
	// again.
	if (!(first->flags & SIGQUEUE_PREALLOC))
		sigqueue_free_entry(first);
	return sig;
}

u32
ticks_of(u64 ns)
{
	// Rounds down: 25000000 ns gives 2 ticks.
	return u32(div_u64(ns, ns_per_tick));
}

int
pid_seen_by(task_struct *t)
{
	return __task_pid_nr_ns(t, PIDTYPE_PID, nullptr);
}

void
wake_child_waiters(task_struct *parent)
{
	if (parent->signal && waitqueue_active_safe(&parent->signal->child_exit_wait))
		__wake_up(&parent->signal->child_exit_wait, TASK_INTERRUPTIBLE, 1, nullptr);
}

// Whether the group of t is being torn down by an exit or exec.
bool
group_exiting(const signal_state *s)
{
	return (s->flags & SIGNAL_GROUP_EXIT) || s->group_exit_task;
}

// True when this task completed the group stop.
bool
task_join_group_stop(task_struct *t)
{
	signal_state *s = t->signal;
	if (!(t->job_control & JOBCTL_STOP_PENDING))
		warn_once(&warned_join_without_stop, "joining a group stop that is not pending");
	// Read before the clear below, so the result does not depend on which other bits that call
	// drops.
	const bool consume = t->job_control & JOBCTL_STOP_CONSUME;
	task_clear_job_control(t, JOBCTL_STOP_PENDING);
	if (!consume)
		return false;
	if (s->group_stop_count == 0)
		warn_once(&warned_stop_count, "group stop count already 0");
	else
		s->group_stop_count--;
	// With three threads to stop, the count goes 3, 2, 1, 0 and the last one gets true, so one
	// thread reports the stop. A thread that joins a group already marked stopped gets false, and
	// the parent is not told again.
	if (s->group_stop_count == 0 && !(s->flags & SIGNAL_STOP_STOPPED)) {
		s->flags = SIGNAL_STOP_STOPPED;
		return true;
	}
	return false;
}

// Sleeps in the stopped or traced state the caller set, unless a wake-up (SIGCONT, SIGKILL,
// the tracer) already set the task running again; returns with the lock dropped.
void
stop_and_sleep()
{
	task_struct *cur = get_current();
	// Sampled while interrupts are off. A wake-up that comes after they are enabled sets the task
	// running, and schedule() then does not put it to sleep for good.
	const bool still_stopped = cur->run_state != TASK_RUNNING;
	local_irq_enable();
	if (still_stopped)
		schedule();
}

// Starts or joins the group stop; true when the task stopped and slept (lock released).
bool
signal_group_stop(int signr)
{
	task_struct *cur = get_current();
	signal_state *s = cur->signal;
	// No stop is pending yet, so this task starts one for the group. Callers that merely join a
	// pending stop pass signal 0 and skip this block.
	if (!(cur->job_control & JOBCTL_STOP_PENDING)) {
		const u32 stop_bits = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME;
		if (u32(signr) & ~JOBCTL_STOP_SIGMASK)
			warn_once(&warned_stop_sigmask, "stop signal number above 16 bits");
		// The lock may have been dropped since the signal was dequeued. If the dequeued mark has
		// gone or the group is exiting, the stop is abandoned.
		if (!(cur->job_control & JOBCTL_STOP_DEQUEUED) || group_exiting(s))
			return false;
		// A group that is already stopped keeps the signal number of its first stop for the parent
		// to see.
		if (!(s->flags & SIGNAL_STOP_STOPPED))
			s->group_exit_code = signr;
		s->group_stop_count = 0;
		const u32 request = (u32(signr) & JOBCTL_STOP_SIGMASK) | stop_bits;
		// Only tasks that accept the request are counted, because each of them later takes one off
		// the count; counting a refusal would leave the stop forever incomplete.
		if (task_set_job_control(cur, request))
			s->group_stop_count++;
		for_each_thread(cur, [&](task_struct *t) {
			if (t == cur || (t->run_state & TASK_STOPPED) || t->exit_state)
				return;
			if (!task_set_job_control(t, request))
				return;
			s->group_stop_count++;
			// A seized thread is woken to trap and tell its tracer; other threads are woken so
			// that they reach the delivery loop and join.
			if (t->trace_flags & PT_SEIZED) {
				if (task_set_job_control(t, JOBCTL_TRAP_NOTIFY))
					task_signal_wake(t, 0);
			} else {
				task_signal_wake(t, 0);
			}
		});
	}
	// A traced task does not sleep here. The trap bit sends the delivery loop into
	// take_ptrace_trap, and ptrace_stop_current joins the group stop there.
	if (cur->trace_flags & PT_PTRACED) {
		task_set_job_control(cur, JOBCTL_TRAP_STOP);
		return false;
	}
	const bool notify = (cur->job_control & JOBCTL_STOP_PENDING) && task_join_group_stop(cur);
	// Set before the lock is dropped for the notice. A continue that arrives meanwhile sets the
	// task running, and stop_and_sleep sees that; setting the state later would overwrite the
	// wake-up.
	cur->run_state = TASK_STOPPED | TASK_WAKEKILL;
	local_irq_enable();
	if (notify)
		notify_parent_stopped(cur, false, CLD_STOPPED);
	local_irq_disable();
	stop_and_sleep();
	return true;
}

// Sends the pending stop or continue notice of the group, if any. The lock is held and
// dropped around the notice; true when one was sent.
bool
group_notice_sent()
{
	task_struct *cur = get_current();
	signal_state *s = cur->signal;
	if (!(s->flags & SIGNAL_CLD_MASK))
		return false;
	// If both notices are pending, the continue wins and one notice goes out.
	const int why = (s->flags & SIGNAL_CLD_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
	// Cleared before the lock is dropped, so no other thread sends the same notice.
	s->flags &= ~SIGNAL_CLD_MASK;
	local_irq_enable();
	task_struct *leader = cur->leader ? cur->leader : cur;
	notify_parent_stopped(leader, false, why);
	// A tracer outside the parent's thread group gets its own notice; inside that group, the first
	// one already reached it.
	if ((leader->trace_flags & PT_PTRACED) && leader->signal_parent &&
	    leader->signal_parent != leader->birth_parent &&
	    (!leader->birth_parent || leader->signal_parent->signal != leader->birth_parent->signal))
		notify_parent_stopped(leader, true, why);
	local_irq_disable();
	return true;
}

// A ptrace trap pending on the current task; the lock is held on return.
void
take_ptrace_trap()
{
	task_struct *cur = get_current();
	signal_state *s = cur->signal;
	// The low job-control bits hold the signal that asked for the stop.
	int signr = int(cur->job_control & JOBCTL_STOP_SIGMASK);
	if (cur->trace_flags & PT_SEIZED) {
		// Without a group stop in effect, the trap is reported as a plain SIGTRAP.
		if (!s->group_stop_count && !(s->flags & SIGNAL_STOP_STOPPED))
			signr = SIGTRAP;
		if (!signr)
			warn_once(&warned_zero_trap_signal, "ptrace trap with signal 0");
		// The high byte 0x80 marks a stop trap: signal 19 gives code 0x8013. ptrace_stop_current
		// tests that byte to clear the pending notify trap.
		ptrace_notify_event(signr, signr | (0x80 << 8), CLD_STOPPED);
	} else {
		if (!signr)
			warn_once(&warned_zero_trap_signal, "ptrace trap with signal 0");
		ptrace_stop_current(signr, CLD_STOPPED, 0, nullptr);
		// The tracer's answer is not a signal to inject in this kind of stop, so it is discarded.
		cur->exit_code = 0;
	}
}

// A signal dequeued by a traced task goes to the tracer first: the tracer's answer (0 drops
// it) replaces it. Returns the signal to process, 0 when it is gone. Lock held.
int
tracer_intercepts(int signr, siginfo *info)
{
	task_struct *cur = get_current();
	// Set for every signal, since the tracer may answer with a stop signal and signal_group_stop
	// starts no stop without this mark.
	cur->job_control |= JOBCTL_STOP_DEQUEUED;
	ptrace_stop_current(signr, CLD_TRAPPED, 0, info);
	// exit_code carries the signal out to the tracer and its answer back.
	signr = cur->exit_code;
	if (!signr)
		return 0;
	cur->exit_code = 0;
	// The old details do not fit a different signal, so info is rebuilt as if the tracer had sent
	// it with kill().
	if (signr != info->signo) {
		task_struct *tracer = cur->signal_parent;
		memset(info, 0, sizeof *info);
		info->signo = signr;
		info->code = SI_USER;
		info->kill.pid = tracer ? pid_seen_by(tracer) : 0;
		info->kill.uid = tracer ? task_real_cred(tracer)->uid : 0;
	}
	// The resulting signal may be blocked by now; it is queued again on this task and waits until
	// it is unblocked.
	if (sigset_has(&cur->blocked, signr)) {
		(void)send_signal_locked(signr, info, cur, false);
		return 0;
	}
	return signr;
}

[[noreturn]] void
die_by_signal(const siginfo *info)
{
	task_struct *cur = get_current();
	cur->task_flags |= TF_SIGNALED;
	int code = info->signo;
	if (sig_in_class(info->signo, SIG_COREDUMP_MASK)) {
		if (print_fatal_signals) {
			printk(KERN_INFO "potentially unexpected fatal signal %d.\n", info->signo);
			regs_show(task_user_frame(current_thread_info()));
		}
		do_coredump(info);
	}
	do_group_exit(code);
}

} // namespace

// Peeks without removing anything, and does not consult the task's notifier.
int
first_pending_signal(const sigpending *pending, const sigset_t *mask)
{
	return first_in(&pending->signal, mask);
}

int
dequeue_signal(task_struct *t, const sigset_t *mask, siginfo *info)
{
	// The thread's own signals go before the group's shared ones, whatever their numbers.
	int sig = pending_collect_signal(&t->pending, mask, info);
	if (!sig) {
		sig = pending_collect_signal(&t->signal->shared_pending, mask, info);
		// A periodic real-time interval timer starts its next period when its signal
		// is taken, so a slow process sees overruns instead of a flood.
		if (sig == SIGALRM)
			itimer_real_rearm(t->signal);
	}
	// The thread flag is reached through current_thread_info(), so it can be cleared for the
	// running task alone.
	if (!recalc_sigpending_task(t) && t == get_current())
		current_thread_info()->flags &= ~thread_flag::sigpending;
	if (!sig)
		return 0;
	// signal_group_stop needs this mark to start a stop.
	if (sig_in_class(sig, SIG_STOP_MASK))
		t->job_control |= JOBCTL_STOP_DEQUEUED;
	if (info->code == SIGINFO_TIMER_CODE && info->timer.sys_private)
		posix_timer_rearm_signal(info);
	return sig;
}

// True means a handler must run, with the signal, its info and its action in d. False means there
// is nothing to hand to user mode. A fatal default action does not return.
bool
signal_deliver_next(signal_delivery *d)
{
	task_struct *cur = get_current();
	if (cur->task_work_list)
		task_work_run();
	if (!cur->sighand || !cur->signal)
		return false;
	int signr = 0;
	local_irq_disable();
relock:
	if (group_notice_sent())
		goto relock;
	for (;;) {
		if ((cur->job_control & JOBCTL_STOP_PENDING) && signal_group_stop(0)) {
			local_irq_disable();
			goto relock;
		}
		if (cur->job_control & JOBCTL_TRAP_MASK) {
			take_ptrace_trap();
			// Opens a short window for pending interrupts before the state is examined again.
			local_irq_enable();
			local_irq_disable();
			goto relock;
		}
		signr = dequeue_signal(cur, &cur->blocked, &d->info);
		if (!signr)
			break;
		// SIGKILL bypasses the tracer, which therefore cannot drop or replace it.
		if ((cur->trace_flags & PT_PTRACED) && signr != SIGKILL) {
			signr = tracer_intercepts(signr, &d->info);
			if (!signr)
				continue;
		}
		k_sigaction *ka = &cur->sighand->action[signr - 1];
		if (ka->handler == SIG_IGN)
			continue;
		if (ka->handler != SIG_DFL) {
			// Copied before the one-shot reset, since the table entry may turn to SIG_DFL here
			// while the frame still needs the handler, mask and flags.
			d->action = *ka;
			if (ka->flags & SA_RESETHAND)
				ka->handler = SIG_DFL;
			break;
		}
		if (sig_in_class(signr, SIG_IGNORE_MASK))
			continue;
		// The first user process takes only what the kernel forces on it.
		if ((cur->signal->flags & SIGNAL_UNKILLABLE) && signr != SIGKILL && signr != SIGSTOP)
			continue;
		if (sig_in_class(signr, SIG_STOP_MASK)) {
			// SIGSTOP stops even an orphaned group. The other stop signals are dropped there, as
			// no parent in the session could continue it.
			if (signr != SIGSTOP) {
				local_irq_enable();
				const bool orphaned = current_pgrp_orphaned();
				local_irq_disable();
				if (orphaned)
					goto relock;
			}
			if (signal_group_stop(d->info.signo)) {
				local_irq_disable();
				goto relock;
			}
			// Either no stop was started or the task is traced; in the latter case the next pass
			// takes the trap.
			continue;
		}
		local_irq_enable();
		die_by_signal(&d->info);
	}
	local_irq_enable();
	d->sig = signr;
	return signr > 0;
}

void
signal_frame_done(int failed, signal_delivery *d, int stepping)
{
	// The handler cannot run without its frame, so SIGSEGV is forced and the blocked mask stays as
	// it was.
	if (failed) {
		(void)force_sigsegv_default(d->sig, get_current());
		return;
	}
	task_struct *cur = get_current();
	// Keeps the exit path from putting the saved mask back over the handler's mask set below.
	current_thread_info()->flags &= ~thread_flag::restore_sigmask;
	sigset_t blocked = cur->blocked;
	for (unsigned i = 0; i < NSIG_WORDS; i++)
		blocked.sig[i] |= d->action.mask.sig[i];
	// A handler for signal 10 thus runs with bit 9 blocked, unless SA_NODEFER allows it to nest.
	if (!(d->action.flags & SA_NODEFER))
		sigset_add(&blocked, d->sig);
	set_current_blocked_safe(&blocked);
	if (stepping)
		ptrace_stop_notify(SIGTRAP);
}

// Entered and left with the lock held, though it is dropped for the notices and the sleep. Without
// a tracer the task does not sleep, and clear_code decides whether exit_code is wiped.
void
ptrace_stop_current(int exit_code, int why, int clear_code, siginfo *info)
{
	task_struct *cur = get_current();
	cur->run_state = TASK_TRACED | TASK_WAKEKILL;
	cur->last_siginfo = info;
	cur->exit_code = exit_code;
	bool group_stop_done = false;
	// The trap counts as this thread's share of the group stop, so the other threads need not wait
	// for it.
	if (why == CLD_STOPPED && (cur->job_control & JOBCTL_STOP_PENDING))
		group_stop_done = task_join_group_stop(cur);
	cur->job_control &= ~JOBCTL_TRAP_STOP;
	// Code 0x8013 has high byte 0x80 and clears the notify trap; an event code such as 0x0305
	// leaves it pending.
	if (info && (info->code >> 8) == 0x80)
		cur->job_control &= ~JOBCTL_TRAP_NOTIFY;
	if (cur->job_control & JOBCTL_TRAPPING) {
		// Cleared before the wake-up, so a waiter that rechecks the bit finds it gone.
		cur->job_control &= ~JOBCTL_TRAPPING;
		wake_up_bit(&cur->job_control, JOBCTL_TRAPPING_SHIFT);
	}
	local_irq_enable();
	task_struct *tracer = cur->signal_parent;
	if ((cur->trace_flags & PT_PTRACED) && tracer) {
		notify_parent_stopped(cur, true, why);
		// The tracer's notice does not reach a real parent in another group, which still must
		// learn that the group has stopped.
		if (group_stop_done && cur->birth_parent && tracer->signal != cur->birth_parent->signal)
			notify_parent_stopped(cur, false, why);
		local_irq_disable();
		stop_and_sleep();
	} else {
		if (group_stop_done)
			notify_parent_stopped(cur, false, why);
		cur->run_state = TASK_RUNNING;
		if (clear_code)
			cur->exit_code = 0;
	}
	local_irq_disable();
	// The info may live on the caller's stack, so the pointer must not outlast this call.
	cur->last_siginfo = nullptr;
	cur->job_control &= ~JOBCTL_LISTENING;
	recalc_sigpending_task(cur);
}

void
ptrace_notify_event(int sig, int exit_code, int why)
{
	task_struct *cur = get_current();
	siginfo info = {};
	info.signo = sig;
	info.code = exit_code;
	info.kill.pid = pid_seen_by(cur);
	info.kill.uid = task_real_cred(cur)->uid;
	ptrace_stop_current(exit_code, why, 1, &info);
}

void
ptrace_stop_notify(int exit_code)
{
	// Accepts SIGTRAP in the low seven bits plus an event in the second byte: 5, 0x85 and 0x0305
	// pass, 0x10005 does not.
	if ((exit_code & 0x7f) != SIGTRAP || (exit_code & ~0xffff))
		return;
	task_struct *cur = get_current();
	if (cur->task_work_list)
		task_work_run();
	irq_guard irqs;
	ptrace_notify_event(SIGTRAP, exit_code, CLD_TRAPPED);
}

// A tracer hears about the thread itself, the real parent about the group leader. Call it without
// the lock, since it takes the receiver's own.
void
notify_parent_stopped(task_struct *t, bool for_tracer, int why)
{
	task_struct *receiver;
	if (for_tracer) {
		receiver = t->signal_parent;
	} else {
		t = t->leader ? t->leader : t;
		receiver = t->birth_parent;
	}
	if (!receiver)
		return;
	siginfo info = {};
	info.signo = SIGCHLD;
	info.code = why;
	info.child.pid = pid_seen_by(t);
	info.child.uid = task_real_cred(t)->uid;
	info.child.utime = s32(ticks_of(t->utime));
	info.child.stime = s32(ticks_of(t->stime));
	if (why == CLD_CONTINUED)
		info.child.status = SIGCONT;
	else if (why == CLD_STOPPED)
		info.child.status = t->signal->group_exit_code & 0x7f;
	else
		info.child.status = t->exit_code & 0x7f;
	unsigned long flags;
	if (!task_sighand_lock(receiver, &flags))
		return;
	const k_sigaction *ka = &receiver->sighand->action[SIGCHLD - 1];
	if (ka->handler != SIG_IGN && !(ka->flags & SA_NOCLDSTOP))
		(void)send_signal_locked(SIGCHLD, &info, receiver, true);
	// Waiters are woken even when the signal is ignored or suppressed by SA_NOCLDSTOP, because
	// wait calls must still see the change.
	wake_child_waiters(receiver);
	task_sighand_unlock(receiver, &flags);
}

// Returns true when no one will collect the exit status, so the caller can reap the task at once.
bool
notify_parent_exit(task_struct *t, int sig)
{
	task_struct *parent = t->signal_parent ? t->signal_parent : t->birth_parent;
	if (!parent)
		return true;
	// The counts differ once the parent has executed a new program, which may not expect a custom
	// exit signal; it gets SIGCHLD instead.
	if (sig != SIGCHLD && t->parent_exec_count != parent->self_exec_count)
		sig = SIGCHLD;
	siginfo info = {};
	info.signo = sig;
	info.child.pid = pid_seen_by(t);
	info.child.uid = task_real_cred(t)->uid;
	const u64 dead_u = t->signal ? t->signal->dead_utime : 0;
	const u64 dead_s = t->signal ? t->signal->dead_stime : 0;
	info.child.utime = s32(ticks_of(t->utime + dead_u));
	info.child.stime = s32(ticks_of(t->stime + dead_s));
	const int status = t->exit_code;
	// Status 0x8b is a core dump on signal 11, status 9 a kill by signal 9, and 0x0100 a normal
	// exit with code 1.
	if (status & 0x80) {
		info.code = CLD_DUMPED;
		info.child.status = status & 0x7f;
	} else if (status & 0x7f) {
		info.code = CLD_KILLED;
		info.child.status = status & 0x7f;
	} else {
		info.code = CLD_EXITED;
		info.child.status = status >> 8;
	}
	unsigned long flags;
	if (!task_sighand_lock(parent, &flags))
		return true;
	bool autoreap = false;
	const k_sigaction *ka = &parent->sighand->action[SIGCHLD - 1];
	// A traced task is not reaped automatically, so its tracer can collect it. SIG_IGN also
	// suppresses the signal, while SA_NOCLDWAIT alone still sends it.
	if (!(t->trace_flags & PT_PTRACED) && sig == SIGCHLD &&
	    (ka->handler == SIG_IGN || (ka->flags & SA_NOCLDWAIT))) {
		autoreap = true;
		if (ka->handler == SIG_IGN)
			sig = 0;
	}
	if (sig > 0 && sig <= SIGNAL_MAX)
		(void)send_signal_locked(sig, &info, parent, true);
	wake_child_waiters(parent);
	task_sighand_unlock(parent, &flags);
	return autoreap;
}

void
signals_exit_task(task_struct *t)
{
	signal_state *s = t->signal;
	// With no other thread to take over signals or finish a stop, or with the whole group exiting,
	// the mark is enough.
	if (!s || group_thread_count(t) == 1 || (s->flags & SIGNAL_GROUP_EXIT)) {
		t->task_flags |= TF_EXITING;
		return;
	}
	bool notify = false;
	{
		irq_guard irqs;
		t->task_flags |= TF_EXITING;
		if (task_signal_pending_flag(t)) {
			sigset_t unblocked;
			for (unsigned i = 0; i < NSIG_WORDS; i++)
				unblocked.sig[i] = ~t->blocked.sig[i];
			// Passes on the shared signals this thread could have taken, so that another thread
			// wakes for them.
			retarget_shared_signals(t, &unblocked);
		}
		// The leaving thread must give up its share of the count, or the group stop would never
		// complete.
		if (t->job_control & JOBCTL_STOP_PENDING)
			notify = task_join_group_stop(t);
	}
	// Sent after the guard ends, because the notice takes the parent's lock.
	if (notify)
		notify_parent_stopped(t, false, CLD_STOPPED);
}

long
no_restart_syscall(restart_record *)
{
	return -EINTR;
}

long
sys_restart_syscall()
{
	restart_record *r = &current_thread_info()->restart;
	// Without a recorded restart function, the call ends as interrupted.
	if (!r->fn)
		return -EINTR;
	return r->fn(r);
}

} // namespace kernel
