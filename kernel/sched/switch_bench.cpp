// The cost of a context switch: two kernel threads hand the processor to each other with
// yield; one round trip is two switches.
#include <kernel/kbench.h>
#include <kernel/sched/cond_resched.h>
#include <ktest/test_thread.h>

namespace kernel {

namespace {

constexpr u32 round_trips = 1000;

void
yield_rounds(void *)
{
	for (u32 i = 0; i < round_trips; i++)
		yield();
}

} // namespace

KBENCH(sched_yield_ping_pong, "round trip")
{
	test_thread *a = test_thread_create(yield_rounds, nullptr, 0);
	test_thread *b = test_thread_create(yield_rounds, nullptr, 0);
	if (!a || !b)
		return 0;
	test_thread_start(a);
	test_thread_start(b);
	kbench_setup_done();
	test_thread_finish(a);
	test_thread_finish(b);
	kbench_teardown_begins();
	return round_trips;
}

} // namespace kernel
