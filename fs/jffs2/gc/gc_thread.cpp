// The collector thread "jffs2_gcd_mtd%d" of a read-write mount: it sleeps until the
// trigger's SIGHUP says there is work, then runs passes at nice 10. It handles its own
// signals: SIGSTOP stops it until SIGCONT, SIGKILL ends it, SIGHUP only wakes it, and
// SIGHUP stays blocked during a pass so that the trigger cannot interrupt one.
//
// gc_thread_start is completed for good once the thread runs and is reset by the stop that
// waited for it, so a stop knows whether there is a thread to wait for; gc_thread_exit is
// completed for good as the thread exits, its last touch of the mount state.
#include <kernel/irq/irqflags.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>

#include "../jffs2_internal.h"
#include "../super.h"

namespace kernel {

namespace {

// A handler that is neither default nor ignore: the signal is queued and waits for the
// thread to take it, never acted on by the signal code.
constexpr u32 SIG_KTHREAD_HANDLED = 2;
constexpr long GC_THREAD_NICE = 10;
constexpr unsigned GC_THREAD_PAUSE_MS = 50;

void
sighup_mask(int how)
{
	sigset_t set = {};
	sigset_add(&set, SIGHUP);
	(void)sigprocmask(how, &set, nullptr);
}

void
signals_allow()
{
	const int allowed[] = {SIGKILL, SIGSTOP, SIGCONT, SIGHUP};
	sigset_t set = {};
	for (int sig : allowed) {
		kernel_sigaction(sig, SIG_KTHREAD_HANDLED);
		sigset_add(&set, sig);
	}
	(void)sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Drops a SIGHUP that the trigger sent while a pass kept it blocked. It says only that
// there is work, which sleep_until_work asks the mount itself; left pending it would cut
// the pause after the pass short, and the thread would run pass after pass (an erase and
// its cleanmarker each) without ever leaving the flash to the tasks woken for it, such as
// a restart waiting for the chip.
void
sighup_discard()
{
	sigset_t others;
	for (u32 &word : others.sig)
		word = ~0u;
	sigset_del(&others, SIGHUP);
	task_struct *self = get_current();
	siginfo info = {};
	irq_guard irqs;
	(void)dequeue_signal(self, &others, &info);
}

// Sleeps until the trigger's SIGHUP unless there is work already.
void
sleep_until_work(jffs2_mount_state *c)
{
	spin_lock(&c->erase_completion_lock);
	bool work = jffs2_gc_thread_should_wake(c);
	set_current_state(TASK_INTERRUPTIBLE);
	spin_unlock(&c->erase_completion_lock);
	if (!work && !signal_pending(get_current()))
		schedule();
	__set_current_state(TASK_RUNNING);
}

int
signal_next()
{
	task_struct *self = get_current();
	siginfo info = {};
	irq_guard irqs;
	return dequeue_signal(self, &self->blocked, &info);
}

// Whether a signal that ends a stop came already: SIGCONT wakes only a thread that is
// stopped when it is sent.
bool
stop_ended()
{
	task_struct *self = get_current();
	const int ends[] = {SIGCONT, SIGKILL};
	irq_guard irqs;
	for (int sig : ends)
		if (sigset_has(&self->pending.signal, sig) ||
		    sigset_has(&self->signal->shared_pending.signal, sig))
			return true;
	return false;
}

// Takes the pending signals: false when SIGKILL asks the thread to end.
bool
signals_take()
{
	while (signal_pending(get_current())) {
		switch (signal_next()) {
		case SIGKILL:
			return false;
		case SIGSTOP:
			// Stopped until SIGCONT (or SIGKILL, which must still end it).
			set_current_state(TASK_STOPPED | TASK_WAKEKILL);
			if (!stop_ended())
				schedule();
			__set_current_state(TASK_RUNNING);
			break;
		case 0:
			return true;
		default:
			break;
		}
	}
	return true;
}

int
jffs2_gc_thread(void *data)
{
	auto *c = static_cast<jffs2_mount_state *>(data);
	signals_allow();
	spin_lock(&c->erase_completion_lock);
	c->gc_task = get_current();
	spin_unlock(&c->erase_completion_lock);
	complete_all(&c->gc_thread_start);
	set_user_nice(get_current(), GC_THREAD_NICE);
	for (;;) {
		sighup_discard();
		sighup_mask(SIG_UNBLOCK);
		sleep_until_work(c);
		(void)schedule_timeout_interruptible(long(msecs_to_jiffies(GC_THREAD_PAUSE_MS)));
		if (kthread_should_stop() || !signals_take())
			break;
		sighup_mask(SIG_BLOCK);
		if (jffs2_garbage_collect_pass(c) == -ENOSPC) {
			printk(KERN_NOTICE "jffs2: No space for garbage collection. Aborting GC "
					   "thread\n");
			break;
		}
	}
	spin_lock(&c->erase_completion_lock);
	c->gc_task = nullptr;
	spin_unlock(&c->erase_completion_lock);
	complete_all(&c->gc_thread_exit);
	return 0;
}

} // namespace

int
jffs2_gc_thread_start(jffs2_mount_state *c)
{
	if (c->gc_task)
		jffs2_bug();
	init_completion(&c->gc_thread_start);
	init_completion(&c->gc_thread_exit);
	char name[16];
	snprintf(name, sizeof name, "jffs2_gcd_mtd%d", c->mtd->index);
	task_struct *task = kthread_run(jffs2_gc_thread, c, name);
	if (IS_ERR(task)) {
		printk(KERN_WARNING "jffs2: fork failed for JFFS2 garbage collect thread: %ld\n",
		       -PTR_ERR(task));
		complete_all(&c->gc_thread_exit);
		return int(PTR_ERR(task));
	}
	int pid = int(task->pid_nr);
	wait_for_completion(&c->gc_thread_start);
	return pid;
}

void
jffs2_gc_thread_stop(jffs2_mount_state *c)
{
	if (!completion_done(&c->gc_thread_start))
		return;
	spin_lock(&c->erase_completion_lock);
	if (c->gc_task)
		(void)send_sig(SIGKILL, c->gc_task, 1);
	spin_unlock(&c->erase_completion_lock);
	wait_for_completion(&c->gc_thread_exit);
	reinit_completion(&c->gc_thread_start);
}

} // namespace kernel
