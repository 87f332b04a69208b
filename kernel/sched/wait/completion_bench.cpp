// The cost of a sleep and a wake-up through a completion: two kernel threads hand an event
// back and forth, each sleeping in wait_for_completion until the other completes it. One
// round trip is two wake-ups, two sleeps and two switches.
#include <kernel/kbench.h>
#include <kernel/sched/completion.h>
#include <ktest/test_thread.h>

namespace kernel {

namespace {

constexpr u32 round_trips = 1000;

struct ping_pong {
	completion ping, pong;
};

void
serve(void *arg)
{
	auto *pp = static_cast<ping_pong *>(arg);
	for (u32 i = 0; i < round_trips; i++) {
		complete(&pp->ping);
		wait_for_completion(&pp->pong);
	}
}

void
answer(void *arg)
{
	auto *pp = static_cast<ping_pong *>(arg);
	for (u32 i = 0; i < round_trips; i++) {
		wait_for_completion(&pp->ping);
		complete(&pp->pong);
	}
}

} // namespace

KBENCH(completion_ping_pong, "round trip")
{
	ping_pong pp;
	init_completion(&pp.ping);
	init_completion(&pp.pong);
	test_thread *a = test_thread_create(serve, &pp, 0);
	test_thread *b = test_thread_create(answer, &pp, 0);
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
