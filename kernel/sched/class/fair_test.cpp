// The fair class seen from running threads: two spinning threads at nice 0 and nice 5 share
// the processor about 3:1, and each one's virtual runtime grows by its runtime scaled with
// 1024 / weight.
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/ktest.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <ktest/test_thread.h>
#include <lib/div64.h>

#include "../sched.h"

namespace kernel {

namespace {

// Together the two threads run this long before they stop (50 ticks).
constexpr u64 shared_runtime_ns = 500000000;

struct spinner {
	test_thread *self;
	test_thread *other;
	volatile bool *stop;
	u64 runtime_start, runtime_end;
	u64 vruntime_start, vruntime_end;
};

void
spin(void *arg)
{
	auto *s = static_cast<spinner *>(arg);
	s->runtime_start = task_runtime_ns(&s->self->task);
	s->vruntime_start = s->self->task.fair.vruntime;
	while (!*s->stop) {
		const u64 mine = task_runtime_ns(&s->self->task);
		const u64 theirs = task_runtime_ns(&s->other->task);
		if (mine + theirs >= shared_runtime_ns)
			*s->stop = true;
		(void)_cond_resched();
	}
	s->runtime_end = task_runtime_ns(&s->self->task);
	s->vruntime_end = s->self->task.fair.vruntime;
}

} // namespace

KTEST(sched_fair, nice_0_and_nice_5_share_about_3_to_1)
{
	volatile bool stop = false;
	spinner a = {}, b = {};
	a.self = test_thread_create(spin, &a, 0);
	b.self = test_thread_create(spin, &b, 5);
	KTEST_ASSERT(a.self && b.self);
	a.other = b.self;
	b.other = a.self;
	a.stop = b.stop = &stop;
	test_thread_start(a.self);
	test_thread_start(b.self);
	test_thread_finish(a.self);
	test_thread_finish(b.self);

	const u64 ran_a = a.runtime_end - a.runtime_start;
	const u64 ran_b = b.runtime_end - b.runtime_start;
	KTEST_EXPECT(ran_b > 0);
	if (!ran_b)
		return;
	// 1024 / 335 = 3.06; allow for a tick either way of the nice 5 share.
	const u32 ran_b_us = u32(div_u64(ran_b, 1000));
	const u64 ratio_x100 = ran_b_us ? div_u64(div_u64(ran_a, 1000) * 100, ran_b_us) : 0;
	if (ratio_x100 < 250 || ratio_x100 > 380)
		ktest_fail(ktest_self, __FILE__, __LINE__, "share %llu:%llu", ran_a, ran_b);
	// Virtual runtime: exactly the runtime at nice 0, 1024/335 of it at nice 5.
	KTEST_EXPECT_EQ(a.vruntime_end - a.vruntime_start, ran_a);
	const u64 scaled_b = (b.vruntime_end - b.vruntime_start) * 335;
	const u64 expect_b = ran_b * 1024;
	const u64 slack = div_u64(expect_b, 100);
	KTEST_EXPECT(scaled_b <= expect_b + slack && scaled_b + slack >= expect_b);
}

} // namespace kernel

namespace kernel {

namespace {

constexpr u64 ms = 1000000;

// A task for a private run queue, with thread information of its own so that a reschedule
// request lands there and not on a real task. Kept static: task records are too big for a
// kernel stack.
struct private_task {
	task_struct task;
	thread_info info;

	void
	init(int nice, u32 policy = SCHED_NORMAL)
	{
		task = {};
		info = {};
		task.kernel_stack = &info;
		task.policy = policy;
		task.static_prio = task.normal_prio = task.prio = DEFAULT_PRIO + nice;
		task.sched_class = &fair_class;
		task_load_weight_set(&task);
	}
};

} // namespace

KTEST(sched_fair, a_woken_sleeper_gets_at_most_half_the_latency_of_credit)
{
	run_queue rq = {};
	fair_queue_init(&rq.fair);
	rq.fair.min_vruntime = 100 * ms;
	struct {
		u64 vruntime;
		u64 placed;
	} cases[] = {
		{0, 97 * ms},		// slept long: minimum - 3 ms
		{99 * ms, 99 * ms},	// slept briefly: keeps its own
		{101 * ms, 101 * ms},
	};
	for (auto &c : cases) {
		static private_task p;
		p.init(0);
		p.task.fair.vruntime = c.vruntime;
		fair_class.enqueue_task(&rq, &p.task, ENQUEUE_WAKEUP);
		KTEST_EXPECT_EQ(p.task.fair.vruntime, c.placed);
		fair_class.dequeue_task(&rq, &p.task, DEQUEUE_SLEEP);
	}
	KTEST_EXPECT_EQ(rq.nr_running, 0u);
}

KTEST(sched_fair, wake_up_preemption_needs_a_lead_beyond_the_scaled_granularity)
{
	struct {
		u32 curr_policy;
		u32 woken_policy;
		int woken_nice;
		u64 lead;	// the running task's virtual runtime ahead of the woken one
		bool preempts;
	} cases[] = {
		{SCHED_NORMAL, SCHED_NORMAL, 0, ms / 2, false},
		{SCHED_NORMAL, SCHED_NORMAL, 0, 3 * ms / 2, true},
		{SCHED_NORMAL, SCHED_NORMAL, 19, 5 * ms, false},	// granularity 68 ms at weight 15
		{SCHED_NORMAL, SCHED_NORMAL, 19, 70 * ms, true},
		{SCHED_NORMAL, SCHED_BATCH, 0, 5 * ms, false},
		{SCHED_NORMAL, SCHED_IDLE, 0, 5 * ms, false},
		{SCHED_IDLE, SCHED_NORMAL, 0, 0, true},
	};
	for (auto &c : cases) {
		run_queue rq = {};
		fair_queue_init(&rq.fair);
		static private_task curr, woken;
		curr.init(0, c.curr_policy);
		woken.init(c.woken_nice, c.woken_policy);
		rq.curr = &curr.task;
		fair_class.enqueue_task(&rq, &curr.task, 0);
		fair_class.set_curr_task(&rq);
		woken.task.fair.vruntime = curr.task.fair.vruntime - c.lead;
		fair_class.check_preempt_curr(&rq, &woken.task, 0);
		KTEST_EXPECT_EQ((curr.info.flags & thread_flag::need_resched) != 0, c.preempts);
		fair_class.put_prev_task(&rq, &curr.task);
		fair_class.dequeue_task(&rq, &curr.task, DEQUEUE_SLEEP);
	}
}

} // namespace kernel

namespace kernel {

namespace {

// The waiting entities' virtual runtimes in tree order, and how many there are.
unsigned
tree_in_order(const fair_queue *cfs, u64 *out, unsigned room)
{
	unsigned n = 0;
	for (rbtree_node *node = rb_first(&cfs->tasks_timeline); node && n < room;
	     node = rb_next(node))
		out[n++] = container_of(node, fair_entity, run_node)->vruntime;
	return n;
}

} // namespace

KTEST(sched_fair, the_run_tree_keeps_its_order_and_leftmost_as_entities_leave)
{
	// Removal orders over three entities: the root with children, inner leaves, and the
	// last one alone in the tree, which takes the short way out.
	const u64 vruntimes[3] = {20 * ms, 10 * ms, 30 * ms};
	const unsigned orders[][3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}, {0, 1, 2}};
	static private_task tasks[3];
	for (const auto &order : orders) {
		run_queue rq = {};
		fair_queue_init(&rq.fair);
		for (unsigned i = 0; i < 3; i++) {
			tasks[i].init(0);
			tasks[i].task.fair.vruntime = vruntimes[i];
			fair_class.enqueue_task(&rq, &tasks[i].task, ENQUEUE_WAKEUP);
		}
		bool left[3] = {true, true, true};
		for (unsigned step = 0; step < 3; step++) {
			fair_class.dequeue_task(&rq, &tasks[order[step]].task, DEQUEUE_SLEEP);
			left[order[step]] = false;
			u64 want[3];
			unsigned n_want = 0;
			for (u64 v = 10 * ms; v <= 30 * ms; v += 10 * ms)
				for (unsigned i = 0; i < 3; i++)
					if (left[i] && vruntimes[i] == v)
						want[n_want++] = v;
			u64 got[3];
			KTEST_EXPECT_EQ(tree_in_order(&rq.fair, got, 3), n_want);
			for (unsigned i = 0; i < n_want; i++)
				KTEST_EXPECT_EQ(got[i], want[i]);
			const fair_entity *first = n_want ? container_of(rq.fair.rb_leftmost,
									  fair_entity, run_node)
							  : nullptr;
			KTEST_EXPECT_EQ(first ? first->vruntime : 0, n_want ? want[0] : 0);
			KTEST_EXPECT_EQ(!rq.fair.rb_leftmost, n_want == 0);
		}
		KTEST_EXPECT(rb_empty_root(&rq.fair.tasks_timeline));
		// The emptied tree takes a new entity as its root again.
		tasks[0].init(0);
		tasks[0].task.fair.vruntime = rq.fair.min_vruntime;
		fair_class.enqueue_task(&rq, &tasks[0].task, ENQUEUE_WAKEUP);
		KTEST_EXPECT_EQ(rq.fair.rb_leftmost, &tasks[0].task.fair.run_node);
		fair_class.dequeue_task(&rq, &tasks[0].task, DEQUEUE_SLEEP);
		KTEST_EXPECT(rb_empty_root(&rq.fair.tasks_timeline));
	}
}

} // namespace kernel
