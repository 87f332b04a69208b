// Tasklets: two per-CPU lists (normal, run by TASKLET_SOFTIRQ, and high priority, run by
// HI_SOFTIRQ), each a head and a tail pointer that points at the head or at the last
// tasklet's next field, so that appending is constant time. The lists are only changed with
// interrupts disabled. A tasklet whose scheduled bit is set is on exactly one list; its
// function runs with the bit already cleared, so it may schedule itself again.
#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/irq/tasklet.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/tick.h>
#include <lib/compiler.h>

namespace kernel {

namespace {

struct tasklet_list {
	tasklet *head;
	tasklet **tail;
};

tasklet_list normal_list = {nullptr, &normal_list.head};
tasklet_list hi_list = {nullptr, &hi_list.head};

constexpr unsigned long sched_bit = 1ul << TASKLET_STATE_SCHED;

void
list_append(tasklet_list *list, tasklet *t)
{
	t->next = nullptr;
	*list->tail = t;
	list->tail = &t->next;
}

void
tasklet_queue(tasklet_list *list, tasklet *t, unsigned nr)
{
	irq_guard guard;
	list_append(list, t);
	softirq_raise_irqoff(nr);
}

void
tasklet_list_run(tasklet_list *list, unsigned nr)
{
	local_irq_disable();
	tasklet *t = list->head;
	list->head = nullptr;
	list->tail = &list->head;
	local_irq_enable();

	while (t) {
		tasklet *next = t->next;
		if (atomic_read(&t->count) == 0) {
			__atomic_fetch_and(&t->state, ~sched_bit, __ATOMIC_SEQ_CST);
			t->func(t->data);
		} else {
			// Disabled: it stays scheduled and is tried again on every run.
			irq_guard guard;
			list_append(list, t);
			softirq_mark_pending(nr);
		}
		t = next;
	}
}

void
tasklet_action_normal(softirq_action *)
{
	tasklet_list_run(&normal_list, TASKLET_SOFTIRQ);
}

void
tasklet_action_hi(softirq_action *)
{
	tasklet_list_run(&hi_list, HI_SOFTIRQ);
}

} // namespace

void
tasklet_init(tasklet *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->func = func;
	t->data = data;
}

void
__tasklet_schedule(tasklet *t)
{
	tasklet_queue(&normal_list, t, TASKLET_SOFTIRQ);
}

void
__tasklet_hi_schedule(tasklet *t)
{
	tasklet_queue(&hi_list, t, HI_SOFTIRQ);
}

void
__tasklet_hi_schedule_first(tasklet *t)
{
	if (!irqs_disabled())
		panic("__tasklet_hi_schedule_first called with interrupts enabled");
	t->next = hi_list.head;
	hi_list.head = t;
	if (hi_list.tail == &hi_list.head)
		hi_list.tail = &t->next;
	softirq_mark_pending(HI_SOFTIRQ);
}

void
tasklet_kill(tasklet *t)
{
	if (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK)) {
		printk(KERN_NOTICE "softirq: Attempt to kill tasklet from interrupt\n");
		// Nothing can run the tasklet before this context ends, so waiting for it
		// would never end: a scheduled tasklet is left to run.
		if (__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) & sched_bit)
			return;
	}
	while (tasklet_test_and_set_sched(t)) {
		// Scheduled: give ksoftirqd a chance to run it, and run it here when the
		// yield found nothing else to run (ksoftirqd may be behind in its share, and
		// with the tick masked nothing would ever let it catch up).
		do {
			yield();
			softirq_try_run_pending();
		} while (__atomic_load_n(&t->state, __ATOMIC_SEQ_CST) & sched_bit);
	}
	__atomic_fetch_and(&t->state, ~sched_bit, __ATOMIC_SEQ_CST);
}

__init void
tasklet_softirq_init()
{
	normal_list = {nullptr, &normal_list.head};
	hi_list = {nullptr, &hi_list.head};
	softirq_set_handler(TASKLET_SOFTIRQ, tasklet_action_normal);
	softirq_set_handler(HI_SOFTIRQ, tasklet_action_hi);
}

} // namespace kernel
