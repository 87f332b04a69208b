// The system-request keys' view of the scheduler: the task dump and the reset of every user
// task to the normal policy.
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/workqueue/workqueue.h>
#include <lib/text/vsprintf.h>

#include "sched.h"
#include "sched_policy_internal.h"

namespace kernel {

namespace {

// Indexed by bit number plus one, with slot 0 for a state of zero; the eleven letters cover bits 0
// to 9.
constexpr char STATE_LETTERS[] = "RSDTtXZxKWP";

char
state_letter(long state)
{
	if (!state)
		return 'R';
	// The lowest set bit picks the letter: state 0x82 has bit 1 lowest, so index 2 gives D. State
	// 1024 gives index 11, past the last letter, hence the question mark. Zero must return earlier
	// because __builtin_ctzl is undefined for it.
	unsigned index = unsigned(__builtin_ctzl(static_cast<unsigned long>(state))) + 1;
	return index < sizeof STATE_LETTERS - 1 ? STATE_LETTERS[index] : '?';
}

thread_info *
thread_info_of(task_struct *p)
{
	return static_cast<thread_info *>(p->kernel_stack);
}

// Every thread of every process (the boot task excluded), leaders first in each group.
template <typename F>
void
for_each_user_visible_thread(F fn)
{
	// The boot task's link serves as the list head, which is why that task is never passed to fn.
	// A null next means the list has not been set up yet.
	list_link *head = &init_task.all_tasks_link;
	if (!head->next)
		return;
	for (list_link *pos = head->next; pos != head;) {
		list_link *next = pos->next;
		task_struct *leader = container_of(pos, task_struct, all_tasks_link);
		task_struct *t = leader;
		do {
			// The successor is read before fn runs. A null link marks a thread that is alone in
			// its group, so the walk returns to the leader and stops.
			task_struct *following =
				t->thread_link.next ? container_of(t->thread_link.next, task_struct, thread_link)
						    : leader;
			fn(t);
			t = following;
		} while (t != leader);
		pos = next;
	}
}

} // namespace

void
sched_show_one_task(task_struct *p)
{
	const long state = p->run_state;
	char where[16];
	// Both forms are ten characters wide, which keeps the later columns aligned. A task that is
	// not running shows its saved register 31, the return address.
	if (!state)
		snprintf(where, sizeof where, " running  ");
	else
		snprintf(where, sizeof where, " %08lx ", static_cast<unsigned long>(p->thread.reg31));
	task_struct *parent = p->signal_parent ? p->signal_parent : p->birth_parent;
	thread_info *ti = thread_info_of(p);
	printk(KERN_INFO "%-15.15s %c%s%5lu %5d %6d 0x%08lx\n", p->comm, state_letter(state), where,
	       0ul, int(p->pid_nr), parent ? int(parent->pid_nr) : 0,
	       static_cast<unsigned long>(ti ? ti->flags : 0));
	worker_print_info(KERN_INFO, p);
	stack_show_for_task(p, 0);
}

// A zero filter shows every thread; otherwise one shared bit is enough. Running tasks have state 0
// and so match no non-zero filter.
void
sched_show_tasks(unsigned long state_filter)
{
	printk(KERN_INFO "  task                PC stack   pid father\n");
	for_each_user_visible_thread([&](task_struct *t) {
		if (!state_filter || (static_cast<unsigned long>(t->run_state) & state_filter))
			sched_show_one_task(t);
	});
}

void
sched_reset_rt_tasks()
{
	for_each_user_visible_thread([](task_struct *p) {
		if (p->task_flags & TF_KTHREAD)
			return;
		p->fair.exec_start = 0;
		// prio is the effective priority, so a fair task boosted into the real-time range does not
		// leave here but goes through the full switch below.
		if (p->prio >= MAX_RT_PRIO && p->policy != SCHED_DEADLINE &&
		    p->policy != SCHED_FIFO && p->policy != SCHED_RR) {
			if (task_nice(p) < 0)
				set_user_nice(p, 0);
			return;
		}
		// All zeroes means nice 0 and real-time priority 0, which store_params turns into prio
		// 120.
		sched_attr normal = {};
		u32 flags;
		run_queue *rq = sched_lock_task_rq(p, &flags);
		const bool queued = p->rq_state == 1;
		// Leaving the deadline policy hands its admitted bandwidth back.
		deadline_capacity *cap = &rq->dl.capacity;
		// This must precede the switch, which overwrites p->policy and does not touch total_bw
		// itself. The subtraction stops at zero because the total is unsigned.
		if (p->policy == SCHED_DEADLINE)
			cap->total_bw -= cap->total_bw < p->dl.dl_bw ? cap->total_bw : p->dl.dl_bw;
		sched_class_switch(rq, p, &normal, int(SCHED_NORMAL));
		if (queued)
			rq_resched_current(rq);
		local_irq_restore(flags);
	});
}

} // namespace kernel
