// The cost of a futex wait and wake: this thread and a kernel thread hand a token back and
// forth through two private futex words, each sleeping in the wait until the other's wake.
// One round trip is two waits, two wakes and two switches; compare it with a completion's.
#include <kernel/kbench.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <lib/err.h>

#include "futex_internal.h"

namespace kernel {

namespace {

constexpr u32 round_trips = 1000;

struct ping_pong {
	volatile u32 ping, pong;
};

u32
address_of(volatile u32 *word)
{
	return u32(reinterpret_cast<uintptr_t>(word));
}

void
token_send(volatile u32 *word)
{
	*word = 1;
	(void)futex_op_wake(address_of(word), 0, 1, FUTEX_BITSET_MATCH_ANY);
}

void
token_receive(volatile u32 *word)
{
	while (!*word)
		(void)futex_op_wait(address_of(word), 0, 0, nullptr, FUTEX_BITSET_MATCH_ANY);
	*word = 0;
}

int
answer(void *arg)
{
	auto *pp = static_cast<ping_pong *>(arg);
	for (u32 i = 0; i < round_trips; i++) {
		token_receive(&pp->ping);
		token_send(&pp->pong);
	}
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

} // namespace

KBENCH(futex_wait_wake_ping_pong, "round trip")
{
	if (!futex_table_ready())
		return 0;
	ping_pong pp = {0, 0};
	task_struct *peer = kthread_run(answer, &pp, "kbench-futex");
	if (IS_ERR(peer))
		return 0;
	kbench_setup_done();
	for (u32 i = 0; i < round_trips; i++) {
		token_send(&pp.ping);
		token_receive(&pp.pong);
	}
	kbench_teardown_begins();
	(void)kthread_stop(peer);
	return round_trips;
}

} // namespace kernel
