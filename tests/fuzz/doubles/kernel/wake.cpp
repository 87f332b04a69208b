// Wake-ups: nothing a fuzzer runs sleeps, so no waiter is ever there to be woken.
#include <kernel/sched/wait.h>

#include "fuzz.h"

namespace kernel {

int
default_wake_function(wait_queue_entry *, unsigned, int, void *)
{
	fuzz::fail("a wait-queue entry was woken");
}

} // namespace kernel
