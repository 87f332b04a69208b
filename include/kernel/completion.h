// Completions: a count of "done" events and the tasks that wait for one. Provided by the
// scheduler's synchronisation services; init_completion needs none of them.
#pragma once

#include <lib/list.h>

namespace kernel {

struct completion {
	unsigned int done;	// events not yet consumed; complete_all sets it very large
	list_link waiters;	// tasks asleep in a wait
};

inline void
init_completion(completion *x)
{
	x->done = 0;
	list_init(&x->waiters);
}

// Marks x done for good and wakes every waiter.
void complete_all(completion *x);
// Sleeps until x is done, a fatal signal arrives or timeout ticks pass: the ticks left (at
// least 1) when done, 0 on timeout, a negative error when killed.
long wait_for_completion_killable_timeout(completion *x, unsigned long timeout);
// Sleeps until x is done or a fatal signal arrives: 0, or a negative error when killed.
int wait_for_completion_killable(completion *x);

} // namespace kernel
