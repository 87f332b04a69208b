// The cost of an asynchronous call: queueing it, a worker running it and the caller's full
// wait, over a batch (one wake-up of the waiter is shared the way start-up shares it).
#include <kernel/workqueue/async.h>
#include <kernel/kbench.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

namespace {

constexpr u32 batch = 64;

void
nothing(void *, async_cookie_t)
{
}

} // namespace

KBENCH(async_call_queue_run_and_wait_batched, "call")
{
	if (!system_unbound_wq)
		return 0;
	kbench_setup_done();
	for (u32 i = 0; i < batch; i++)
		(void)async_schedule(nothing, nullptr);
	async_synchronize_full();
	return batch;
}

} // namespace kernel
