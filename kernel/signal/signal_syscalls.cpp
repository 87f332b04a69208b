// The signal system calls: kill and its thread forms, queueing with information, actions,
// the blocked and pending sets, waiting for signals, the alternate stack, and the copy of
// signal information out to user memory. Each call reads and checks its arguments before it
// changes anything; a fault while writing an old value back leaves nothing changed.
#include <asm/ptrace.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/time.h>

#include "signal_internal.h"

namespace kernel {

namespace {

// Each flag is set at the first report and never cleared here, so user space cannot fill the log
// by repeating the misuse.
bool warned_forged_tkill, warned_suspend_without_signal;

void
sigset_from_user(sigset_t *to, const user_sigset &from)
{
	memcpy(to->sig, from.sig, sizeof to->sig);
}

void
drop_kernel_only(sigset_t *set)
{
	sigset_del(set, SIGKILL);
	sigset_del(set, SIGSTOP);
}

u32
current_user_sp()
{
	// Register 29 is the stack pointer in the MIPS convention; it is read from the frame saved at
	// kernel entry.
	return task_user_frame(current_thread_info())->regs[29];
}

// User space may not forge kernel or kill information for anyone but itself.
int
queueinfo_check(const siginfo *info, int target_tid)
{
	// Codes from 0 up and SI_TKILL are reserved for records the kernel makes. A task may send
	// SI_QUEUE, which is negative, to any target, but code 0 only to its own number.
	if ((info->code >= 0 || info->code == SI_TKILL) && target_tid != int(get_current()->pid_nr)) {
		if (info->code == SI_TKILL && !warned_forged_tkill) {
			warned_forged_tkill = true;
			warn_slowpath_fmt("kernel/signal", __LINE__, "%s/%d tried to forge a tkill record\n",
					  get_current()->comm, int(get_current()->pid_nr));
		}
		return -EPERM;
	}
	return 0;
}

// The current alternate-stack state as sigaltstack reports it.
user_stack
altstack_state(u32 sp)
{
	task_struct *cur = get_current();
	user_stack st;
	st.base = cur->alt_stack_sp;
	st.size = cur->alt_stack_size;
	// A size of zero means no stack is set, and that is tested first, so SS_DISABLE wins whatever
	// sp is.
	st.flags = !cur->alt_stack_size ? SS_DISABLE : on_alt_stack(sp) ? SS_ONSTACK : 0;
	return st;
}

} // namespace

// ---- Kernel halves ----

int
sigprocmask(int how, const sigset_t *set, sigset_t *old)
{
	task_struct *cur = get_current();
	// The old mask is stored before how is checked, so the caller gets it even when the call
	// returns -EINVAL.
	if (old)
		*old = cur->blocked;
	// All changes are made on a copy, so an unknown how leaves the blocked set as it was.
	sigset_t next = cur->blocked;
	switch (how) {
	case SIG_BLOCK:
		for (unsigned i = 0; i < NSIG_WORDS; i++)
			next.sig[i] |= set->sig[i];
		break;
	case SIG_UNBLOCK:
		for (unsigned i = 0; i < NSIG_WORDS; i++)
			next.sig[i] &= ~set->sig[i];
		break;
	case SIG_SETMASK:
		next = *set;
		break;
	default:
		return -EINVAL;
	}
	// The raw form does not strip SIGKILL and SIGSTOP; callers passing on a user's set must have
	// dropped them, as sys_rt_sigprocmask does.
	set_current_blocked_raw(&next);
	return 0;
}

int
sigaction_update(int sig, const k_sigaction *act, k_sigaction *old)
{
	// The kernel-only signals are refused only when there is an action to install; a null act may
	// still read theirs.
	if (sig < 1 || sig > SIGNAL_MAX || (act && sig_in_class(sig, SIG_KERNEL_ONLY_MASK)))
		return -EINVAL;
	task_struct *cur = get_current();
	irq_guard irqs;
	k_sigaction *k = &cur->sighand->action[sig - 1];
	// Saved before the assignment and under the same interrupt mask, so old is exactly the action
	// that was replaced.
	if (old)
		*old = *k;
	if (!act)
		return 0;
	*k = *act;
	drop_kernel_only(&k->mask);
	// A default handler counts as ignoring for signals of the ignore class: setting SIGCHLD to
	// SIG_DFL discards a pending SIGCHLD, while installing a handler keeps it.
	const bool ignored = k->handler == SIG_IGN ||
			     (k->handler == SIG_DFL && sig_in_class(sig, SIG_IGNORE_MASK));
	if (ignored) {
		sigset_t mask = {};
		sigset_add(&mask, sig);
		pending_flush_mask(&mask, &cur->signal->shared_pending);
		// The action is shared by the group, so each thread's own pending set is flushed as well
		// as the shared one.
		for_each_thread(cur, [&](task_struct *t) { pending_flush_mask(&mask, &t->pending); });
		if (!recalc_sigpending_task(cur))
			current_thread_info()->flags &= ~thread_flag::sigpending;
	}
	return 0;
}

int
sigtimedwait_current(const sigset_t *which, siginfo *info, const timespec *ts)
{
	long timeout = MAX_SCHEDULE_TIMEOUT;
	if (ts) {
		// The unsigned cast turns a negative nanosecond count into a huge number, so one
		// comparison rejects both ends.
		if (ts->tv_sec < 0 || u32(ts->tv_nsec) >= 1000000000u)
			return -EINVAL;
		// The extra jiffy makes up for the current one being partly over, so the wait is not cut
		// short. A time of zero stays 0 and only polls.
		timeout = long(timespec_to_jiffies(ts)) + ((ts->tv_sec || ts->tv_nsec) ? 1 : 0);
	}
	sigset_t awaited = *which;
	drop_kernel_only(&awaited);
	sigset_t mask;
	// dequeue_signal takes the signals to leave alone, hence the inverse of the awaited set.
	// Waiting for 40 alone gives all ones except bit 7 of word 1.
	for (unsigned i = 0; i < NSIG_WORDS; i++)
		mask.sig[i] = ~awaited.sig[i];

	task_struct *cur = get_current();
	// Interrupts stay masked from this first look until the awaited signals are unblocked, so none
	// can arrive in between without being noticed.
	local_irq_disable();
	int sig = dequeue_signal(cur, &mask, info);
	if (!sig && timeout) {
		// The awaited signals are normally blocked and would not end the sleep. They are unblocked
		// for its length, with the true mask kept in real_blocked.
		cur->real_blocked = cur->blocked;
		for (unsigned i = 0; i < NSIG_WORDS; i++)
			cur->blocked.sig[i] &= ~awaited.sig[i];
		recalc_sigpending();
		local_irq_enable();
		timeout = schedule_timeout_interruptible(timeout);
		local_irq_disable();
		// Restoring through task_set_blocked instead of a plain copy lets shared signals that
		// become blocked again be offered to other threads. Interrupts stay off until the dequeue
		// below, so the awaited signal is taken here and not delivered.
		task_set_blocked(cur, &cur->real_blocked);
		sigset_clear(&cur->real_blocked);
		sig = dequeue_signal(cur, &mask, info);
	}
	local_irq_enable();
	if (sig)
		return sig;
	// Time left over means that something else ended the sleep; none left means that the wait ran
	// out.
	return timeout ? -EINTR : -EAGAIN;
}

int
sigsuspend_current(sigset_t *set)
{
	task_struct *cur = get_current();
	// The old mask is kept for later restoring, which the restore_sigmask flag below requests. It
	// is not put back here, so that the signal that ended the wait can still be delivered under
	// the temporary mask.
	cur->saved_sigmask = cur->blocked;
	set_current_blocked_safe(set);
	{
		irq_guard irqs;
		// A signal that was already pending, or became so when the mask changed, must prevent the
		// sleep, because no further wake may come for it.
		if (!task_signal_pending_flag(cur)) {
			// The state is set while interrupts are still masked. A wake that comes between
			// enabling them and schedule then finds a sleeping state to undo, and is not lost.
			cur->run_state = TASK_INTERRUPTIBLE;
			local_irq_enable();
			schedule();
			cur->run_state = TASK_RUNNING;
		}
	}
	current_thread_info()->flags |= thread_flag::restore_sigmask;
	// Reaching this point without a signal means that something else woke the task, so the mask
	// would be restored with nothing to deliver.
	if (!signal_pending(cur) && !warned_suspend_without_signal) {
		warned_suspend_without_signal = true;
		warn_slowpath_fmt("include/vemlo/thread_info", __LINE__,
				  "restoring the mask without a pending signal\n");
	}
	return -SIGNAL_RESTART_NOHAND;
}

bool
on_alt_stack(u32 sp)
{
	task_struct *cur = get_current();
	// The stack grows down, so its top address counts as on it and its base does not. With base
	// 0x1000 and size 0x2000, 0x3000 is on the stack and 0x1000 is not. The first test also keeps
	// the subtraction from wrapping.
	return sp > cur->alt_stack_sp && sp - cur->alt_stack_sp <= cur->alt_stack_size;
}

int
altstack_update(user_ptr<const user_stack> new_stack, user_ptr<user_stack> old_stack, u32 sp)
{
	// Taken before any change, since this is the state reported through old_stack.
	const user_stack now = altstack_state(sp);
	if (new_stack.unsafe_address()) {
		user_stack ss;
		if (copy_from_user(&ss, new_stack, sizeof ss))
			return -EFAULT;
		// The stack cannot be replaced while the caller is running on it.
		if (on_alt_stack(sp))
			return -EPERM;
		if (ss.flags != 0 && ss.flags != SS_ONSTACK && ss.flags != SS_DISABLE)
			return -EINVAL;
		if (ss.flags == SS_DISABLE) {
			// A size of zero is what marks the stack as disabled for altstack_state, whatever
			// values the user passed along with the flag.
			ss.base = 0;
			ss.size = 0;
		} else if (ss.size < MINSIGSTKSZ) {
			return -ENOMEM;
		}
		// Validated: report the old state first, so a bad old pointer changes nothing.
		if (old_stack.unsafe_address() && copy_to_user(old_stack, &now, sizeof now))
			return -EFAULT;
		task_struct *cur = get_current();
		cur->alt_stack_sp = ss.base;
		cur->alt_stack_size = ss.size;
		return 0;
	}
	if (old_stack.unsafe_address() && copy_to_user(old_stack, &now, sizeof now))
		return -EFAULT;
	return 0;
}

int
altstack_restore(user_ptr<const user_stack> record)
{
	user_stack ss;
	// This copy only finds out whether the record can be read; altstack_update reads it again. Its
	// other refusals are dropped on purpose: when sp is still on the alternate stack, for example,
	// the settings simply stay as they are.
	if (copy_from_user(&ss, record, sizeof ss))
		return -EFAULT;
	const u32 sp = current_user_sp();
	(void)altstack_update(record, user_ptr<user_stack>(), sp);
	return 0;
}

int
altstack_save_to_user(user_ptr<user_stack> record, u32 sp)
{
	const user_stack st = altstack_state(sp);
	// Failure is reported as 1, not as an error code, so callers should test for nonzero.
	return copy_to_user(record, &st, sizeof st) ? 1 : 0;
}

int
siginfo_copy_to_user(user_ptr<siginfo> to, const siginfo *info)
{
	if (!access_ok(to.unsafe_address(), sizeof(siginfo)))
		return -EFAULT;
	// Negative codes mark records made by user space, which go back whole, as they came.
	if (info->code < 0)
		return copy_to_user(to, info, sizeof *info) ? -EFAULT : 0;
	// Kernel records: only the members of the code's class, with the class hidden.
	siginfo out;
	// The record is first filled from the user's own buffer, so members that are not set below
	// keep what was there and no uninitialised kernel stack bytes go out. An unreadable buffer
	// gives zeros instead.
	if (copy_from_user(&out, to, sizeof out))
		memset(&out, 0, sizeof out);
	out.signo = info->signo;
	out.error = info->error;
	out.code = siginfo_user_code(info->code);
	unsigned words = 3;
	// The upper half of the code holds the class and the lower 16 bits the code within it: 0x20001
	// is class 2, code 1. The class decides how many union words are valid to copy.
	switch (info->code >> 16) {
	case SIGINFO_CLASS_KILL:
		words = 2;
		break;
	case SIGINFO_CLASS_TIMER:
		words = 3;
		break;
	case SIGINFO_CLASS_POLL:
		words = 2;
		break;
	case SIGINFO_CLASS_FAULT:
		words = 1;
		out.fault.addr = info->fault.addr;
		// The extra member goes out only for SIGBUS with a low code of 4 or 5; the single word
		// copied below does not cover it.
		if (info->signo == SIGBUS && ((info->code & 0xffff) == 4 || (info->code & 0xffff) == 5))
			out.fault.addr_lsb = info->fault.addr_lsb;
		break;
	case SIGINFO_CLASS_CHILD:
		words = 5;
		break;
	case SIGINFO_CLASS_RT:
	case SIGINFO_CLASS_MESGQ:
	case SIGINFO_CLASS_SYS:
		words = 3;
		break;
	default:
		words = 2;
		break;
	}
	memcpy(out.words, info->words, words * 4);
	return copy_to_user(to, &out, sizeof out) ? -EFAULT : 0;
}

// ---- System calls ----

long
sys_kill(int pid, int sig)
{
	if (sig < 0 || sig > SIGNAL_MAX)
		return -EINVAL;
	// No record: the send fills in the user code, this process's id and the caller's uid.
	return kill_something(pid, sig, SEND_SIG_NOINFO);
}

long
sys_tkill(int tid, int sig)
{
	if (tid <= 0)
		return -EINVAL;
	// A group of 0 stands for no group given. sys_tgkill refuses 0, so its callers cannot skip the
	// group that way.
	return send_tkill(0, tid, sig);
}

long
sys_tgkill(int tgid, int tid, int sig)
{
	if (tgid <= 0 || tid <= 0)
		return -EINVAL;
	return send_tkill(tgid, tid, sig);
}

long
sys_rt_sigqueueinfo(int pid, int sig, user_ptr<siginfo> uinfo)
{
	siginfo info;
	if (copy_from_user(&info, uinfo, sizeof info))
		return -EFAULT;
	if (const int err = queueinfo_check(&info, pid))
		return err;
	// The number in the user's record is overwritten, so the record and the signal sent cannot
	// disagree.
	info.signo = sig;
	if (sig < 0 || sig > SIGNAL_MAX)
		return -EINVAL;
	return kill_process_nr(sig, &info, pid);
}

long
sys_rt_tgsigqueueinfo(int tgid, int tid, int sig, user_ptr<siginfo> uinfo)
{
	siginfo info;
	if (copy_from_user(&info, uinfo, sizeof info))
		return -EFAULT;
	if (tgid <= 0 || tid <= 0)
		return -EINVAL;
	if (const int err = queueinfo_check(&info, tid))
		return err;
	info.signo = sig;
	return send_to_thread(tgid, tid, sig, &info);
}

long
sys_rt_sigaction(int sig, user_ptr<const user_sigaction> act, user_ptr<user_sigaction> old,
		 u32 size)
{
	if (size != SIGSET_BYTES)
		return -EINVAL;
	k_sigaction next, prev;
	// The action is read before sig is checked, so a bad pointer gives -EFAULT even with a bad
	// number.
	if (act.unsafe_address() && copy_from_user(&next, act, sizeof next))
		return -EFAULT;
	if (sig < 1 || sig > SIGNAL_MAX)
		return -EINVAL;
	if (old.unsafe_address()) {
		// Probe the old record with the value in force, so a bad pointer changes nothing.
		if (copy_to_user(old, &get_current()->sighand->action[sig - 1], sizeof prev))
			return -EFAULT;
	}
	const int err = sigaction_update(sig, act.unsafe_address() ? &next : nullptr,
					 old.unsafe_address() ? &prev : nullptr);
	if (err)
		return err;
	// The probe wrote the value in force at that time; this writes the one that the update
	// actually replaced.
	if (old.unsafe_address() && copy_to_user(old, &prev, sizeof prev))
		return -EFAULT;
	return 0;
}

long
sys_rt_sigprocmask(int how, user_ptr<const user_sigset> set, user_ptr<user_sigset> old, u32 size)
{
	if (size != SIGSET_BYTES)
		return -EINVAL;
	task_struct *cur = get_current();
	const sigset_t before = cur->blocked;
	sigset_t next;
	if (set.unsafe_address()) {
		user_sigset u;
		if (copy_from_user(&u, set, sizeof u))
			return -EFAULT;
		sigset_from_user(&next, u);
		drop_kernel_only(&next);
		// how matters only when a set is given, and it is checked before the old mask is written,
		// so a refused call leaves user memory untouched.
		if (how < SIG_BLOCK || how > SIG_SETMASK)
			return -EINVAL;
	}
	// The blocked set changes only here, so writing the old one first is exact.
	if (old.unsafe_address() && copy_to_user(old, &before, sizeof before))
		return -EFAULT;
	if (set.unsafe_address())
		return sigprocmask(how, &next, nullptr);
	return 0;
}

long
sys_rt_sigpending(user_ptr<user_sigset> set, u32 size)
{
	// Unlike the other calls, this one accepts a shorter size and then copies only that many
	// leading bytes of the set.
	if (size > SIGSET_BYTES)
		return -EINVAL;
	task_struct *cur = get_current();
	sigset_t pending;
	{
		irq_guard irqs;
		// Reported are signals pending for the thread or for its group that are also blocked; an
		// unblocked one is about to be delivered and is left out.
		for (unsigned i = 0; i < NSIG_WORDS; i++)
			pending.sig[i] = (cur->pending.signal.sig[i] |
					  cur->signal->shared_pending.signal.sig[i]) &
					 cur->blocked.sig[i];
	}
	return copy_to_user(set, &pending, size) ? -EFAULT : 0;
}

long
sys_rt_sigtimedwait(user_ptr<const user_sigset> uset, user_ptr<siginfo> uinfo,
		    user_ptr<const timespec> uts, u32 size)
{
	if (size != SIGSET_BYTES)
		return -EINVAL;
	user_sigset u;
	if (copy_from_user(&u, uset, sizeof u))
		return -EFAULT;
	timespec ts;
	if (uts.unsafe_address() && copy_from_user(&ts, uts, sizeof ts))
		return -EFAULT;
	sigset_t set;
	sigset_from_user(&set, u);
	siginfo info;
	const int ret = sigtimedwait_current(&set, &info, uts.unsafe_address() ? &ts : nullptr);
	// info holds a record only when a signal was taken, so nothing is copied after a timeout or an
	// error.
	if (ret > 0 && uinfo.unsafe_address() && siginfo_copy_to_user(uinfo, &info))
		return -EFAULT;
	return ret;
}

long
sys_rt_sigsuspend(user_ptr<const user_sigset> uset, u32 size)
{
	if (size != SIGSET_BYTES)
		return -EINVAL;
	user_sigset u;
	if (copy_from_user(&u, uset, sizeof u))
		return -EFAULT;
	sigset_t set;
	sigset_from_user(&set, u);
	return sigsuspend_current(&set);
}

long
sys_sigaltstack(user_ptr<const user_stack> new_stack, user_ptr<user_stack> old_stack)
{
	return altstack_update(new_stack, old_stack, current_user_sp());
}

long
sys_sigpending(user_ptr<u32> uset)
{
	task_struct *cur = get_current();
	u32 word;
	{
		irq_guard irqs;
		// This older form returns a single word, so it can report only signals 1 to 32.
		word = (cur->pending.signal.sig[0] | cur->signal->shared_pending.signal.sig[0]) &
		       cur->blocked.sig[0];
	}
	return put_user(word, uset);
}

long
sys_sigprocmask(int how, user_ptr<const u32> uset, user_ptr<u32> uold)
{
	task_struct *cur = get_current();
	const u32 old_word = cur->blocked.sig[0];
	// Starting from the full mask keeps signals 33 to 128 as they are, since the user passes only
	// the first word. Even SIG_SETMASK replaces no more than that.
	sigset_t next = cur->blocked;
	if (uset.unsafe_address()) {
		u32 word;
		if (get_user(word, uset))
			return -EFAULT;
		switch (how) {
		case SIG_BLOCK:
			next.sig[0] |= word;
			break;
		case SIG_UNBLOCK:
			next.sig[0] &= ~word;
			break;
		case SIG_SETMASK:
			next.sig[0] = word;
			break;
		default:
			return -EINVAL;
		}
	}
	if (uold.unsafe_address() && put_user(old_word, uold))
		return -EFAULT;
	// The user's word may contain SIGKILL or SIGSTOP, so the form that strips them is used.
	if (uset.unsafe_address())
		set_current_blocked_safe(&next);
	return 0;
}

long
sys_pause()
{
	task_struct *cur = get_current();
	irq_guard irqs;
	// The flag is tested again after each wake, so a wake without a signal only leads to another
	// sleep.
	while (!task_signal_pending_flag(cur)) {
		cur->run_state = TASK_INTERRUPTIBLE;
		local_irq_enable();
		schedule();
		// Interrupts must be masked again before the next test; otherwise a signal could arrive
		// between the test and the change of state, and the task would sleep through it.
		local_irq_disable();
	}
	cur->run_state = TASK_RUNNING;
	return -SIGNAL_RESTART_NOHAND;
}

} // namespace kernel
