// Completions: a counted event built on a wait queue. Each complete lets one wait return
// (a later one too, when nobody waits yet); complete_all lets every present and future wait
// return until the completion is initialised again. Waiters are always exclusive.
#pragma once

#include <kernel/sched/wait.h>

namespace kernel {

struct completion {
	unsigned int done;	// events not yet consumed; complete_all adds half the range
	wait_queue_head wait;	// tasks asleep in a wait
};

inline void
init_completion(completion *x)
{
	x->done = 0;
	init_waitqueue_head(&x->wait);
}

// Forgets every event so far; nobody may be waiting.
inline void
reinit_completion(completion *x)
{
	x->done = 0;
}

// One more event: wakes one waiter. Any context.
void complete(completion *x);
// Marks x done for good and wakes every waiter. Any context.
void complete_all(completion *x);
// Consumes one event without sleeping: 1 when there was one, else 0.
[[nodiscard]] bool try_wait_for_completion(completion *x);
// Whether an event is available (nothing consumed).
[[nodiscard]] bool completion_done(completion *x);

// The waits consume one event. Timeouts are jiffies; a timed wait returns the jiffies left
// (at least 1) on success and 0 on timeout. Interruptible and killable waits return
// -ERESTARTSYS when a signal (a fatal one for killable) ends them. All may sleep.
void wait_for_completion(completion *x);
[[nodiscard]] unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout);
void wait_for_completion_io(completion *x);
[[nodiscard]] unsigned long wait_for_completion_io_timeout(completion *x, unsigned long timeout);
[[nodiscard]] int wait_for_completion_interruptible(completion *x);
[[nodiscard]] long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout);
[[nodiscard]] int wait_for_completion_killable(completion *x);
[[nodiscard]] long wait_for_completion_killable_timeout(completion *x, unsigned long timeout);

} // namespace kernel
