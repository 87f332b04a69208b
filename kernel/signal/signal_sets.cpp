// The pending sets and blocked masks: set operations, flushing signals out of pending sets
// (by mask, all of them, timer entries), resetting actions, and changing a task's blocked
// set with the retargeting of shared signals that a newly blocked signal needs.
//
// Lock: interrupt masking, as in kernel/signal.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>

#include "signal_internal.h"

namespace kernel {

// ---- Sets ----

bool
sigset_is_empty(const sigset_t *set)
{
	return !(set->sig[0] | set->sig[1] | set->sig[2] | set->sig[3]);
}

// Only the bits go; the queue entries of a pending set stay linked, which is why sigclear_and_free
// empties the list as well.
void
sigset_clear(sigset_t *set)
{
	*set = {};
}

bool
sigset_has_unmasked(const sigset_t *set, const sigset_t *mask)
{
	// A signal counts when its bit is in set and not in mask. With set word 0x600 and mask word
	// 0x200, 0x400 is left and the answer is true.
	for (unsigned i = 0; i < NSIG_WORDS; i++)
		if (set->sig[i] & ~mask->sig[i])
			return true;
	return false;
}

bool
sig_in_class(int sig, u32 class_mask)
{
	// The range test comes first because the class mask is one 32-bit word: 0, negative numbers
	// and everything from 32 up are in no class, and the shift stays between 0 and 30. Signal 9
	// tests bit 8.
	return sig >= 1 && sig < 32 && (class_mask >> (sig - 1) & 1);
}

// ---- Pending-set maintenance ----

int
pending_flush_mask(const sigset_t *mask, sigpending *pending)
{
	bool any = false;
	for (unsigned i = 0; i < NSIG_WORDS; i++) {
		// The overlap must be read before the next line clears it. It decides both the result and
		// whether the list needs a walk.
		any |= pending->signal.sig[i] & mask->sig[i];
		pending->signal.sig[i] &= ~mask->sig[i];
	}
	if (!any)
		return 0;
	list_link *pos = pending->list.next;
	while (pos != &pending->list) {
		sigqueue *q = container_of(pos, sigqueue, link);
		// Step on before unlinking: list_del_init points q's link at itself and the entry may then
		// be freed, so the walk could not continue from it.
		pos = pos->next;
		if (sigset_has(mask, q->info.signo)) {
			list_del_init(&q->link);
			if (!(q->flags & SIGQUEUE_PREALLOC))
				sigqueue_free_entry(q);
		}
	}
	return 1;
}

void
pending_flush(sigpending *pending)
{
	sigclear_and_free(pending);
}

void
sigclear_and_free(sigpending *pending)
{
	sigset_clear(&pending->signal);
	// A list head that was never set up has a null next, which list_empty would not report as
	// empty.
	if (!pending->list.next)
		return;
	while (!list_empty(&pending->list)) {
		sigqueue *q = container_of(pending->list.next, sigqueue, link);
		list_del_init(&q->link);
		// Preallocated entries are unlinked but not freed, so they can outlive the set that held
		// them.
		if (!(q->flags & SIGQUEUE_PREALLOC))
			sigqueue_free_entry(q);
	}
}

void
flush_signals(task_struct *t)
{
	irq_guard irqs;
	task_ti(t)->flags &= ~thread_flag::sigpending;
	sigclear_and_free(&t->pending);
	// The shared set belongs to the whole group, so flushing one thread also discards what was
	// pending for its siblings.
	if (t->signal)
		sigclear_and_free(&t->signal->shared_pending);
}

void
task_ignore_all_signals(task_struct *t)
{
	{
		irq_guard irqs;
		for (k_sigaction &a : t->sighand->action)
			a.handler = SIG_IGN;
	}
	// The flush follows the change of handlers, so signals queued under the old actions go too.
	flush_signals(t);
}

namespace {

// Drops the timer entries of one set; a bit goes only when no entry of its signal remains.
void
drop_timer_entries(sigpending *pending)
{
	sigset_t dropped = {};
	list_link *pos = pending->list.next;
	while (pos != &pending->list) {
		sigqueue *q = container_of(pos, sigqueue, link);
		pos = pos->next;
		if (q->info.code != SIGINFO_TIMER_CODE)
			continue;
		sigset_add(&dropped, q->info.signo);
		list_del_init(&q->link);
		if (!(q->flags & SIGQUEUE_PREALLOC))
			sigqueue_free_entry(q);
	}
	// The second pass saves signals that still have another entry. If signal 14 had a timer entry
	// and a queued one, the first pass puts 14 in dropped, this loop takes it out again, and its
	// pending bit survives.
	for (list_link *p = pending->list.next; p != &pending->list; p = p->next)
		sigset_del(&dropped, container_of(p, sigqueue, link)->info.signo);
	for (unsigned i = 0; i < NSIG_WORDS; i++)
		pending->signal.sig[i] &= ~dropped.sig[i];
}

} // namespace

void
drop_timer_signals()
{
	task_struct *t = get_current();
	irq_guard irqs;
	drop_timer_entries(&t->pending);
	drop_timer_entries(&t->signal->shared_pending);
}

void
reset_signal_actions(task_struct *t, bool force)
{
	irq_guard irqs;
	// Exec walks all 128 slots: four a round.
#pragma GCC unroll 4
	for (k_sigaction &a : t->sighand->action) {
		// Without force an ignored signal stays ignored, while handlers go back to the default.
		// Flags and mask are cleared in either case.
		if (force || a.handler != SIG_IGN)
			a.handler = SIG_DFL;
		a.flags = 0;
		a.mask = {};	// in line: exec walks every slot
	}
}

void
kernel_sigaction(int sig, u32 handler)
{
	task_struct *t = get_current();
	irq_guard irqs;
	// The index is not checked here: sig must be from 1 to 128.
	t->sighand->action[sig - 1].handler = handler;
	if (handler == SIG_IGN) {
		sigset_t mask = {};
		sigset_add(&mask, sig);
		pending_flush_mask(&mask, &t->signal->shared_pending);
		pending_flush_mask(&mask, &t->pending);
		// Clearing the flag through current_thread_info is right because t is the running task.
		if (!recalc_sigpending_task(t))
			current_thread_info()->flags &= ~thread_flag::sigpending;
	}
}

void
retarget_shared_signals(task_struct *tsk, const sigset_t *which)
{
	sigset_t retarget;
	for (unsigned i = 0; i < NSIG_WORDS; i++)
		retarget.sig[i] = tsk->signal->shared_pending.signal.sig[i] & which->sig[i];
	if (sigset_is_empty(&retarget))
		return;
	for_each_thread(tsk, [&](task_struct *t) {
		if (t == tsk || sigset_is_empty(&retarget) || (t->task_flags & TF_EXITING))
			return;
		bool takes = false;
		for (unsigned i = 0; i < NSIG_WORDS; i++) {
			// Each thread takes what it does not block and the rest passes on. With 0x600 to place
			// and a thread blocking 0x200, it takes 0x400 and 0x200 is left for the next thread.
			const u32 taken = retarget.sig[i] & ~t->blocked.sig[i];
			takes |= taken != 0;
			retarget.sig[i] &= ~taken;
		}
		// A thread whose flag is already set needs no second wake, but its share still counts as
		// placed.
		if (takes && !task_signal_pending_flag(t))
			task_signal_wake(t, 0);
	});
}

void
task_set_blocked(task_struct *t, const sigset_t *set)
{
	// This must run before t->blocked is overwritten, since the newly blocked signals are found by
	// comparison with the old mask. A thread alone in its group has nobody to hand them to.
	if (task_signal_pending_flag(t) && group_thread_count(t) > 1) {
		sigset_t newly;
		for (unsigned i = 0; i < NSIG_WORDS; i++)
			newly.sig[i] = set->sig[i] & ~t->blocked.sig[i];
		retarget_shared_signals(t, &newly);
	}
	t->blocked = *set;
	// Only the running thread's flag can be cleared this way; for another task the flag is left
	// alone.
	if (!recalc_sigpending_task(t) && t == get_current())
		current_thread_info()->flags &= ~thread_flag::sigpending;
}

void
set_current_blocked_raw(const sigset_t *set)
{
	irq_guard irqs;
	task_set_blocked(get_current(), set);
}

// The caller's set is edited in place, so it comes back without the two signals.
void
set_current_blocked_safe(sigset_t *set)
{
	sigset_del(set, SIGKILL);
	sigset_del(set, SIGSTOP);
	set_current_blocked_raw(set);
}

void
block_all_signals(int (*notifier)(void *data), void *data, sigset_t *mask)
{
	task_struct *t = get_current();
	irq_guard irqs;
	// The pointer is stored, not a copy, so the mask must stay valid for as long as the notifier
	// may use it. Masked interrupts keep an interrupt from seeing the three fields half written.
	t->sig_notifier_mask = mask;
	t->sig_notifier_data = data;
	t->sig_notifier = notifier;
}

void
unblock_all_signals()
{
	task_struct *t = get_current();
	irq_guard irqs;
	t->sig_notifier = nullptr;
	t->sig_notifier_data = nullptr;
	if (!recalc_sigpending_task(t))
		current_thread_info()->flags &= ~thread_flag::sigpending;
}

} // namespace kernel
