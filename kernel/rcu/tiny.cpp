// RCU for one processor and a kernel that is never preempted. A grace period ends at the
// first quiescent state after a callback was queued: a context switch, user mode, the idle
// loop, or (for the bottom-half flavour) the end of a softirq pass. Two callback lists, the
// sched flavour (also serving call_rcu) and the bottom-half flavour, each with two tails: the
// done tail closes the callbacks whose grace period has ended, the current tail the list.
// The lists change only with interrupts disabled; callbacks run from the RCU softirq with
// interrupts enabled and bottom halves disabled.
#include <kernel/irq/bottom_half.h>
#include <kernel/printk/bug.h>
#include <kernel/container_of.h>
#include <kernel/sched/completion.h>
#include <kernel/irq/irqflags.h>
#include <kernel/module/moduleparam.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/preempt.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/irq/softirq.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/compiler.h>
#include <lib/lock_checks.h>

#include "rcu_internal.h"

namespace kernel {

int rcu_expedited;
kernel_param_register(rcu_expedited, "rcupdate.rcu_expedited", &param_ops_int, 0,
		      &rcu_expedited);

rcu_callback_list rcu_sched_list = {nullptr, &rcu_sched_list.head, &rcu_sched_list.head};
rcu_callback_list rcu_bh_list = {nullptr, &rcu_bh_list.head, &rcu_bh_list.head};

// The task part is bits 56-62 (one unit 1 << 56); 1 << 54 flags a task; the low part counts
// interrupts taken from idle. Zero: idle, an extended quiescent state.
constexpr s64 idle_task_unit = s64(1) << 56;
constexpr s64 idle_task_mask = s64(0x7f) << 56;
constexpr s64 idle_nesting_boot = idle_task_unit | (s64(1) << 54);
s64 rcu_idle_nesting = idle_nesting_boot;

namespace {

constexpr unsigned long free_offset_limit = 4096;

// Cold and out of line, so that the nesting hooks' common paths make no call.
[[gnu::noinline, gnu::cold]] void
warn_once(bool &warned, int line)
{
	if (!warned) {
		warned = true;
		warn_slowpath_null("kernel/rcu/tiny", line);
	}
}

void
queue(rcu_callback_list *list, rcu_head *head, rcu_callback_fn func)
{
	head->func = func;
	head->next = nullptr;
	irq_guard guard;
	*list->curtail = head;
	list->curtail = &head->next;
}

void
invoke(rcu_head *head)
{
	auto value = reinterpret_cast<unsigned long>(head->func);
	local_bh_disable();
	if (value < free_offset_limit)
		kfree(reinterpret_cast<char *>(head) - value);
	else
		head->func(head);
	local_bh_enable();
}

void
rcu_softirq_run(softirq_action *)
{
	rcu_run_done_callbacks(&rcu_sched_list);
	rcu_run_done_callbacks(&rcu_bh_list);
}

struct gp_waiter {
	rcu_head head;
	completion done;
	bool fired;
};

void
rcu_wake_waiter(rcu_head *head)
{
	auto *w = container_of(head, gp_waiter, head);
	w->fired = true;
	complete(&w->done);
}

// Whether a quiescent state would change the list: callbacks queued since the last one.
bool
list_has_unready(const rcu_callback_list *list)
{
	return list->head && list->donetail != list->curtail;
}

} // namespace

bool
rcu_list_quiescent(rcu_callback_list *list)
{
	if (!list_has_unready(list))
		return false;
	list->donetail = list->curtail;
	return true;
}

void
rcu_run_done_callbacks(rcu_callback_list *list)
{
	local_irq_disable();
	if (list->donetail == &list->head) {
		local_irq_enable();
		return;
	}
	rcu_head *ready = list->head;
	list->head = *list->donetail;
	*list->donetail = nullptr;
	if (list->curtail == list->donetail)
		list->curtail = &list->head;
	list->donetail = &list->head;
	local_irq_enable();

	while (ready) {
		rcu_head *next = ready->next;
		invoke(ready);
		ready = next;
	}
}

void
call_rcu_sched(rcu_head *head, rcu_callback_fn func)
{
	queue(&rcu_sched_list, head, func);
}

void
call_rcu(rcu_head *head, rcu_callback_fn func)
{
	queue(&rcu_sched_list, head, func);
}

void
call_rcu_bh(rcu_head *head, rcu_callback_fn func)
{
	queue(&rcu_bh_list, head, func);
}

namespace {

bool
lists_have_unready()
{
	return list_has_unready(&rcu_sched_list) || list_has_unready(&rcu_bh_list);
}

[[gnu::noinline]] void
note_quiescent_state_irqoff()
{
	bool sched = rcu_list_quiescent(&rcu_sched_list);
	bool bh = rcu_list_quiescent(&rcu_bh_list);
	if (sched || bh)
		softirq_raise_irqoff(RCU_SOFTIRQ);
}

// A quiescent state that finds nothing queued since the last one changes nothing: most of
// them (every interrupt that returns to idle, most context switches) end there. A callback
// an interrupt queues after this look was queued after the quiescent state.
void
note_quiescent_state()
{
	if (!lists_have_unready())
		return;
	irq_guard guard;
	note_quiescent_state_irqoff();
}

} // namespace

void
rcu_note_quiescent_state()
{
	note_quiescent_state();
}

void
rcu_note_bh_quiescent_state()
{
	if (!list_has_unready(&rcu_bh_list))
		return;
	irq_guard guard;
	if (rcu_list_quiescent(&rcu_bh_list))
		softirq_raise_irqoff(RCU_SOFTIRQ);
}

void
rcu_tick_check(int, int user)
{
	if (user || rcu_idle_nesting <= 1)
		note_quiescent_state();
	else if (!(preempt_count() & SOFTIRQ_MASK))
		rcu_note_bh_quiescent_state();
}

// The idle loop calls it with interrupts already disabled, right before the wait.
void
rcu_idle_enter()
{
	static bool warned;
	assert_irqs_disabled();
	s64 task_part = rcu_idle_nesting & idle_task_mask;
	if (!task_part)
		warn_once(warned, 110);
	s64 value = task_part == idle_task_unit ? 0 : rcu_idle_nesting - idle_task_unit;
	if (value == 0 && lists_have_unready())
		note_quiescent_state_irqoff();
	rcu_idle_nesting = value;
}

// Only interrupts change the count meanwhile, and each puts back what it found: the look
// before interrupts are disabled sees what the update does.
void
rcu_idle_exit()
{
	static bool warned;
	if (rcu_idle_nesting < 0)
		warn_once(warned, 150);
	irq_guard guard;
	if (rcu_idle_nesting & idle_task_mask)
		rcu_idle_nesting += idle_task_unit;
	else
		rcu_idle_nesting = idle_nesting_boot;
}

void
rcu_irq_enter_wrapped()
{
	static bool warned;
	warn_once(warned, 190);
}

void
rcu_irq_exit_to_idle(s64 value)
{
	static bool warned;
	if (value < 0)
		warn_once(warned, 130);
	if (value == 0 && lists_have_unready())
		note_quiescent_state_irqoff();
	rcu_idle_nesting = value;
}

void
rcu_irq_enter()
{
	irq_guard guard;
	rcu_irq_enter_irqoff();
}

void
rcu_irq_exit()
{
	irq_guard guard;
	rcu_irq_exit_irqoff();
}

__init void
rcu_boot_setup()
{
	softirq_set_handler(RCU_SOFTIRQ, rcu_softirq_run);
}

void
synchronize_sched()
{
	(void)_cond_resched();
}

void
synchronize_rcu()
{
	synchronize_sched();
}

void
wait_rcu_gp(void (*call)(rcu_head *head, rcu_callback_fn func))
{
	gp_waiter w;
	w.fired = false;
	init_completion(&w.done);
	call(&w.head, rcu_wake_waiter);

	// A caller that may sleep is outside every read-side section of both flavours unless
	// it holds preemption, bottom halves or interrupts off: its own position is then a
	// quiescent state, and the callbacks can run right here.
	if (preempt_count() == 0 && !irqs_disabled()) {
		rcu_note_quiescent_state();
		softirq_run_pending();
	}
	if (!w.fired)
		wait_for_completion(&w.done);
}

void
rcu_barrier()
{
	wait_rcu_gp(call_rcu_sched);
	wait_rcu_gp(call_rcu_bh);
}

} // namespace kernel
