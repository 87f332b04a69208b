// The cost of deferring work: queueing an item on system_wq and having a worker run it,
// counted over a batch so that the one wake-up of the worker is shared the way a busy system
// shares it; and the single round trip of queue, switch to the worker, run and flush.
#include <kernel/kbench.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

namespace {

constexpr u32 batch = 64;

void
nothing(work_struct *)
{
}

} // namespace

KBENCH(workqueue_queue_and_run_batched, "item")
{
	if (!system_wq)
		return 0;
	static work_struct items[batch];
	for (work_struct &w : items)
		INIT_WORK(&w, nothing);
	kbench_setup_done();
	for (work_struct &w : items)
		queue_work(system_wq, &w);
	flush_work(&items[batch - 1]);
	return batch;
}

KBENCH(workqueue_queue_run_flush_round_trip, "item")
{
	if (!system_wq)
		return 0;
	work_struct w;
	INIT_WORK(&w, nothing);
	kbench_setup_done();
	for (u32 i = 0; i < batch; i++) {
		queue_work(system_wq, &w);
		flush_work(&w);
	}
	return batch;
}

} // namespace kernel
