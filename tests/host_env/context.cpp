// The calling context: the preemption count is a variable, the running task is the test's,
// and nothing else waits for the processor.
#include "host_env.h"

namespace kernel {

u32 preempt_count() { return host_double::preempt_count_value; }
const char *current_task_name() { return host_double::comm.c_str(); }

int
_cond_resched()
{
	host_double::cond_resched_calls++;
	return 0;
}

} // namespace kernel
