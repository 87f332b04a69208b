// The one-processor RCU: callbacks wait for a quiescent state that comes after them and run
// in queue order from the RCU softirq; which context a tick comes from decides which lists
// it moves; an interrupt that returns to idle ends a grace period; an offset instead of a
// function frees the object; and a barrier returns after everything queued has run.
#include <kernel/container_of.h>
#include <kernel/irq/irqflags.h>
#include <kernel/irq/softirq.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/preempt.h>
#include <ktest/ktest_masked_irqs.h>

#include "rcu_internal.h"

namespace kernel {

namespace {

struct traced {
	rcu_head head;
	char name;
};

char order[8];
unsigned order_len;

void
order_reset()
{
	order_len = 0;
	order[0] = 0;
}

void
trace_callback(rcu_head *head)
{
	if (order_len < sizeof order - 1) {
		order[order_len++] = container_of(head, traced, head)->name;
		order[order_len] = 0;
	}
}

// Lets everything queued so far through, so that a case starts from empty lists.
void
drain_lists()
{
	rcu_note_quiescent_state();
	softirq_run_pending();
}

bool
list_ready(const rcu_callback_list *list)
{
	return list->donetail != &list->head;
}

} // namespace

KTEST(rcu, callbacks_wait_for_a_later_quiescent_state_and_run_in_queue_order)
{
	ktest_masked_irqs_on irqs_on;
	drain_lists();
	order_reset();
	traced a{{}, 'A'}, b{{}, 'B'}, c{{}, 'C'};
	u32 flags = local_irq_save();
	call_rcu(&a.head, trace_callback);
	call_rcu_sched(&b.head, trace_callback);
	local_irq_restore(flags);
	softirq_run_pending();
	KTEST_EXPECT_STREQ(order, "");

	rcu_note_quiescent_state();
	call_rcu(&c.head, trace_callback);
	KTEST_EXPECT(softirq_pending() & (1u << RCU_SOFTIRQ));
	softirq_run_pending();
	KTEST_EXPECT_STREQ(order, "AB");

	rcu_note_quiescent_state();
	softirq_run_pending();
	KTEST_EXPECT_STREQ(order, "ABC");
	KTEST_EXPECT(rcu_sched_list.head == nullptr);
	KTEST_EXPECT(rcu_sched_list.curtail == &rcu_sched_list.head);
}

KTEST(rcu, a_tick_moves_the_lists_its_context_allows)
{
	ktest_masked_irqs_on irqs_on;
	const struct {
		const char *from;
		int user;
		u32 count_add;
		bool sched_moves, bh_moves;
	} cases[] = {
		{"user mode", 1, 0, true, true},
		{"softirq processing", 0, SOFTIRQ_OFFSET, false, false},
		{"kernel mode", 0, 0, false, true},
	};
	for (const auto &c : cases) {
		drain_lists();
		traced s{{}, 's'}, b{{}, 'b'};
		irq_guard guard;
		call_rcu_sched(&s.head, trace_callback);
		call_rcu_bh(&b.head, trace_callback);
		preempt_count_add(c.count_add);
		rcu_tick_check(0, c.user);
		preempt_count_sub(c.count_add);
		if (list_ready(&rcu_sched_list) != c.sched_moves ||
		    list_ready(&rcu_bh_list) != c.bh_moves)
			ktest_fail(ktest_self, __FILE__, __LINE__, "a tick from %s", c.from);
		// Both have to be gone before the records leave scope.
		rcu_note_quiescent_state();
		local_irq_enable();
		softirq_run_pending();
	}
}

KTEST(rcu, an_interrupt_returning_to_idle_ends_the_grace_period)
{
	ktest_masked_irqs_on irqs_on;
	drain_lists();
	order_reset();
	traced a{{}, 'I'};
	irq_guard guard;
	s64 saved = rcu_idle_nesting;
	rcu_idle_nesting = 0;		// idle
	rcu_irq_enter();
	call_rcu(&a.head, trace_callback);
	KTEST_EXPECT(!list_ready(&rcu_sched_list));
	rcu_irq_exit();
	KTEST_EXPECT_EQ(rcu_idle_nesting, 0);
	KTEST_EXPECT(list_ready(&rcu_sched_list));
	KTEST_EXPECT(softirq_pending() & (1u << RCU_SOFTIRQ));
	rcu_idle_nesting = saved;
	local_irq_enable();
	softirq_run_pending();
	KTEST_EXPECT_STREQ(order, "I");
}

KTEST(rcu, idle_entry_and_exit_keep_the_task_nesting)
{
	ktest_masked_irqs_on irqs_on;
	irq_guard guard;
	s64 saved = rcu_idle_nesting;
	rcu_idle_enter();
	KTEST_EXPECT_EQ(rcu_idle_nesting, 0);
	rcu_idle_exit();
	KTEST_EXPECT_EQ(rcu_idle_nesting, s64(0x0140000000000000));
	rcu_idle_nesting = saved;
}

KTEST(rcu, an_offset_in_place_of_a_function_frees_the_object)
{
	ktest_masked_irqs_on irqs_on;
	drain_lists();
	struct object {
		char before[24];
		rcu_head head;
	};
	static_assert(offsetof(object, head) == 24);
	auto *obj = static_cast<object *>(kmalloc(sizeof(object), GFP_KERNEL));
	KTEST_ASSERT(obj != nullptr);
	call_rcu(&obj->head, rcu_free_offset(24));
	drain_lists();
	// The freed block is the one the same size class hands out next.
	void *again = kmalloc(sizeof(object), GFP_KERNEL);
	KTEST_EXPECT(again == obj);
	kfree(again);
}

KTEST(rcu, a_barrier_returns_after_every_queued_callback_has_run)
{
	ktest_masked_irqs_on irqs_on;
	drain_lists();
	order_reset();
	traced a{{}, 'a'}, b{{}, 'b'};
	call_rcu(&a.head, trace_callback);
	call_rcu_bh(&b.head, trace_callback);
	rcu_barrier();
	KTEST_EXPECT_STREQ(order, "ab");
	synchronize_sched();
}

} // namespace kernel
