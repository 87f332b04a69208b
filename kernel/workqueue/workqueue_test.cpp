// Work queues on the board: worker names, queueing rules, what a flush waits for and what it
// does not, concurrency management when an item sleeps, cancelling a self-requeueing item,
// the refusal of a draining queue, and a delayed item across the wrap of the 32-bit jiffies.
// The cases need the work-queue pools, which start-up makes once process 1 runs the early
// init level; a boot without them passes the cases vacuously.
#include <kernel/sched/completion.h>
#include <lib/err.h>
#include <kernel/sched/kthread.h>
#include <kernel/irq/irqflags.h>
#include <kernel/time/jiffies.h>
#include <kernel/sched/preempt.h>
#include <kernel/ktest.h>
#include <kernel/sched/sched.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>
#include <kernel/workqueue/workqueue.h>
#include <lib/string.h>

#include "workqueue_internal.h"

namespace kernel {

namespace {

bool
pools_up()
{
	return system_wq != nullptr;
}

// An item that logs its tag and, when given a gate, waits for it.
struct test_item {
	work_struct work;
	char tag;
	char *log;
	completion *gate;
	completion started;
	task_struct *runner;
	volatile int runs;
};

void
test_item_fn(work_struct *work)
{
	auto *item = container_of(work, test_item, work);
	item->runner = get_current();
	item->runs = item->runs + 1;
	complete(&item->started);
	if (item->gate)
		wait_for_completion(item->gate);
	if (item->log) {
		size_t n = strlen(item->log);
		item->log[n] = item->tag;
		item->log[n + 1] = 0;
	}
}

void
test_item_init(test_item *item, char tag, char *log, completion *gate)
{
	INIT_WORK(&item->work, test_item_fn);
	item->tag = tag;
	item->log = log;
	item->gate = gate;
	init_completion(&item->started);
	item->runner = nullptr;
	item->runs = 0;
}

struct flusher_arg {
	workqueue_struct *wq;
	completion done;
	void (*op)(workqueue_struct *wq);
};

int
flusher_main(void *arg)
{
	auto *f = static_cast<flusher_arg *>(arg);
	f->op(f->wq);
	complete(&f->done);
	return 0;
}

task_struct *
start_flusher(flusher_arg *f, workqueue_struct *wq, void (*op)(workqueue_struct *))
{
	f->wq = wq;
	f->op = op;
	init_completion(&f->done);
	return kthread_run(flusher_main, f, "ktest-flusher");
}

} // namespace

KTEST(workqueue, the_pools_first_workers_carry_their_kworker_names)
{
	if (!pools_up())
		return;
	struct {
		work_pool *pool;
		const char *name;
	} cases[] = {
		{&cpu_worker_pools[0], "kworker/0:0"},
		{&cpu_worker_pools[1], "kworker/0:0H"},
		{system_unbound_wq->dfl_pwq->pool, "kworker/u2:0"},
	};
	for (auto &c : cases) {
		bool found = false;
		worker *w;
		list_for_each_entry(w, &c.pool->workers, node)
			found |= w->id == 0 && !strcmp(w->task->comm, c.name);
		KTEST_EXPECT(found);
	}
	KTEST_EXPECT_EQ(system_unbound_wq->dfl_pwq->pool->id, 2);
	// Queue names keep 23 characters.
	KTEST_EXPECT_STREQ(system_freezable_power_efficient_wq->name, "events_freezable_power_");
	KTEST_EXPECT_EQ(system_unbound_wq->saved_max_active, 512);
	KTEST_EXPECT_EQ(system_wq->saved_max_active, 256);

	// A queue for memory reclaim has a rescuer thread named after it.
	workqueue_struct *wq = alloc_workqueue("ktest_reclaim", WQ_MEM_RECLAIM, 1);
	KTEST_EXPECT(wq != nullptr && wq->rescuer != nullptr);
	if (wq && wq->rescuer) {
		KTEST_EXPECT_STREQ(wq->rescuer->task->comm, "ktest_reclaim");
		KTEST_EXPECT(current_is_rescuer() == false);
	}
	if (wq)
		destroy_workqueue(wq);
}

KTEST(workqueue, an_item_queues_once_while_pending_and_again_once_it_runs)
{
	if (!pools_up())
		return;
	workqueue_struct *wq = alloc_workqueue("ktest_once", 0, 0);
	KTEST_ASSERT(wq != nullptr);
	completion gate;
	init_completion(&gate);
	test_item item;
	test_item_init(&item, 'x', nullptr, &gate);

	KTEST_EXPECT(!flush_work(&item.work));	// idle: nothing to wait for
	KTEST_EXPECT(queue_work(wq, &item.work));
	KTEST_EXPECT(!queue_work(wq, &item.work));
	KTEST_EXPECT_EQ(work_busy(&item.work), WORK_BUSY_PENDING);
	wait_for_completion(&item.started);
	KTEST_EXPECT_EQ(work_busy(&item.work), WORK_BUSY_RUNNING);
	// Running, no longer pending: a second run is queued behind the first.
	KTEST_EXPECT(queue_work(wq, &item.work));
	complete_all(&gate);
	KTEST_EXPECT(flush_work(&item.work));
	KTEST_EXPECT_EQ(item.runs, 2);
	KTEST_EXPECT_EQ(work_busy(&item.work), 0u);
	destroy_workqueue(wq);
}

KTEST(workqueue, flush_waits_for_items_queued_before_it_and_not_for_later_ones)
{
	if (!pools_up())
		return;
	workqueue_struct *wq = alloc_workqueue("ktest_flush", 0, 1);
	KTEST_ASSERT(wq != nullptr);
	char log[8] = "";
	completion gate_a, gate_c;
	init_completion(&gate_a);
	init_completion(&gate_c);
	test_item a, b, c;
	test_item_init(&a, 'a', log, &gate_a);
	test_item_init(&b, 'b', log, nullptr);
	test_item_init(&c, 'c', log, &gate_c);

	KTEST_EXPECT(queue_work(wq, &a.work));
	KTEST_EXPECT(queue_work(wq, &b.work));
	wait_for_completion(&a.started);
	KTEST_EXPECT(workqueue_congested(WORK_CPU_UNBOUND, wq));	// b waits: maximum 1

	flusher_arg f;
	task_struct *t = start_flusher(&f, wq, flush_workqueue);
	KTEST_ASSERT(!IS_ERR(t));
	schedule_timeout_uninterruptible(2);	// the flusher is waiting now
	KTEST_EXPECT(!completion_done(&f.done));
	KTEST_EXPECT(queue_work(wq, &c.work));	// after the flush began

	complete(&gate_a);
	// c blocks on its gate: a flush that waited for it would never end.
	KTEST_EXPECT(wait_for_completion_timeout(&f.done, 100) > 0);
	KTEST_EXPECT_STREQ(log, "ab");
	complete(&gate_c);
	flush_workqueue(wq);
	KTEST_EXPECT_STREQ(log, "abc");
	destroy_workqueue(wq);
}

namespace {

// One of many concurrent flushers: how many items had run when its flush returned.
struct colour_flusher {
	workqueue_struct *wq;
	const volatile int *ran;
	int ran_at_return;
	completion done;
};

int
colour_flusher_main(void *arg)
{
	auto *f = static_cast<colour_flusher *>(arg);
	flush_workqueue(f->wq);
	f->ran_at_return = *f->ran;
	complete(&f->done);
	return 0;
}

struct counted_item {
	work_struct work;
	volatile int *ran;
	completion *gate;
};

void
counted_item_fn(work_struct *work)
{
	auto *item = container_of(work, counted_item, work);
	if (item->gate)
		wait_for_completion(item->gate);
	*item->ran = *item->ran + 1;
}

} // namespace

// 15 colours: with 14 flushes in progress the next ones overflow, and every flush still
// returns only once the items queued before it have run.
KTEST(workqueue, flushes_beyond_the_colours_wait_on_the_overflow_list_in_order)
{
	if (!pools_up())
		return;
	constexpr int flushers = 17;
	workqueue_struct *wq = alloc_workqueue("ktest_colours", 0, 1);
	KTEST_ASSERT(wq != nullptr);
	static counted_item items[flushers];
	static colour_flusher f[flushers];
	volatile int ran = 0;
	completion gate;
	init_completion(&gate);
	for (int i = 0; i < flushers; i++) {
		INIT_WORK(&items[i].work, counted_item_fn);
		items[i].ran = &ran;
		items[i].gate = i == 0 ? &gate : nullptr;
		KTEST_EXPECT(queue_work(wq, &items[i].work));
		f[i].wq = wq;
		f[i].ran = &ran;
		f[i].ran_at_return = -1;
		init_completion(&f[i].done);
		task_struct *t = kthread_run(colour_flusher_main, &f[i], "ktest-colour");
		KTEST_ASSERT(!IS_ERR(t));
		schedule_timeout_uninterruptible(1);	// it is waiting in its flush now
	}
	KTEST_EXPECT(!list_empty(&wq->flusher_overflow));
	complete(&gate);
	for (int i = 0; i < flushers; i++) {
		wait_for_completion(&f[i].done);
		if (f[i].ran_at_return < i + 1)
			ktest_fail(ktest_self, __FILE__, __LINE__, "flusher %d returned after %d items",
				i, f[i].ran_at_return);
	}
	KTEST_EXPECT(list_empty(&wq->flusher_overflow) && list_empty(&wq->flusher_queue));
	KTEST_EXPECT(wq->first_flusher == nullptr);
	KTEST_EXPECT_EQ(wq->flush_color, wq->work_color);
	destroy_workqueue(wq);
}

KTEST(workqueue, an_ordered_queue_runs_one_item_at_a_time_on_the_shared_unbound_pool)
{
	if (!pools_up())
		return;
	workqueue_struct *wq = alloc_ordered_workqueue("ktest_ordered", 0);
	KTEST_ASSERT(wq != nullptr);
	KTEST_EXPECT_EQ(wq->saved_max_active, 1);
	KTEST_EXPECT(wq->dfl_pwq && wq->dfl_pwq->pool == system_unbound_wq->dfl_pwq->pool);
	int pool_refs = wq->dfl_pwq->pool->refcnt;

	char log[8] = "";
	completion gate;
	init_completion(&gate);
	test_item a, b, c;
	test_item_init(&a, 'a', log, &gate);
	test_item_init(&b, 'b', log, nullptr);
	test_item_init(&c, 'c', log, nullptr);
	KTEST_EXPECT(queue_work(wq, &a.work));
	KTEST_EXPECT(queue_work(wq, &b.work));
	KTEST_EXPECT(queue_work(wq, &c.work));
	wait_for_completion(&a.started);
	schedule_timeout_uninterruptible(2);
	KTEST_EXPECT_EQ(b.runs, 0);	// a sleeps, but the queue runs only one at a time
	complete(&gate);
	flush_workqueue(wq);
	KTEST_EXPECT_STREQ(log, "abc");

	// The last pool_workqueue reference frees the queue from system_wq and gives the pool
	// reference back.
	work_pool *pool = system_unbound_wq->dfl_pwq->pool;
	destroy_workqueue(wq);
	flush_scheduled_work();
	KTEST_EXPECT_EQ(pool->refcnt, pool_refs - 1);
}

KTEST(workqueue, a_sleeping_item_hands_the_pool_to_another_worker)
{
	if (!pools_up())
		return;
	completion gate;
	init_completion(&gate);
	test_item sleeper, second;
	test_item_init(&sleeper, 's', nullptr, &gate);
	test_item_init(&second, 't', nullptr, nullptr);

	KTEST_EXPECT(queue_work(system_wq, &sleeper.work));
	KTEST_EXPECT(queue_work(system_wq, &second.work));
	// The second item runs while the first still sleeps, on another worker (made by the
	// manager when none was idle).
	KTEST_EXPECT(wait_for_completion_timeout(&second.started, 200) > 0);
	KTEST_EXPECT(!completion_done(&gate));
	KTEST_EXPECT(second.runner != sleeper.runner);
	KTEST_EXPECT(second.runner->task_flags & TF_WQ_WORKER);
	complete(&gate);
	flush_work(&sleeper.work);
	flush_work(&second.work);
}

namespace {

struct requeue_item {
	work_struct work;
	workqueue_struct *wq;
	volatile int runs;
};

void
requeue_fn(work_struct *work)
{
	auto *item = container_of(work, requeue_item, work);
	item->runs = item->runs + 1;
	schedule_timeout_uninterruptible(1);
	queue_work(item->wq, work);
}

} // namespace

KTEST(workqueue, cancel_sync_stops_an_item_that_requeues_itself)
{
	if (!pools_up())
		return;
	requeue_item item;
	INIT_WORK(&item.work, requeue_fn);
	item.wq = system_wq;
	item.runs = 0;
	KTEST_EXPECT(queue_work(system_wq, &item.work));
	schedule_timeout_uninterruptible(5);
	KTEST_EXPECT(item.runs > 1);

	cancel_work_sync(&item.work);
	KTEST_EXPECT_EQ(work_busy(&item.work), 0u);
	int runs = item.runs;
	schedule_timeout_uninterruptible(5);
	KTEST_EXPECT_EQ(item.runs, runs);
	KTEST_EXPECT_EQ(item.work.data, WORK_STRUCT_NO_POOL);
}

KTEST(workqueue, a_draining_queue_refuses_outside_items_and_leaves_them_queueable)
{
	if (!pools_up())
		return;
	workqueue_struct *wq = alloc_workqueue("ktest_drain", 0, 0);
	KTEST_ASSERT(wq != nullptr);
	completion gate;
	init_completion(&gate);
	test_item busy, outsider;
	test_item_init(&busy, 'b', nullptr, &gate);
	test_item_init(&outsider, 'o', nullptr, nullptr);
	KTEST_EXPECT(queue_work(wq, &busy.work));
	wait_for_completion(&busy.started);

	flusher_arg f;
	task_struct *t = start_flusher(&f, wq, drain_workqueue);
	KTEST_ASSERT(!IS_ERR(t));
	schedule_timeout_uninterruptible(2);
	KTEST_EXPECT(wq->flags & __WQ_DRAINING);

	// The refusal is a caller's mistake and is reported once; this case expects it.
	bool reported = wq_warned_queue_while_draining;
	wq_warned_queue_while_draining = true;
	KTEST_EXPECT(!queue_work(wq, &outsider.work));
	wq_warned_queue_while_draining = reported;
	KTEST_EXPECT(!work_pending(&outsider.work));

	complete(&gate);
	wait_for_completion(&f.done);
	KTEST_EXPECT(!(wq->flags & __WQ_DRAINING));
	KTEST_EXPECT(queue_work(wq, &outsider.work));
	flush_work(&outsider.work);
	KTEST_EXPECT_EQ(outsider.runs, 1);
	destroy_workqueue(wq);
}

KTEST(workqueue, mod_delayed_work_replaces_a_pending_delay_and_queues_an_idle_item)
{
	if (!pools_up())
		return;
	struct delayed_item {
		delayed_work dwork;
		volatile int runs;
	};
	static delayed_item item;
	INIT_DELAYED_WORK(&item.dwork, [](work_struct *work) {
		auto *it = container_of(work, delayed_item, dwork.work);
		it->runs = it->runs + 1;
	});
	item.runs = 0;
	KTEST_EXPECT(!mod_delayed_work(system_wq, &item.dwork, 2));	// idle: queued
	KTEST_EXPECT(queue_delayed_work(system_wq, &item.dwork, 1000) == false);
	KTEST_EXPECT(mod_delayed_work(system_wq, &item.dwork, 1000));	// pending: re-armed
	KTEST_EXPECT(mod_delayed_work(system_wq, &item.dwork, 1));
	schedule_timeout_uninterruptible(10);
	KTEST_EXPECT_EQ(item.runs, 1);

	KTEST_EXPECT(queue_delayed_work(system_wq, &item.dwork, 1000));
	KTEST_EXPECT(cancel_delayed_work(&item.dwork));
	KTEST_EXPECT(!cancel_delayed_work(&item.dwork));
	KTEST_EXPECT(!work_pending(&item.dwork.work));
	KTEST_EXPECT(queue_delayed_work(system_wq, &item.dwork, 1000));
	KTEST_EXPECT(flush_delayed_work(&item.dwork));	// cut short, then waited for
	KTEST_EXPECT_EQ(item.runs, 2);
}

KTEST(workqueue, an_item_that_leaves_an_atomic_section_open_is_reported_and_the_worker_goes_on)
{
	if (!pools_up())
		return;
	struct {
		void (*fn)(work_struct *);
	} cases[] = {
		{[](work_struct *) { preempt_disable(); }},
		{[](work_struct *) { local_irq_disable(); }},
	};
	for (auto &c : cases) {
		u32 mark = ktest_log_mark();
		work_struct leaky;
		INIT_WORK(&leaky, c.fn);
		KTEST_EXPECT(queue_work(system_wq, &leaky));
		flush_work(&leaky);
		KTEST_EXPECT(ktest_logged_since(mark, "BUG: workqueue leaked lock or atomic: kworker/"));
		KTEST_EXPECT(ktest_logged_since(mark, "     last function: "));

		test_item next;
		test_item_init(&next, 'n', nullptr, nullptr);
		KTEST_EXPECT(queue_work(system_wq, &next.work));
		flush_work(&next.work);
		KTEST_EXPECT_EQ(next.runs, 1);
	}
}

KTEST(workqueue, max_active_is_clamped_and_reported)
{
	if (!pools_up())
		return;
	u32 mark = ktest_log_mark();
	workqueue_struct *wq = alloc_workqueue("ktest_clamp", 0, 1000);
	KTEST_ASSERT(wq != nullptr);
	KTEST_EXPECT_EQ(wq->saved_max_active, 512);
	KTEST_EXPECT(ktest_logged_since(mark, "workqueue: max_active 1000 requested for ktest_clamp "
		"is out of range, clamping between 1 and 512"));
	workqueue_set_max_active(wq, 0);
	KTEST_EXPECT_EQ(wq->saved_max_active, 1);
	destroy_workqueue(wq);
}

namespace {

// The high-priority pool grows here and is looked at again after the wrap wait below.
unsigned long surplus_idle_since;

} // namespace

KTEST(workqueue, y_items_that_all_sleep_make_the_pool_grow)
{
	if (!pools_up())
		return;
	constexpr int sleepers = 5;
	static test_item items[sleepers];
	completion gate;
	init_completion(&gate);
	for (test_item &item : items) {
		test_item_init(&item, 'z', nullptr, &gate);
		KTEST_EXPECT(queue_work(system_highpri_wq, &item.work));
	}
	// Each sleeper hands the pool on; with no idle worker left the manager makes one.
	for (test_item &item : items)
		KTEST_EXPECT(wait_for_completion_timeout(&item.started, 500) > 0);
	complete_all(&gate);
	for (test_item &item : items)
		flush_work(&item.work);
	work_pool *pool = &cpu_worker_pools[1];
	KTEST_EXPECT(pool->nr_workers > sleepers);
	surplus_idle_since = jiffies;
}

// The 32-bit jiffies wrap 300 s after boot; an item put across the wrap must run after its
// delay, neither at once nor never. Last in the suite: it waits for the wrap.
KTEST(workqueue, z_a_delayed_item_runs_after_its_delay_across_the_jiffies_wrap)
{
	// Only a run that has not passed the wrap yet can put an item across it.
	if (!pools_up() || static_cast<long>(jiffies) >= -20)
		return;
	while (static_cast<long>(jiffies) < -20)
		schedule_timeout_uninterruptible(static_cast<long>(jiffies) < -1000 ? 500 : 1);
	struct stamp_item {
		delayed_work dwork;
		volatile unsigned long ran_at;
		completion done;
	};
	static stamp_item item;
	INIT_DELAYED_WORK(&item.dwork, [](work_struct *work) {
		auto *it = container_of(work, stamp_item, dwork.work);
		it->ran_at = jiffies;
		complete(&it->done);
	});
	init_completion(&item.done);
	unsigned long queued_at = jiffies;
	KTEST_EXPECT(queue_delayed_work(system_wq, &item.dwork, 30));
	KTEST_EXPECT(time_after(item.dwork.timer.expires, queued_at));
	KTEST_EXPECT(item.dwork.timer.expires < queued_at);	// the expiry has wrapped
	KTEST_EXPECT(wait_for_completion_timeout(&item.done, 200) > 0);
	KTEST_EXPECT(item.ran_at - queued_at >= 30);
	KTEST_EXPECT(item.ran_at - queued_at < 40);
}

// Idle workers beyond two spares retire 300 s after they became idle, the oldest first.
KTEST(workqueue, zz_surplus_idle_workers_retire_after_300_seconds)
{
	if (!pools_up() || !surplus_idle_since)
		return;
	work_pool *pool = &cpu_worker_pools[1];
	while (!time_after(jiffies, surplus_idle_since + IDLE_WORKER_TIMEOUT + 100))
		schedule_timeout_uninterruptible(100);
	KTEST_EXPECT_EQ(pool->nr_workers, IDLE_SPARE_WORKERS);
	KTEST_EXPECT_EQ(pool->nr_idle, IDLE_SPARE_WORKERS);
	int attached = 0;
	worker *w;
	list_for_each_entry(w, &pool->workers, node)
		attached++;
	KTEST_EXPECT_EQ(attached, IDLE_SPARE_WORKERS);
}

} // namespace kernel
