// Completions: a done count and an exclusive wait queue. complete adds one event and wakes
// one waiter; complete_all adds half the count range so that every present and future wait
// passes until init_completion runs again.
//
// Lock: interrupts are disabled around every test and change of the count and the queue.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/timer.h>

#include "wait_internal.h"

namespace kernel {

namespace {

constexpr unsigned int COMPLETE_ALL_EVENTS = 0x7fffffff;

using sleep_function = long (*)(long timeout);

// Sleeps until an event is available, a signal pending for state ends the wait (-ERESTARTSYS)
// or timeout runs out (0). Called with interrupts off; returns with them off.
long
wait_for_event(completion *x, long timeout, long state, sleep_function sleep)
{
	if (x->done)
		return timeout;
	wait_queue_entry entry;
	init_waitqueue_entry(&entry, get_current());
	entry.flags = WQ_FLAG_EXCLUSIVE;
	list_add_tail(&entry.link, &x->wait.task_list);
	do {
		if (signal_pending_for_state(state, get_current())) {
			timeout = -ERESTARTSYS;
			break;
		}
		current_state_store(state);
		local_irq_enable();
		timeout = sleep(timeout);
		local_irq_disable();
	} while (!x->done && timeout);
	list_del(&entry.link);
	return timeout;
}

long
wait_for_common(completion *x, long timeout, long state, sleep_function sleep)
{
	local_irq_disable();
	timeout = wait_for_event(x, timeout, state, sleep);
	if (x->done) {
		// An event that came at the last moment still counts as success.
		x->done--;
		if (timeout <= 0)
			timeout = 1;
	} else if (timeout > 0) {
		timeout = 0;
	}
	local_irq_enable();
	return timeout;
}

} // namespace

void
complete(completion *x)
{
	irq_guard guard;
	x->done++;
	wake_walk(&x->wait, TASK_NORMAL, 1, 0, nullptr);
}

void
complete_all(completion *x)
{
	irq_guard guard;
	x->done += COMPLETE_ALL_EVENTS;
	wake_walk(&x->wait, TASK_NORMAL, 0, 0, nullptr);
}

bool
try_wait_for_completion(completion *x)
{
	irq_guard guard;
	if (!x->done)
		return false;
	x->done--;
	return true;
}

bool
completion_done(completion *x)
{
	return __atomic_load_n(&x->done, __ATOMIC_RELAXED) != 0;
}

void
wait_for_completion(completion *x)
{
	(void)wait_for_common(x, MAX_WAIT_TIMEOUT, TASK_UNINTERRUPTIBLE, schedule_timeout);
}

unsigned long
wait_for_completion_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, static_cast<long>(timeout), TASK_UNINTERRUPTIBLE,
			       schedule_timeout);
}

void
wait_for_completion_io(completion *x)
{
	(void)wait_for_common(x, MAX_WAIT_TIMEOUT, TASK_UNINTERRUPTIBLE, sched_io_wait_timeout);
}

unsigned long
wait_for_completion_io_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, static_cast<long>(timeout), TASK_UNINTERRUPTIBLE, sched_io_wait_timeout);
}

int
wait_for_completion_interruptible(completion *x)
{
	long t = wait_for_common(x, MAX_WAIT_TIMEOUT, TASK_INTERRUPTIBLE, schedule_timeout);
	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

long
wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, static_cast<long>(timeout), TASK_INTERRUPTIBLE, schedule_timeout);
}

int
wait_for_completion_killable(completion *x)
{
	long t = wait_for_common(x, MAX_WAIT_TIMEOUT, TASK_KILLABLE, schedule_timeout);
	return t == -ERESTARTSYS ? -ERESTARTSYS : 0;
}

long
wait_for_completion_killable_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, static_cast<long>(timeout), TASK_KILLABLE, schedule_timeout);
}

} // namespace kernel
