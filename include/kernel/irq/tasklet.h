// Tasklets: small deferred functions run by the TASKLET (normal) and HI (high-priority)
// softirqs. A tasklet is scheduled at most once at a time; a disabled one stays scheduled and
// runs once it is enabled again.
#pragma once

#include <kernel/types.h>
#include <lib/atomic.h>

namespace kernel {

enum : u32 {
	TASKLET_STATE_SCHED = 0,	// bit numbers of tasklet.state
	TASKLET_STATE_RUN = 1,		// never set on one processor
};

struct tasklet {
	tasklet *next;
	unsigned long state;
	atomic_t count;			// disable nesting; runs only at 0
	void (*func)(unsigned long data);
	unsigned long data;
};

void tasklet_init(tasklet *t, void (*func)(unsigned long), unsigned long data);
// Queue t (its scheduled bit already set by the caller) on the normal or high list.
void __tasklet_schedule(tasklet *t);
void __tasklet_hi_schedule(tasklet *t);
// Pushes t in front of the high list without waking ksoftirqd; interrupts must be off.
void __tasklet_hi_schedule_first(tasklet *t);
// Waits until t is neither scheduled nor running. Process context.
void tasklet_kill(tasklet *t);

// Sets the scheduled bit; returns whether it was set already.
inline bool
tasklet_test_and_set_sched(tasklet *t)
{
	return __atomic_fetch_or(&t->state, 1ul << TASKLET_STATE_SCHED, __ATOMIC_SEQ_CST) &
	       (1ul << TASKLET_STATE_SCHED);
}

inline void
tasklet_schedule(tasklet *t)
{
	if (!tasklet_test_and_set_sched(t))
		__tasklet_schedule(t);
}

inline void
tasklet_hi_schedule(tasklet *t)
{
	if (!tasklet_test_and_set_sched(t))
		__tasklet_hi_schedule(t);
}

inline void tasklet_disable_nosync(tasklet *t) { atomic_inc(&t->count); }
inline void tasklet_disable(tasklet *t) { tasklet_disable_nosync(t); }
inline void tasklet_enable(tasklet *t) { atomic_sub_return(1, &t->count); }

} // namespace kernel
