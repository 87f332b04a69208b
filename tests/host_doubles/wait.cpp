// Wait queues: entries stay linked as in the real queue; a wake-up wakes every entry's
// task through wake_up_process (every waiter here sleeps non-exclusively).
#include "host_doubles.h"

#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>

namespace kernel {

void
prepare_to_wait(wait_queue_head *q, wait_queue_entry *entry, long state)
{
	entry->task = get_current();
	if (!entry->link.next)
		list_add_tail(&entry->link, &q->task_list);
	set_current_state(state);
}

void
finish_wait(wait_queue_head *, wait_queue_entry *entry)
{
	set_current_state(TASK_RUNNING);
	if (entry->link.next) {
		list_del(&entry->link);
		entry->link = {};
	}
}

void
__wake_up(wait_queue_head *q, unsigned int, int, void *)
{
	host_double::wake_up_calls++;
	list_link *pos;
	list_for_each(pos, &q->task_list)
		wake_up_process(list_entry(pos, wait_queue_entry, link)->task);
}

} // namespace kernel
