// Signal generation and queueing: making a signal pending on a task or its thread group, the
// queue of information records with its per-user limit, the permission rule for one process
// signalling another, the choice of the thread that takes a group-wide signal, the start of
// a group kill, and the send operations built on them.
//
// Lock: the signal lock of every task is interrupt masking (one processor); everything that
// reads or changes pending sets, blocked sets, actions or job-control state runs inside an
// irq_guard. Lookups of tasks by number happen inside the same section as the send, so a
// number cannot be reused between the lookup and the send.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <lib/atomic.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/ratelimit.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait_bit.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>
#include <uapi/capability.h>

#include "signal_internal.h"

namespace kernel {

sighand_table init_sighand = {.ref_count = 1, .action = {}, .lock = 0, .signalfd_wait = {}};
signal_state init_signals = {.ref_count = 1,
			     .live = 1,
			     .nr_threads = 1,
			     .cred_guard_mutex = MUTEX_INITIALIZER(init_signals.cred_guard_mutex)};

namespace {

kmem_cache *sigqueue_cache;

rate_limit_state sigpending_limit_rs = {DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST, 0, 0,
					0};

bool
info_is_special(const siginfo *info)
{
	return uintptr_t(info) <= 2;
}

// Sent by a user process: no information, or a real record with a user code.
bool
info_from_user(const siginfo *info)
{
	return info == SEND_SIG_NOINFO || (!info_is_special(info) && info->code <= 0);
}

u32
task_uid(task_struct *task)
{
	return task_real_cred(task)->uid;
}

// The sender's effective or real uid against the target's saved or real uid.
bool
uid_may_signal(const cred *sender, const cred *target)
{
	const u32 saved = cred_saved_uid(target);
	return sender->euid == saved || sender->euid == target->uid || sender->uid == saved ||
	       sender->uid == target->uid;
}

u32
pending_limit(task_struct *task)
{
	return task->rlim[RLIMIT_SIGPENDING].cur;
}

// The account charged for entries queued to task: its real user's.
uid_account *
task_account(task_struct *task)
{
	uid_account *account = task_real_cred(task)->account;
	return account ? account : &root_account;
}

// An entry for task's user, or null when the limit refuses it or memory is short.
sigqueue *
sigqueue_alloc_entry(int sig, task_struct *task, gfp_t gfp, bool override_limit)
{
	uid_account *user = get_uid_account(task_account(task));
	const u32 count = u32(atomic_add_return(1, &user->sigpending));
	sigqueue *q = nullptr;
	if (override_limit || count <= pending_limit(task)) {
		q = static_cast<sigqueue *>(kmem_cache_alloc(sigqueue_cache, gfp));
	} else if (print_fatal_signals && ___ratelimit(&sigpending_limit_rs, "sigqueue_alloc")) {
		task_struct *cur = get_current();
		printk(KERN_INFO "%s/%d: reached RLIMIT_SIGPENDING, dropped signal %d\n", cur->comm,
		       int(cur->pid_nr), sig);
	}
	if (!q) {
		(void)atomic_sub_return(1, &user->sigpending);
		put_uid_account(user);
		return nullptr;
	}
	list_init(&q->link);
	q->flags = 0;
	q->user = user;
	return q;
}

void
siginfo_fill_user(siginfo *out, int sig, task_struct *sender)
{
	siginfo_clear_header(out);
	out->signo = sig;
	out->code = SI_USER;
	out->kill.pid = sender ? s32(sender->tgid_nr) : 0;
	out->kill.uid = sender ? task_uid(sender) : 0;
}

// Copies a record: all of it for user codes, else the header and the largest kernel member.
void
siginfo_copy(siginfo *to, const siginfo *from)
{
	if (from->code < 0)
		__builtin_memcpy(to, from, sizeof *to);
	else
		__builtin_memcpy(to, from, SIGINFO_KERNEL_BYTES);
}

bool
sig_ignored_by_handler(task_struct *t, int sig, bool force)
{
	const u32 handler = t->sighand->action[sig - 1].handler;
	if (handler == SIG_IGN)
		return true;
	if (handler != SIG_DFL)
		return false;
	if (sig_in_class(sig, SIG_IGNORE_MASK))
		return true;
	return (t->signal->flags & SIGNAL_UNKILLABLE) && !force;
}

bool
sig_ignored(task_struct *t, int sig, bool force)
{
	// A blocked signal stays pending: the handler may change before it is unblocked.
	if (sigset_has(&t->blocked, sig) || sigset_has(&t->real_blocked, sig))
		return false;
	if (!sig_ignored_by_handler(t, sig, force))
		return false;
	return !(t->trace_flags & PT_PTRACED);
}

bool
sig_fatal_default(task_struct *t, int sig)
{
	return !sig_in_class(sig, SIG_IGNORE_MASK) && !sig_in_class(sig, SIG_STOP_MASK) &&
	       t->sighand->action[sig - 1].handler == SIG_DFL;
}

// Removes sig from the shared set and from every thread's private set.
void
flush_everywhere(task_struct *task, const sigset_t *mask)
{
	pending_flush_mask(mask, &task->signal->shared_pending);
	for_each_thread(task, [&](task_struct *t) { pending_flush_mask(mask, &t->pending); });
}

void
wake_stopped_for_continue(task_struct *t)
{
	task_clear_job_control(t, JOBCTL_STOP_PENDING);
	if (t->trace_flags & PT_SEIZED) {
		if (task_set_job_control(t, JOBCTL_TRAP_NOTIFY))
			task_signal_wake(t, (t->job_control & JOBCTL_LISTENING) ? TASK_TRACED : 0);
	} else {
		wake_up_state(t, TASK_STOPPED);
	}
}

// Whether the signal is to be made pending; also the side effects of stop and continue
// signals at generation.
bool
signal_prepare(int sig, task_struct *p, bool force)
{
	signal_state *sig_state = p->signal;
	if (sig_state->flags & (SIGNAL_GROUP_EXIT | SIGNAL_GROUP_COREDUMP)) {
		if (sig_state->flags & SIGNAL_GROUP_COREDUMP)
			return sig == SIGKILL;
	} else if (sig_in_class(sig, SIG_STOP_MASK)) {
		sigset_t cont = {};
		sigset_add(&cont, SIGCONT);
		flush_everywhere(p, &cont);
	} else if (sig == SIGCONT) {
		sigset_t stops = {{SIG_STOP_MASK, 0, 0, 0}};
		flush_everywhere(p, &stops);
		for_each_thread(p, [](task_struct *t) { wake_stopped_for_continue(t); });
		u32 why = 0;
		if (sig_state->flags & SIGNAL_STOP_STOPPED)
			why = SIGNAL_CLD_CONTINUED;
		else if (sig_state->group_stop_count)
			why = SIGNAL_CLD_STOPPED;
		if (why) {
			sig_state->flags = why | SIGNAL_STOP_CONTINUED;
			sig_state->group_stop_count = 0;
			sig_state->group_exit_code = 0;
		}
	}
	return !sig_ignored(p, sig, force);
}

// Whether thread p wants sig now.
bool
wants_signal(int sig, task_struct *p)
{
	if (sigset_has(&p->blocked, sig) || (p->task_flags & TF_EXITING))
		return false;
	if (sig == SIGKILL)
		return true;
	if (p->run_state & (TASK_STOPPED | TASK_TRACED))
		return false;
	return p == get_current() || !task_signal_pending_flag(p);
}

void
start_group_kill(task_struct *p, int sig)
{
	signal_state *s = p->signal;
	s->flags = SIGNAL_GROUP_EXIT;
	s->group_exit_code = sig;
	s->group_stop_count = 0;
	for_each_thread_from(p, [](task_struct *t) {
		task_clear_job_control(t, JOBCTL_PENDING_MASK);
		sigset_add(&t->pending.signal, SIGKILL);
		task_signal_wake(t, TASK_WAKEKILL);
	});
}

void
signal_complete(int sig, task_struct *p, bool group)
{
	signal_state *s = p->signal;
	task_struct *t = nullptr;
	if (wants_signal(sig, p)) {
		t = p;
	} else if (!group || group_thread_count(p) == 1) {
		return;
	} else {
		task_struct *start = s->curr_target ? s->curr_target : p;
		task_struct *cur = start;
		do {
			if (wants_signal(sig, cur)) {
				t = cur;
				break;
			}
			cur = next_thread(cur);
		} while (cur != start);
		if (!t)
			return;
		s->curr_target = t;
	}
	if (sig_fatal_default(p, sig) && !(s->flags & (SIGNAL_UNKILLABLE | SIGNAL_GROUP_EXIT)) &&
	    !s->group_exit_task && !sigset_has(&t->real_blocked, sig) &&
	    (sig == SIGKILL || !(t->trace_flags & PT_PTRACED))) {
		if (!sig_in_class(sig, SIG_COREDUMP_MASK)) {
			start_group_kill(p, sig);
			return;
		}
	}
	task_signal_wake(t, sig == SIGKILL ? TASK_WAKEKILL : 0);
}

void
wake_signalfd_waiters(task_struct *t)
{
	if (waitqueue_active_safe(&t->sighand->signalfd_wait))
		__wake_up(&t->sighand->signalfd_wait, TASK_NORMAL, 1, nullptr);
}

// The task the number names in the caller's namespace, or null.
task_struct *
task_by_number(int nr)
{
	if (nr <= 0)
		return nullptr;
	pid *p = find_vpid(nr);
	return p ? pid_task(p, PIDTYPE_PID) : nullptr;
}

// The pid of the task's group of that kind (the leader keeps the group links).
pid *
task_group_pid(task_struct *t, pid_kind kind)
{
	task_struct *leader = t->leader ? t->leader : t;
	return leader->pid_links[kind].id;
}

// Every process whose group of that kind is p.
template <typename F>
void
for_each_pgrp_member(pid *p, F fn)
{
	if (!p)
		return;
	for (hlist_node *n = p->tasks[PIDTYPE_PGID].first; n;) {
		hlist_node *next = n->next;
		fn(container_of(n, task_struct, pid_links[PIDTYPE_PGID].node));
		n = next;
	}
}

} // namespace

void
sigqueue_free_entry(sigqueue *q)
{
	(void)atomic_sub_return(1, &q->user->sigpending);
	put_uid_account(q->user);
	kmem_cache_free(sigqueue_cache, q);
}

// ---- Records ----

void
sighand_table_init_copy(sighand_table *table, const sighand_table *src)
{
	table->ref_count = 1;
	memcpy(table->action, src->action, sizeof table->action);
	table->lock = 0;
	init_waitqueue_head(&table->signalfd_wait);
}

void
signal_state_init(signal_state *sig, task_struct *leader)
{
	sig->ref_count = 1;
	sig->live = 1;
	sig->nr_threads = 1;
	list_init(&sig->thread_head);
	list_add_tail(&leader->group_thread_link, &sig->thread_head);
	init_waitqueue_head(&sig->child_exit_wait);
	sig->curr_target = leader;
	list_init(&sig->shared_pending.list);
	sigset_clear(&sig->shared_pending.signal);
	mutex_init(&sig->cred_guard_mutex);
}

void
task_signals_init(task_struct *task)
{
	list_init(&task->pending.list);
	sigset_clear(&task->pending.signal);
	sigset_clear(&task->real_blocked);
	sigset_clear(&task->saved_sigmask);
	task->job_control = 0;
	task->last_siginfo = nullptr;
	task->sig_notifier = nullptr;
	task->sig_notifier_data = nullptr;
	task->sig_notifier_mask = nullptr;
}

__init void
sigqueue_cache_init()
{
	sigqueue_cache = kmem_cache_create("sigqueue", sizeof(sigqueue), 4, CACHE_FLAG_PANIC, nullptr);
	if (!sigqueue_cache)
		panic("sigqueue cache cannot be created");
	signals_boot_task_attach();
}

__init void
signals_boot_task_attach()
{
	task_struct *boot = &init_task;
	if (!boot->sighand)
		boot->sighand = &init_sighand;
	if (!init_signals.thread_head.next) {
		list_init(&init_signals.thread_head);
		list_init(&init_signals.shared_pending.list);
		init_waitqueue_head(&init_signals.child_exit_wait);
		init_waitqueue_head(&init_sighand.signalfd_wait);
		list_add_tail(&boot->group_thread_link, &init_signals.thread_head);
		init_signals.curr_target = boot;
	}
	if (!boot->signal)
		boot->signal = &init_signals;
	if (!boot->pending.list.next)
		list_init(&boot->pending.list);
}

// ---- Lookup and state ----

sighand_table *
task_sighand_lock(task_struct *task, unsigned long *flags)
{
	*flags = local_irq_save();
	if (!task->sighand || !task->signal) {
		local_irq_restore(u32(*flags));
		return nullptr;
	}
	return task->sighand;
}

void
task_sighand_unlock(task_struct *, unsigned long *flags)
{
	local_irq_restore(u32(*flags));
}

int
recalc_sigpending_task(task_struct *t)
{
	if ((t->job_control & JOBCTL_PENDING_MASK) ||
	    sigset_has_unmasked(&t->pending.signal, &t->blocked) ||
	    (t->signal && sigset_has_unmasked(&t->signal->shared_pending.signal, &t->blocked))) {
		task_ti(t)->flags |= thread_flag::sigpending;
		return 1;
	}
	return 0;
}

void
recalc_sigpending()
{
	task_struct *t = get_current();
	irq_guard irqs;
	if (!recalc_sigpending_task(t))
		current_thread_info()->flags &= ~thread_flag::sigpending;
}

void
recalc_sigpending_wake(task_struct *t)
{
	if (recalc_sigpending_task(t))
		task_signal_wake(t, 0);
}

int
task_signal_wake(task_struct *t, long extra_states)
{
	task_ti(t)->flags |= thread_flag::sigpending;
	// The flag is set first: a task not asleep in one of these states tests it before it
	// sleeps, so only a sleeper needs the wake-up.
	const long states = TASK_INTERRUPTIBLE | extra_states;
	if (!(t->run_state & states))
		return 0;
	return wake_up_state(t, unsigned(states));
}

bool
task_set_job_control(task_struct *t, u32 bits)
{
	if ((sigset_has(&t->pending.signal, SIGKILL) && task_signal_pending_flag(t)) ||
	    (t->task_flags & TF_EXITING))
		return false;
	if (bits & JOBCTL_STOP_SIGMASK)
		t->job_control &= ~JOBCTL_STOP_SIGMASK;
	t->job_control |= bits;
	return true;
}

void
task_clear_job_control(task_struct *t, u32 bits)
{
	if (bits & JOBCTL_STOP_PENDING)
		bits |= JOBCTL_STOP_CONSUME | JOBCTL_STOP_DEQUEUED;
	t->job_control &= ~bits;
	if (!(t->job_control & JOBCTL_PENDING_MASK) && (t->job_control & JOBCTL_TRAPPING)) {
		// A tracer waits on this bit for the task to finish trapping.
		t->job_control &= ~JOBCTL_TRAPPING;
		wake_up_bit(&t->job_control, JOBCTL_TRAPPING_SHIFT);
	}
}

bool
signal_pending(task_struct *task)
{
	return task_ti(task)->flags & thread_flag::sigpending;
}

bool
fatal_signal_pending(task_struct *task)
{
	return signal_pending(task) && sigset_has(&task->pending.signal, SIGKILL);
}

// ---- Sending ----

int
send_signal_locked(int sig, siginfo *info, task_struct *t, bool group)
{
	assert_irqs_disabled();
	if (!signal_prepare(sig, t, info == SEND_SIG_FORCED))
		return 0;
	sigpending *pending = group ? &t->signal->shared_pending : &t->pending;
	if (sig < SIGRTMIN && sigset_has(&pending->signal, sig))
		return 0;	// a classic signal is pending once
	if (info != SEND_SIG_FORCED) {
		const bool override = sig < SIGRTMIN && (info_is_special(info) || info->code >= 0);
		sigqueue *q = sigqueue_alloc_entry(sig, t, GFP_ATOMIC, override);
		if (q) {
			list_add_tail(&q->link, &pending->list);
			if (info == SEND_SIG_NOINFO) {
				siginfo_fill_user(&q->info, sig, get_current());
			} else if (info == SEND_SIG_PRIV) {
				siginfo_clear_header(&q->info);
				q->info.signo = sig;
				q->info.code = SI_KERNEL;
			} else {
				siginfo_copy(&q->info, info);
			}
		} else if (sig >= SIGRTMIN && !info_is_special(info) && info->code != SI_USER) {
			return -EAGAIN;
		}
	}
	wake_signalfd_waiters(t);
	sigset_add(&pending->signal, sig);
	signal_complete(sig, t, group);
	return 0;
}

int
group_send_signal_locked(int sig, siginfo *info, task_struct *t)
{
	return send_signal_locked(sig, info, t, true);
}

int
task_send_signal(int sig, siginfo *info, task_struct *t, bool group)
{
	unsigned long flags;
	if (!task_sighand_lock(t, &flags))
		return -ESRCH;
	const int ret = send_signal_locked(sig, info, t, group);
	task_sighand_unlock(t, &flags);
	return ret;
}

int
send_sig_info(int sig, siginfo *info, task_struct *t)
{
	if (sig < 1 || sig > SIGNAL_MAX)
		return -EINVAL;
	return task_send_signal(sig, info, t, false);
}

int
send_sig(int sig, task_struct *t, int priv)
{
	return send_sig_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, t);
}

int
force_sig_with_info(int sig, siginfo *info, task_struct *t)
{
	unsigned long flags;
	if (!task_sighand_lock(t, &flags))
		return -ESRCH;
	k_sigaction *action = &t->sighand->action[sig - 1];
	const bool blocked = sigset_has(&t->blocked, sig);
	if (blocked || action->handler == SIG_IGN) {
		action->handler = SIG_DFL;
		if (blocked) {
			sigset_del(&t->blocked, sig);
			recalc_sigpending_wake(t);
		}
	}
	if (action->handler == SIG_DFL)
		t->signal->flags &= ~SIGNAL_UNKILLABLE;
	const int ret = send_signal_locked(sig, info, t, false);
	task_sighand_unlock(t, &flags);
	return ret;
}

void
force_sig(int sig, task_struct *t)
{
	(void)force_sig_with_info(sig, SEND_SIG_PRIV, t);
}

int
force_sigsegv_default(int sig, task_struct *t)
{
	if (sig == SIGSEGV) {
		irq_guard irqs;
		if (t->sighand)
			t->sighand->action[SIGSEGV - 1].handler = SIG_DFL;
	}
	force_sig(SIGSEGV, t);
	return 0;
}

int
signal_send_permitted(int sig, siginfo *info, task_struct *t)
{
	if (sig < 0 || sig > SIGNAL_MAX)
		return -EINVAL;
	if (!info_from_user(info))
		return 0;
	task_struct *cur = get_current();
	if (cur->signal == t->signal)
		return 0;
	if (uid_may_signal(current_cred(), task_real_cred(t)))
		return 0;
	user_namespace *ns = task_real_cred(t)->user_namespace;
	if (ns ? ns_capable(ns, CAP_KILL) : capable(CAP_KILL))
		return 0;
	if (sig == SIGCONT) {
		const pid *theirs = task_group_pid(t, PIDTYPE_SID);
		if (!theirs || theirs == task_group_pid(cur, PIDTYPE_SID))
			return 0;
	}
	return -EPERM;
}

int
group_send_sig_checked(int sig, siginfo *info, task_struct *t)
{
	const int ret = signal_send_permitted(sig, info, t);
	if (ret || !sig)
		return ret;
	return task_send_signal(sig, info, t, true);
}

int
kill_pid_with_info(int sig, siginfo *info, pid *p)
{
	// Lookup and send in one interrupts-off section: the pid cannot change hands between.
	irq_guard irqs;
	for (;;) {
		task_struct *t = pid_task(p, PIDTYPE_PID);
		if (!t)
			return -ESRCH;
		const int ret = group_send_sig_checked(sig, info, t);
		// -ESRCH: the task was being released or an exec changed the leader; look again.
		if (ret != -ESRCH || pid_task(p, PIDTYPE_PID) == t)
			return ret;
	}
}

int
kill_pid(pid *p, int sig, int priv)
{
	return kill_pid_with_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, p);
}

int
kill_pgrp_info(int sig, siginfo *info, pid *pgrp)
{
	irq_guard irqs;
	bool success = false;
	int ret = -ESRCH;
	for_each_pgrp_member(pgrp, [&](task_struct *p) {
		const int err = group_send_sig_checked(sig, info, p);
		success |= !err;
		ret = err;
	});
	return success ? 0 : ret;
}

int
kill_pgrp(pid *pgrp, int sig, int priv)
{
	return kill_pgrp_info(sig, priv ? SEND_SIG_PRIV : SEND_SIG_NOINFO, pgrp);
}

int
kill_pid_info_as_cred(int sig, siginfo *info, pid *p, const cred *c)
{
	if (sig < 0 || sig > SIGNAL_MAX)
		return -EINVAL;
	irq_guard irqs;
	task_struct *t = p ? pid_task(p, PIDTYPE_PID) : nullptr;
	if (!t)
		return -ESRCH;
	if (info_from_user(info) && !uid_may_signal(c, task_real_cred(t)))
		return -EPERM;
	if (!sig)
		return 0;
	if (!t->sighand)
		return -ESRCH;
	return send_signal_locked(sig, info, t, true);
}

int
send_to_thread(int tgid, int nr, int sig, siginfo *info)
{
	irq_guard irqs;
	task_struct *t = task_by_number(nr);
	if (!t || (tgid > 0 && t->tgid_nr != u32(tgid)))
		return -ESRCH;
	int ret = signal_send_permitted(sig, info, t);
	if (ret || !sig)
		return ret;
	ret = task_send_signal(sig, info, t, false);
	return ret == -ESRCH ? 0 : ret;	// dying: as good as delivered
}

int
send_tkill(int tgid, int nr, int sig)
{
	siginfo info = {};
	info.signo = sig;
	info.code = SI_TKILL;
	info.kill.pid = s32(get_current()->tgid_nr);
	info.kill.uid = current_cred()->uid;
	return send_to_thread(tgid, nr, sig, &info);
}

int
kill_process_nr(int sig, siginfo *info, int nr)
{
	pid *p = nr > 0 ? find_vpid(nr) : nullptr;
	return p ? kill_pid_with_info(sig, info, p) : -ESRCH;
}

int
kill_something(int nr, int sig, siginfo *info)
{
	irq_guard irqs;
	task_struct *cur = get_current();
	if (nr > 0)
		return kill_process_nr(sig, info, nr);
	if (nr == 0)
		return kill_pgrp_info(sig, info, task_group_pid(cur, PIDTYPE_PGID));
	if (nr != -1)
		return kill_pgrp_info(sig, info, find_vpid(-nr));
	int count = 0, ret = 0;
	for_each_process([&](task_struct *p) {
		if (p->pid_nr <= 1 || p->signal == cur->signal)
			return;
		const int err = group_send_sig_checked(sig, info, p);
		count++;
		if (err != -EPERM)
			ret = err;
	});
	return count ? ret : -ESRCH;
}

int
kill_other_threads(task_struct *p)
{
	int count = 0;
	p->signal->group_stop_count = 0;
	for_each_thread(p, [&](task_struct *t) {
		if (t == p)
			return;
		task_clear_job_control(t, JOBCTL_PENDING_MASK);
		count++;
		if (t->exit_state)
			return;
		sigset_add(&t->pending.signal, SIGKILL);
		task_signal_wake(t, TASK_WAKEKILL);
	});
	return count;
}

namespace {

bool
group_torn_down(const signal_state *s)
{
	return (s->flags & SIGNAL_GROUP_EXIT) || s->group_exit_task;
}

// Posts SIGKILL to every thread of p's group that still has an address space (not skip),
// as an exit of the group would; the count of them.
int
zap_group_for_dump(task_struct *p, task_struct *skip, int signr)
{
	int count = 0;
	p->signal->group_stop_count = 0;
	for_each_thread(p, [&](task_struct *t) {
		if (t == skip)
			return;
		t->signal->group_exit_code = signr;
		task_clear_job_control(t, JOBCTL_PENDING_MASK);
		if (!t->mm)
			return;
		sigset_add(&t->pending.signal, SIGKILL);
		task_signal_wake(t, TASK_WAKEKILL);
		count++;
	});
	return count;
}

} // namespace

int
zap_threads_for_dump(task_struct *dumper, int signr)
{
	mm_struct *mm = dumper->mm;
	signal_state *s = dumper->signal;
	irq_guard irqs;
	if (group_torn_down(s))
		return -EAGAIN;
	s->group_exit_task = dumper;
	s->flags = SIGNAL_GROUP_COREDUMP;
	s->group_exit_code = signr;
	int count = zap_group_for_dump(dumper, dumper, signr);
	task_ti(dumper)->flags &= ~thread_flag::sigpending;
	dumper->task_flags |= TF_DUMPCORE;
	// Processes sharing the space without sharing the group (CLONE_VM alone) die too.
	if (atomic_read(&mm->mm_users) <= count + 1)
		return count;
	for_each_process([&](task_struct *p) {
		if (p->signal == s || (p->task_flags & TF_KTHREAD))
			return;
		bool shares = false;
		for_each_thread(p, [&](task_struct *t) { shares = shares || t->mm == mm; });
		if (!shares || group_torn_down(p->signal))
			return;
		p->signal->flags = SIGNAL_GROUP_EXIT;
		int found = 0;
		for_each_thread(p, [&](task_struct *t) {
			if (t->mm != mm)
				return;
			found++;
		});
		(void)zap_group_for_dump(p, nullptr, signr);
		count += found;
	});
	return count;
}

// ---- Preallocated entries ----

sigqueue *
sigqueue_alloc_prealloc()
{
	sigqueue *q = sigqueue_alloc_entry(-1, get_current(), GFP_KERNEL, false);
	if (q)
		q->flags |= SIGQUEUE_PREALLOC;
	return q;
}

void
sigqueue_release_prealloc(sigqueue *q)
{
	irq_guard irqs;
	q->flags &= ~SIGQUEUE_PREALLOC;
	if (list_empty(&q->link))
		sigqueue_free_entry(q);
}

int
sigqueue_send_prealloc(sigqueue *q, task_struct *t, bool group)
{
	const int sig = q->info.signo;
	unsigned long flags;
	if (!task_sighand_lock(t, &flags))
		return -1;
	int ret = 1;
	if (!sig_ignored(t, sig, false)) {
		ret = 0;
		if (!list_empty(&q->link)) {
			q->info.timer.overrun++;	// still queued: count the miss
		} else {
			q->info.timer.overrun = 0;
			wake_signalfd_waiters(t);
			sigpending *pending = group ? &t->signal->shared_pending : &t->pending;
			list_add_tail(&q->link, &pending->list);
			sigset_add(&pending->signal, sig);
			signal_complete(sig, t, group);
		}
	}
	task_sighand_unlock(t, &flags);
	return ret;
}

} // namespace kernel
