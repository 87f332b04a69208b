// Deferred work never runs: the fuzzers flush what a worker would (the reassembly queues'
// eviction among it) themselves at the end of a run.
#include <kernel/workqueue/work_queue.h>

namespace kernel {

bool
schedule_work(work_struct *)
{
	return true;
}

bool
cancel_work_sync(work_struct *)
{
	return false;
}

} // namespace kernel
