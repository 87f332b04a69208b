// The real-time scheduling class: FIFO and round-robin tasks at prio 0..99, strictly by
// prio and first-in first-out within a prio, and the throttling that keeps a runaway
// real-time task from starving the rest: within every period (1 s) the real-time and
// deadline classes together may run only for a budget (0.95 s). When the budget is used up
// the whole class is withdrawn from the run queue until the period timer gives it back.
//
// Lock: every class slot runs with interrupts off (the run queue's lock); the period timer's
// callback runs in hard-interrupt context with interrupts off. The running task stays on its
// prio list.
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/time/jiffies.h>
#include <uapi/time.h>
#include <lib/compiler.h>

#include "../sched.h"

namespace kernel {

rt_budget sched_rt_budget;
int sysctl_sched_rt_period = 1000000;
int sysctl_sched_rt_runtime = 950000;
int sched_rr_timeslice = RR_TIMESLICE;

namespace {

constexpr u32 USEC_PER_TICK = 1000000 / HZ;

task_struct *
rt_task_of(rt_entity *rt_se)
{
	return container_of(rt_se, task_struct, rt);
}

bool
rt_entity_listed(const rt_entity *rt_se)
{
	return !list_empty(&rt_se->run_list);
}

void
rt_warn(int line)
{
	warn_slowpath_null("kernel/sched/rt", line);
}

// ---- The class on the run queue ----

void
rt_class_off(run_queue *rq)
{
	rt_queue *rt = &rq->rt;
	if (!rt->rt_queued)
		return;
	if (!rq->nr_running)
		panic("kernel/sched/rt: run queue empty while real-time tasks are counted");
	rq->nr_running -= rt->rt_nr_running;
	rt->rt_queued = 0;
}

void
rt_class_on(run_queue *rq)
{
	rt_queue *rt = &rq->rt;
	if (rt->rt_queued || rt->rt_throttled || !rt->rt_nr_running)
		return;
	rq->nr_running += rt->rt_nr_running;
	rt->rt_queued = 1;
}

// ---- Prio lists ----

void
bitmap_set_prio(rt_queue *rt, int prio)
{
	rt->bitmap[prio / 32] |= 1u << (prio % 32);
}

void
bitmap_clear_prio(rt_queue *rt, int prio)
{
	rt->bitmap[prio / 32] &= ~(1u << (prio % 32));
}

int
bitmap_first_prio(const rt_queue *rt)
{
	for (unsigned w = 0;; w++)
		if (rt->bitmap[w])
			return int(w * 32 + __builtin_ctz(rt->bitmap[w]));
}

void
rt_entity_unlink(rt_queue *rt, task_struct *p)
{
	rt_entity *rt_se = &p->rt;
	if (!rt_entity_listed(rt_se))
		return;
	list_del_init(&rt_se->run_list);
	if (p->prio >= 0 && p->prio < MAX_RT_PRIO && list_empty(&rt->queue[p->prio]))
		bitmap_clear_prio(rt, p->prio);
	if (p->prio < 0 || p->prio >= MAX_RT_PRIO || !rt->rt_nr_running)
		rt_warn(__LINE__);
	if (rt->rt_nr_running)
		rt->rt_nr_running--;
}

void
rt_entity_link(rt_queue *rt, task_struct *p, bool head)
{
	if (p->prio < 0 || p->prio >= MAX_RT_PRIO) {
		rt_warn(__LINE__);
		return;
	}
	list_link *queue = &rt->queue[p->prio];
	if (head)
		list_add(&p->rt.run_list, queue);
	else
		list_add_tail(&p->rt.run_list, queue);
	bitmap_set_prio(rt, p->prio);
	rt->rt_nr_running++;
}

void
rt_entity_requeue_tail(rt_queue *rt, task_struct *p)
{
	if (rt_entity_listed(&p->rt) && p->prio >= 0 && p->prio < MAX_RT_PRIO)
		list_move_tail(&p->rt.run_list, &rt->queue[p->prio]);
}

// ---- Throttling ----

void
rt_period_timer_start(rt_budget *b)
{
	if (!rt_bandwidth_enabled() || b->rt_runtime == RUNTIME_INF)
		return;
	hrtimer *timer = &b->rt_period_timer;
	while (!hrtimer_active(timer)) {
		(void)hrtimer_forward(timer, hrtimer_cb_get_time(timer), b->rt_period);
		(void)hrtimer_start(timer, hrtimer_get_expires(timer), HRTIMER_MODE_ABS);
	}
}

// Whether the budget of this period is used up; throttles the class the first time.
bool
rt_runtime_exceeded(run_queue *rq)
{
	rt_queue *rt = &rq->rt;
	if (rt->rt_throttled)
		return true;
	if (rt->rt_runtime >= u64(sched_rt_budget.rt_period))
		return false;
	if (rt->rt_time <= rt->rt_runtime)
		return false;
	if (sched_rt_budget.rt_runtime) {
		rt->rt_throttled = 1;
		static bool reported;
		if (!reported) {
			reported = true;
			printk_from_scheduler("sched: RT throttling activated\n");
		}
	} else {
		rt->rt_time = 0;
	}
	if (!rt->rt_throttled)
		return false;
	rt_class_off(rq);
	return true;
}

void
rt_update_curr(run_queue *rq)
{
	task_struct *curr = rq->curr;
	if (curr->sched_class != &rt_class)
		return;
	const s64 delta = s64(rq->clock_task - curr->fair.exec_start);
	if (delta <= 0)
		return;
	curr->fair.sum_exec_runtime += u64(delta);
	curr->fair.exec_start = rq->clock_task;

	rt_queue *rt = &rq->rt;
	if (!rt_bandwidth_enabled() || rt->rt_runtime == RUNTIME_INF)
		return;
	rt->rt_time += u64(delta);
	if (rt_runtime_exceeded(rq))
		rq_resched_current(rq);
}

// One refill for n periods that passed; whether the timer is no longer needed.
bool
rt_period_refill(rt_budget *b, u64 overrun)
{
	run_queue *rq = &runqueue;
	rt_queue *rt = &rq->rt;
	bool idle = true;
	bool requeue = false;
	if (rt->rt_time) {
		const u64 refill = overrun * rt->rt_runtime;
		rt->rt_time -= rt->rt_time < refill ? rt->rt_time : refill;
		if (rt->rt_throttled && rt->rt_time < rt->rt_runtime) {
			rt->rt_throttled = 0;
			requeue = true;
			if (rt->rt_nr_running && rq->curr == rq->idle)
				rq->skip_clock_update = -1;
		}
		if (rt->rt_time || rt->rt_nr_running)
			idle = false;
	} else if (rt->rt_nr_running) {
		idle = false;
		if (!rt->rt_throttled)
			requeue = true;
	}
	if (requeue && rt->rt_nr_running) {
		rt_class_on(rq);
		rq_resched_current(rq);
	}
	if (!rt->rt_throttled && (!rt_bandwidth_enabled() || b->rt_runtime == RUNTIME_INF))
		return true;
	return idle;
}

hrtimer_restart
rt_period_timer_fire(hrtimer *timer)
{
	rt_budget *b = container_of(timer, rt_budget, rt_period_timer);
	bool idle = false;
	for (;;) {
		u64 overrun = hrtimer_forward(timer, hrtimer_cb_get_time(timer), b->rt_period);
		if (!overrun)
			break;
		idle = rt_period_refill(b, overrun);
	}
	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

// ---- Slots ----

void
rt_enqueue_task(run_queue *rq, task_struct *p, int flags)
{
	if (flags & ENQUEUE_WAKEUP)
		p->rt.timeout = 0;
	rt_queue *rt = &rq->rt;
	rt_class_off(rq);
	rt_entity_unlink(rt, p);
	rt_entity_link(rt, p, flags & ENQUEUE_HEAD);
	rt_period_timer_start(&sched_rt_budget);
	rt_class_on(rq);
}

void
rt_dequeue_task(run_queue *rq, task_struct *p, int)
{
	rt_update_curr(rq);
	rt_class_off(rq);
	rt_entity_unlink(&rq->rt, p);
	rt_class_on(rq);
}

void
rt_yield_task(run_queue *rq)
{
	rt_entity_requeue_tail(&rq->rt, rq->curr);
}

void
rt_check_preempt_curr(run_queue *rq, task_struct *p, int)
{
	if (p->prio < rq->curr->prio)
		rq_resched_current(rq);
}

task_struct *
rt_pick_next_task(run_queue *rq, task_struct *prev)
{
	if (prev->sched_class == &rt_class)
		rt_update_curr(rq);
	rt_queue *rt = &rq->rt;
	if (!rt->rt_queued)
		return nullptr;
	if (prev->sched_class->put_prev_task)
		prev->sched_class->put_prev_task(rq, prev);
	int idx = bitmap_first_prio(rt);
	if (idx >= MAX_RT_PRIO)
		panic("kernel/sched/rt: real-time tasks counted but no prio list in use");
	list_link *queue = &rt->queue[idx];
	if (list_empty(queue))
		panic("kernel/sched/rt: prio list %d marked in use but empty", idx);
	task_struct *p = rt_task_of(list_first_entry(queue, rt_entity, run_list));
	p->fair.exec_start = rq->clock_task;
	return p;
}

void
rt_put_prev_task(run_queue *rq, task_struct *)
{
	rt_update_curr(rq);
}

void
rt_set_curr_task(run_queue *rq)
{
	rq->curr->fair.exec_start = rq->clock_task;
}

// The soft real-time CPU-time limit: once the task has run longer than the limit without
// sleeping, the CPU-time timers act on it at the next tick.
void
rt_watchdog(task_struct *p)
{
	const task_rlimit &limit = p->rlim[RLIMIT_RTTIME];
	if (limit.cur == RLIM_INFINITY)
		return;
	if (p->rt.watchdog_stamp != jiffies) {
		p->rt.timeout++;
		p->rt.watchdog_stamp = jiffies;
	}
	u32 usecs = limit.cur < limit.max ? limit.cur : limit.max;
	if (p->rt.timeout > (usecs + USEC_PER_TICK - 1) / USEC_PER_TICK)
		p->cpu_expires[2] = p->fair.sum_exec_runtime;
}

void
rt_task_tick(run_queue *rq, task_struct *p, int)
{
	rt_update_curr(rq);
	rt_watchdog(p);
	if (p->policy != SCHED_RR)
		return;
	if (--p->rt.time_slice)
		return;
	p->rt.time_slice = u32(sched_rr_timeslice);
	// Alone at its prio the task simply runs on with a fresh slice.
	if (p->rt.run_list.prev != p->rt.run_list.next) {
		rt_entity_requeue_tail(&rq->rt, p);
		rq_resched_current(rq);
	}
}

void
rt_switched_to(run_queue *rq, task_struct *p)
{
	if (p->rq_state == 1 && rq->curr != p && p->prio < rq->curr->prio)
		rq_resched_current(rq);
}

void
rt_prio_changed(run_queue *rq, task_struct *p, int oldprio)
{
	if (p->rq_state != 1)
		return;
	if (rq->curr == p) {
		if (oldprio < p->prio)
			rq_resched_current(rq);
	} else if (p->prio < rq->curr->prio) {
		rq_resched_current(rq);
	}
}

unsigned int
rt_get_rr_interval(run_queue *, task_struct *p)
{
	return p->policy == SCHED_RR ? unsigned(sched_rr_timeslice) : 0;
}

} // namespace

const scheduling_class rt_class = {
	.next = &fair_class,
	.enqueue_task = rt_enqueue_task,
	.dequeue_task = rt_dequeue_task,
	.yield_task = rt_yield_task,
	.yield_to_task = nullptr,
	.check_preempt_curr = rt_check_preempt_curr,
	.pick_next_task = rt_pick_next_task,
	.put_prev_task = rt_put_prev_task,
	.set_curr_task = rt_set_curr_task,
	.task_tick = rt_task_tick,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = rt_switched_to,
	.prio_changed = rt_prio_changed,
	.get_rr_interval = rt_get_rr_interval,
	.update_curr = rt_update_curr,
};

u64
rt_sysctl_runtime_ns(int runtime_us)
{
	return runtime_us < 0 ? RUNTIME_INF : u64(runtime_us) * 1000;
}

__init void
rt_budget_init()
{
	rt_budget *b = &sched_rt_budget;
	b->rt_period = ktime_t(u64(u32(sysctl_sched_rt_period)) * 1000);
	b->rt_runtime = rt_sysctl_runtime_ns(sysctl_sched_rt_runtime);
	hrtimer_init(&b->rt_period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	b->rt_period_timer.function = rt_period_timer_fire;
}

__init void
rt_queue_init(rt_queue *rt)
{
	for (list_link &queue : rt->queue)
		list_init(&queue);
	for (u32 &word : rt->bitmap)
		word = 0;
	bitmap_set_prio(rt, MAX_RT_PRIO);	// the search's sentinel
	rt->rt_nr_running = 0;
	rt->rt_queued = 0;
	rt->rt_throttled = 0;
	rt->rt_time = 0;
	rt->rt_runtime = sched_rt_budget.rt_runtime;
}

void
rt_deadline_runtime_charge(s64 delta)
{
	rt_queue *rt = &runqueue.rt;
	if (!rt_bandwidth_enabled())
		return;
	if (hrtimer_active(&sched_rt_budget.rt_period_timer) ||
	    rt->rt_time < sched_rt_budget.rt_runtime)
		rt->rt_time += u64(delta);
}

} // namespace kernel
