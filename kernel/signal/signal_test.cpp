// Signal generation, queueing and the order of dequeueing, on the running task with every
// signal blocked (so nothing is delivered and nothing kills it): what becomes pending, how
// often, with which information, and what the action and mask calls change.
#include <asm/thread_flags.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/kbench.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <uapi/time.h>

#include "signal_internal.h"

using namespace kernel;

namespace {

// The running task with all signals blocked for the length of a test, its pending sets
// emptied and its mask, actions and limit put back afterwards.
class quiet_current {
public:
	quiet_current() : task(get_current()), blocked(task->blocked),
			  limit(task->rlim[RLIMIT_SIGPENDING])
	{
		for (unsigned i = 0; i < NSIG_WORDS; i++)
			task->blocked.sig[i] = ~0u;
		for (unsigned i = 0; i < NSIG; i++)
			actions[i] = task->sighand->action[i];
		empty();
	}
	~quiet_current()
	{
		empty();
		for (unsigned i = 0; i < NSIG; i++)
			task->sighand->action[i] = actions[i];
		task->rlim[RLIMIT_SIGPENDING] = limit;
		set_current_blocked_raw(&blocked);
	}
	quiet_current(const quiet_current &) = delete;
	quiet_current &operator=(const quiet_current &) = delete;

	// Every pending signal, in the order dequeue_signal gives them.
	int next(siginfo *info = nullptr)
	{
		siginfo scratch;
		sigset_t none = {};
		irq_guard irqs;
		return dequeue_signal(task, &none, info ? info : &scratch);
	}

	task_struct *const task;

private:
	void empty()
	{
		irq_guard irqs;
		sigclear_and_free(&task->pending);
		sigclear_and_free(&task->signal->shared_pending);
	}
	const sigset_t blocked;
	const task_rlimit limit;
	k_sigaction actions[NSIG];
};

siginfo
queue_info(int sig, int value)
{
	siginfo info = {};
	info.signo = sig;
	info.code = SI_QUEUE;
	info.rt.value = u32(value);
	return info;
}

} // namespace

KTEST(signal, dequeue_order_is_faults_then_classic_then_realtime)
{
	quiet_current q;
	// Sent in the reverse of the order they must come out in.
	const int sent[] = {40, 33, SIGUSR1, SIGHUP, SIGSEGV, SIGILL};
	for (int sig : sent)
		KTEST_EXPECT_EQ(send_sig(sig, q.task, 1), 0);
	const int expected[] = {SIGILL, SIGSEGV, SIGHUP, SIGUSR1, 33, 40, 0};
	for (int sig : expected)
		KTEST_EXPECT_EQ(q.next(), sig);
}

KTEST(signal, classic_signal_is_queued_once_realtime_every_time)
{
	quiet_current q;
	siginfo a = queue_info(40, 1), b = queue_info(40, 2), c = queue_info(SIGUSR2, 3);
	KTEST_EXPECT_EQ(send_sig_info(40, &a, q.task), 0);
	KTEST_EXPECT_EQ(send_sig_info(40, &b, q.task), 0);
	KTEST_EXPECT_EQ(send_sig_info(SIGUSR2, &c, q.task), 0);
	KTEST_EXPECT_EQ(send_sig_info(SIGUSR2, &c, q.task), 0);
	siginfo info;
	KTEST_EXPECT_EQ(q.next(&info), SIGUSR2);
	KTEST_EXPECT_EQ(q.next(), 40);
	// The first entry came out; the bit stays set for the second.
	KTEST_EXPECT(sigset_has(&q.task->pending.signal, 40));
	KTEST_EXPECT_EQ(q.next(&info), 40);
	KTEST_EXPECT_EQ(info.rt.value, 2u);
	KTEST_EXPECT_EQ(info.code, SI_QUEUE);
	KTEST_EXPECT_EQ(q.next(), 0);
	KTEST_EXPECT(sigset_is_empty(&q.task->pending.signal));
}

KTEST(signal, queue_limit_refuses_realtime_with_information_only)
{
	quiet_current q;
	// The limit counts every entry queued for the user: leave room for two more than now.
	const cred *c = q.task->objective_cred ? q.task->objective_cred : current_cred();
	const uid_account *user = c->account ? c->account : &root_account;
	q.task->rlim[RLIMIT_SIGPENDING].cur = u32(atomic_read(&user->sigpending)) + 2;
	siginfo info[] = {queue_info(40, 0), queue_info(41, 0), queue_info(42, 0), queue_info(44, 0),
			  queue_info(45, 0)};
	KTEST_EXPECT_EQ(send_sig_info(40, &info[0], q.task), 0);
	KTEST_EXPECT_EQ(send_sig_info(41, &info[1], q.task), 0);
	KTEST_EXPECT_EQ(send_sig_info(42, &info[2], q.task), -EAGAIN);
	KTEST_EXPECT(!sigset_has(&q.task->pending.signal, 42));
	// Over the limit a classic signal, or a real-time one from the kernel, is still pending,
	// only without information.
	KTEST_EXPECT_EQ(send_sig(SIGUSR1, q.task, 0), 0);
	KTEST_EXPECT_EQ(send_sig(43, q.task, 1), 0);
	KTEST_EXPECT(sigset_has(&q.task->pending.signal, SIGUSR1));
	KTEST_EXPECT(sigset_has(&q.task->pending.signal, 43));
	siginfo got;
	KTEST_EXPECT_EQ(q.next(&got), SIGUSR1);
	KTEST_EXPECT_EQ(q.next(), 40);
	KTEST_EXPECT_EQ(q.next(), 41);
	KTEST_EXPECT_EQ(q.next(&got), 43);
	KTEST_EXPECT_EQ(got.code, 0);
	// Entries went back: the limit admits two again.
	KTEST_EXPECT_EQ(send_sig_info(44, &info[3], q.task), 0);
	KTEST_EXPECT_EQ(send_sig_info(45, &info[4], q.task), 0);
}

KTEST(signal, stop_and_continue_discard_each_other_at_generation)
{
	quiet_current q;
	KTEST_EXPECT_EQ(send_sig(SIGCONT, q.task, 1), 0);
	KTEST_EXPECT_EQ(send_sig(SIGSTOP, q.task, 1), 0);
	KTEST_EXPECT(!sigset_has(&q.task->pending.signal, SIGCONT));
	KTEST_EXPECT_EQ(send_sig(SIGTSTP, q.task, 1), 0);
	KTEST_EXPECT_EQ(send_sig(SIGCONT, q.task, 1), 0);
	KTEST_EXPECT(!sigset_has(&q.task->pending.signal, SIGSTOP));
	KTEST_EXPECT(!sigset_has(&q.task->pending.signal, SIGTSTP));
	KTEST_EXPECT_EQ(q.next(), SIGCONT);
	KTEST_EXPECT_EQ(q.next(), 0);
}

KTEST(signal, actions_ignore_discards_pending_handler_keeps_it)
{
	quiet_current q;
	const k_sigaction handler = {.flags = 0, .handler = 0x400000, .mask = {{~0u, ~0u, ~0u, ~0u}}};
	const k_sigaction ignore = {.flags = 0, .handler = SIG_IGN, .mask = {}};
	const k_sigaction deflt = {.flags = 0, .handler = SIG_DFL, .mask = {}};
	k_sigaction old;
	// The kernel-only signals: reading works, changing does not; numbers outside 1-128 fail.
	KTEST_EXPECT_EQ(sigaction_update(SIGSTOP, &handler, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(sigaction_update(SIGKILL, &ignore, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(sigaction_update(SIGSTOP, nullptr, &old), 0);
	KTEST_EXPECT_EQ(sigaction_update(0, nullptr, &old), -EINVAL);
	KTEST_EXPECT_EQ(sigaction_update(129, &handler, nullptr), -EINVAL);
	// A stored mask never holds SIGKILL or SIGSTOP.
	KTEST_EXPECT_EQ(sigaction_update(SIGUSR1, &handler, nullptr), 0);
	KTEST_EXPECT(!sigset_has(&q.task->sighand->action[SIGUSR1 - 1].mask, SIGKILL));
	KTEST_EXPECT(!sigset_has(&q.task->sighand->action[SIGUSR1 - 1].mask, SIGSTOP));

	// Pending and blocked: a handler keeps SIGCHLD, the default (ignore class) discards it,
	// and so does an explicit ignore for a signal that would otherwise terminate.
	KTEST_EXPECT_EQ(send_sig(SIGCHLD, q.task, 1), 0);
	KTEST_EXPECT_EQ(send_sig(SIGUSR2, q.task, 1), 0);
	KTEST_EXPECT_EQ(sigaction_update(SIGCHLD, &handler, nullptr), 0);
	KTEST_EXPECT(sigset_has(&q.task->pending.signal, SIGCHLD));
	KTEST_EXPECT_EQ(sigaction_update(SIGCHLD, &deflt, &old), 0);
	KTEST_EXPECT_EQ(old.handler, 0x400000u);
	KTEST_EXPECT(!sigset_has(&q.task->pending.signal, SIGCHLD));
	KTEST_EXPECT_EQ(sigaction_update(SIGUSR2, &ignore, nullptr), 0);
	KTEST_EXPECT_EQ(q.next(), 0);
}

KTEST(signal, sigprocmask_rules)
{
	quiet_current q;
	sigset_t set = {}, old;
	const sigset_t before = q.task->blocked;
	sigset_add(&set, SIGUSR1);
	KTEST_EXPECT_EQ(sigprocmask(4, &set, &old), -EINVAL);
	KTEST_EXPECT_EQ(sigprocmask(0, &set, &old), -EINVAL);
	KTEST_EXPECT_EQ(q.task->blocked.sig[0], before.sig[0]);
	KTEST_EXPECT_EQ(sigprocmask(SIG_SETMASK, &set, &old), 0);
	KTEST_EXPECT_EQ(old.sig[0], before.sig[0]);
	KTEST_EXPECT_EQ(q.task->blocked.sig[0], 1u << (SIGUSR1 - 1));
	sigset_t more = {};
	sigset_add(&more, SIGUSR2);
	KTEST_EXPECT_EQ(sigprocmask(SIG_BLOCK, &more, nullptr), 0);
	KTEST_EXPECT_EQ(sigprocmask(SIG_UNBLOCK, &set, nullptr), 0);
	KTEST_EXPECT_EQ(q.task->blocked.sig[0], 1u << (SIGUSR2 - 1));
	// The safe form never blocks SIGKILL or SIGSTOP.
	sigset_t all = {{~0u, ~0u, ~0u, ~0u}};
	set_current_blocked_safe(&all);
	KTEST_EXPECT(!sigset_has(&q.task->blocked, SIGKILL));
	KTEST_EXPECT(!sigset_has(&q.task->blocked, SIGSTOP));
	KTEST_EXPECT(sigset_has(&q.task->blocked, 128));
}

KTEST(signal, sigtimedwait_with_zero_time_answers_at_once)
{
	quiet_current q;
	sigset_t awaited = {};
	sigset_add(&awaited, 40);
	const timespec zero = {0, 0}, bad = {0, 1000000000}, negative = {-1, 0};
	siginfo info;
	KTEST_EXPECT_EQ(sigtimedwait_current(&awaited, &info, &zero), -EAGAIN);
	KTEST_EXPECT_EQ(sigtimedwait_current(&awaited, &info, &bad), -EINVAL);
	KTEST_EXPECT_EQ(sigtimedwait_current(&awaited, &info, &negative), -EINVAL);
	siginfo sent = queue_info(40, 7);
	KTEST_EXPECT_EQ(send_sig_info(40, &sent, q.task), 0);
	KTEST_EXPECT_EQ(send_sig(SIGUSR1, q.task, 1), 0);
	// Only the awaited signal is taken; the other stays pending.
	KTEST_EXPECT_EQ(sigtimedwait_current(&awaited, &info, &zero), 40);
	KTEST_EXPECT_EQ(info.rt.value, 7u);
	KTEST_EXPECT(sigset_has(&q.task->pending.signal, SIGUSR1));
}

KTEST(signal, pending_flag_follows_the_blocked_set)
{
	quiet_current q;
	KTEST_EXPECT_EQ(send_sig(SIGUSR1, q.task, 1), 0);
	recalc_sigpending();
	KTEST_EXPECT(!signal_pending(q.task));
	sigset_t mask = q.task->blocked;
	sigset_del(&mask, SIGUSR1);
	{
		// Unblocked: pending. Blocked again before anything is delivered: not pending.
		irq_guard irqs;
		task_set_blocked(q.task, &mask);
		KTEST_EXPECT(signal_pending(q.task));
		KTEST_EXPECT(!fatal_signal_pending(q.task));
		sigset_add(&mask, SIGUSR1);
		task_set_blocked(q.task, &mask);
		KTEST_EXPECT(!signal_pending(q.task));
	}
}

// The generic half of one signal: a send to the running task and its dequeue (the frame,
// the handler and sigreturn are the user benchmark's).
KBENCH(signal_send_and_dequeue, "signal")
{
	quiet_current q;
	kbench_setup_done();
	for (int i = 0; i < 1000; i++) {
		(void)send_sig(SIGUSR1, q.task, 0);
		(void)q.next();
	}
	kbench_teardown_begins();
	return 1000;
}
