// The deadline scheduling class: tasks with a reservation (a runtime in every period and a
// relative deadline) at prio -1, above every real-time task. The queued task with the
// earliest absolute deadline runs; a constant-bandwidth server enforces the reservation: a
// task that used up its runtime is throttled until its deadline, when a timer replenishes
// it. Deadline runtime is also charged to the real-time budget, so that both classes
// together keep the real-time throttling limit.
//
// Lock: every slot runs with interrupts off (the run queue's lock); the replenishment timer
// runs in hard-interrupt context with interrupts off. The running task stays in the tree.
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/time/hrtimer.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <uapi/time.h>

#include "../sched.h"

namespace kernel {

namespace {

bool
dl_prio(int prio)
{
	return prio < 0;
}

bool
dl_time_before(u64 a, u64 b)
{
	return s64(a - b) < 0;
}

task_struct *
dl_task_of(deadline_entity *dl_se)
{
	return container_of(dl_se, task_struct, dl);
}

deadline_entity *
entity_of(rbtree_node *node)
{
	return container_of(node, deadline_entity, rb_node);
}

bool
entity_in_tree(const deadline_entity *dl_se)
{
	return !rb_empty_node(&dl_se->rb_node);
}

void
dl_warn(int line)
{
	warn_slowpath_null("kernel/sched/deadline", line);
}

// The entity whose reservation p uses: a deadline donor's while p is boosted by one.
deadline_entity *
parameter_source(task_struct *p)
{
	task_struct *donor = rt_mutex_top_waiter_task(&p->pi);
	if (donor && p->dl.dl_boosted && dl_prio(donor->normal_prio))
		return &donor->dl;
	return &p->dl;
}

// ---- The ordered tree ----

void
tree_insert(run_queue *rq, deadline_entity *dl_se)
{
	deadline_queue *dl = &rq->dl;
	rbtree_node **link = &dl->rb_root.node;
	rbtree_node *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		if (dl_time_before(dl_se->deadline, entity_of(parent)->deadline)) {
			link = &parent->left;
		} else {
			link = &parent->right;
			leftmost = false;
		}
	}
	if (leftmost)
		dl->rb_leftmost = &dl_se->rb_node;
	rb_link_node(&dl_se->rb_node, parent, link);
	rb_insert_color(&dl_se->rb_node, &dl->rb_root);
	if (!dl_prio(dl_task_of(dl_se)->prio))
		dl_warn(__LINE__);
	dl->dl_nr_running++;
	rq->nr_running++;
}

void
tree_remove(run_queue *rq, deadline_entity *dl_se)
{
	if (!entity_in_tree(dl_se))
		return;
	deadline_queue *dl = &rq->dl;
	if (dl->rb_leftmost == &dl_se->rb_node)
		dl->rb_leftmost = rb_next(&dl_se->rb_node);
	rb_erase(&dl_se->rb_node, &dl->rb_root);
	rb_clear_node(&dl_se->rb_node);
	if (!dl_prio(dl_task_of(dl_se)->prio))
		dl_warn(__LINE__);
	if (!dl->dl_nr_running) {
		dl_warn(__LINE__);
		return;
	}
	dl->dl_nr_running--;
	rq->nr_running--;
}

// ---- The constant-bandwidth server ----

void
entity_renew(deadline_entity *dl_se, const deadline_entity *pi_se, u64 clock)
{
	dl_se->deadline = clock + pi_se->dl_deadline;
	dl_se->runtime = s64(pi_se->dl_runtime);
}

// Whether the runtime left would exceed the reserved bandwidth over the time left to the
// deadline: runtime / (deadline - now) > dl_runtime / dl_period, compared as products at
// microsecond granularity so that they fit in 64 bits.
bool
entity_overflows(const deadline_entity *dl_se, const deadline_entity *pi_se, u64 clock)
{
	u64 left = (pi_se->dl_period >> 10) * u64(dl_se->runtime >> 10);
	u64 right = ((dl_se->deadline - clock) >> 10) * (pi_se->dl_runtime >> 10);
	return dl_time_before(right, left);
}

void
entity_replenish(deadline_entity *dl_se, const deadline_entity *pi_se, u64 clock)
{
	if (!pi_se->dl_runtime)
		panic("kernel/sched/deadline: replenishing an entity without a reservation");
	// A boosted task that had no reservation of its own starts from the donor's.
	if (!dl_se->dl_deadline)
		entity_renew(dl_se, pi_se, clock);
	while (dl_se->runtime <= 0) {
		dl_se->deadline += pi_se->dl_period;
		dl_se->runtime += s64(pi_se->dl_runtime);
	}
	if (dl_time_before(dl_se->deadline, clock)) {
		static bool reported;
		if (!reported) {
			reported = true;
			printk_from_scheduler("sched: DL replenish lagged to much\n");
		}
		entity_renew(dl_se, pi_se, clock);
	}
}

void
entity_enqueue(run_queue *rq, deadline_entity *dl_se, const deadline_entity *pi_se, int flags)
{
	if (entity_in_tree(dl_se))
		panic("kernel/sched/deadline: entity queued twice");
	if (dl_se->dl_new) {
		entity_renew(dl_se, pi_se, rq->clock);
		dl_se->dl_new = 0;
	} else if (flags & ENQUEUE_WAKEUP) {
		if (dl_time_before(dl_se->deadline, rq->clock) ||
		    entity_overflows(dl_se, pi_se, rq->clock))
			entity_renew(dl_se, pi_se, rq->clock);
	} else if (flags & ENQUEUE_REPLENISH) {
		entity_replenish(dl_se, pi_se, rq->clock);
	}
	tree_insert(rq, dl_se);
}

// Arms the replenishment timer for the entity's deadline, translated from the run-queue
// clock into the timer's clock; false when that moment has passed already.
bool
replenish_timer_start(run_queue *rq, deadline_entity *dl_se)
{
	hrtimer *timer = &dl_se->dl_timer;
	ktime_t now = hrtimer_cb_get_time(timer);
	ktime_t expires = ktime_t(dl_se->deadline) + (now - ktime_t(rq->clock));
	if (div64_s64(expires - now, 1000) < 0)
		return false;
	hrtimer_set_expires(timer, expires);
	(void)hrtimer_start(timer, expires, HRTIMER_MODE_ABS);
	return hrtimer_active(timer);
}

void dl_enqueue_task(run_queue *rq, task_struct *p, int flags);

void
dl_update_curr(run_queue *rq)
{
	task_struct *curr = rq->curr;
	deadline_entity *dl_se = &curr->dl;
	if (!dl_prio(curr->prio) || !entity_in_tree(dl_se))
		return;
	const s64 delta = s64(rq->clock_task - curr->fair.exec_start);
	if (delta <= 0)
		return;
	curr->fair.sum_exec_runtime += u64(delta);
	curr->fair.exec_start = rq->clock_task;

	dl_se->runtime -= delta;
	if (dl_se->runtime <= 0) {
		tree_remove(rq, dl_se);
		if (!dl_se->dl_boosted && replenish_timer_start(rq, dl_se))
			dl_se->dl_throttled = 1;
		else
			dl_enqueue_task(rq, curr, ENQUEUE_REPLENISH);
		if (rq->dl.rb_leftmost != &dl_se->rb_node)
			rq_resched_current(rq);
	}
	rt_deadline_runtime_charge(delta);
}

hrtimer_restart
replenish_timer_fire(hrtimer *timer)
{
	deadline_entity *dl_se = container_of(timer, deadline_entity, dl_timer);
	task_struct *p = dl_task_of(dl_se);
	run_queue *rq = &runqueue;
	if (!dl_prio(p->prio) || dl_se->dl_new || dl_se->dl_boosted || !dl_se->dl_throttled)
		return HRTIMER_NORESTART;
	rq_clock_update_guarded(rq);
	dl_se->dl_throttled = 0;
	if (p->rq_state == 1) {
		dl_enqueue_task(rq, p, ENQUEUE_REPLENISH);
		task_struct *curr = rq->curr;
		if (!dl_prio(curr->prio) || dl_time_before(dl_se->deadline, curr->dl.deadline))
			rq_resched_current(rq);
	}
	return HRTIMER_NORESTART;
}

// ---- Slots ----

void
dl_enqueue_task(run_queue *rq, task_struct *p, int flags)
{
	deadline_entity *pi_se = parameter_source(p);
	if (pi_se == &p->dl && !dl_prio(p->normal_prio)) {
		// A boosted task losing its boost while it overran: it returns to its own
		// class at once, so it is not replenished.
		if (!p->dl.dl_boosted || flags != ENQUEUE_REPLENISH)
			panic("kernel/sched/deadline: queueing a task without a deadline policy");
		return;
	}
	if (p->dl.dl_throttled)
		return;
	entity_enqueue(rq, &p->dl, pi_se, flags);
}

void
dl_dequeue_task(run_queue *rq, task_struct *p, int)
{
	dl_update_curr(rq);
	tree_remove(rq, &p->dl);
}

void
dl_yield_task(run_queue *rq)
{
	task_struct *p = rq->curr;
	// Give up the rest of this instance: the update throttles the task to its deadline.
	if (p->dl.runtime > 0)
		p->dl.runtime = 0;
	dl_update_curr(rq);
}

void
dl_check_preempt_curr(run_queue *rq, task_struct *p, int)
{
	if (dl_time_before(p->dl.deadline, rq->curr->dl.deadline))
		rq_resched_current(rq);
}

task_struct *
dl_pick_next_task(run_queue *rq, task_struct *prev)
{
	if (prev->sched_class == &deadline_class)
		dl_update_curr(rq);
	if (!rq->dl.dl_nr_running)
		return nullptr;
	if (prev->sched_class->put_prev_task)
		prev->sched_class->put_prev_task(rq, prev);
	rbtree_node *leftmost = rq->dl.rb_leftmost;
	if (!leftmost)
		panic("kernel/sched/deadline: deadline tasks counted but the tree is empty");
	task_struct *p = dl_task_of(entity_of(leftmost));
	p->fair.exec_start = rq->clock_task;
	return p;
}

void
dl_put_prev_task(run_queue *rq, task_struct *)
{
	dl_update_curr(rq);
}

void
dl_set_curr_task(run_queue *rq)
{
	rq->curr->fair.exec_start = rq->clock_task;
}

void
dl_task_tick(run_queue *rq, task_struct *, int)
{
	dl_update_curr(rq);
}

// Deadline tasks cannot fork (the core refuses); nothing to set up.
void
dl_task_fork(task_struct *)
{
}

void
dl_task_dead(task_struct *p)
{
	{
		irq_guard guard;
		deadline_capacity *cap = &runqueue.dl.capacity;
		cap->total_bw -= cap->total_bw < p->dl.dl_bw ? cap->total_bw : p->dl.dl_bw;
	}
	(void)hrtimer_cancel(&p->dl.dl_timer);
}

void
dl_switched_from(run_queue *, task_struct *p)
{
	if (hrtimer_active(&p->dl.dl_timer) && p->policy != SCHED_DEADLINE)
		(void)hrtimer_try_to_cancel(&p->dl.dl_timer);
	deadline_entity *dl_se = &p->dl;
	dl_se->dl_runtime = 0;
	dl_se->dl_deadline = 0;
	dl_se->dl_period = 0;
	dl_se->flags = 0;
	dl_se->dl_bw = 0;
}

void
dl_switched_to(run_queue *rq, task_struct *p)
{
	if (p->dl.dl_throttled)
		return;
	if (p->rq_state != 1 || rq->curr == p)
		return;
	task_struct *curr = rq->curr;
	if (!dl_prio(curr->prio) || dl_time_before(p->dl.deadline, curr->dl.deadline))
		rq_resched_current(rq);
}

void
dl_prio_changed(run_queue *rq, task_struct *p, int)
{
	// The deadline may now be earlier or later than the current one's.
	if (p->rq_state == 1 || rq->curr == p)
		rq_resched_current(rq);
}

} // namespace

const scheduling_class deadline_class = {
	.next = &rt_class,
	.enqueue_task = dl_enqueue_task,
	.dequeue_task = dl_dequeue_task,
	.yield_task = dl_yield_task,
	.yield_to_task = nullptr,
	.check_preempt_curr = dl_check_preempt_curr,
	.pick_next_task = dl_pick_next_task,
	.put_prev_task = dl_put_prev_task,
	.set_curr_task = dl_set_curr_task,
	.task_tick = dl_task_tick,
	.task_fork = dl_task_fork,
	.task_dead = dl_task_dead,
	.switched_from = dl_switched_from,
	.switched_to = dl_switched_to,
	.prio_changed = dl_prio_changed,
	.get_rr_interval = nullptr,
	.update_curr = dl_update_curr,
};

u64
bandwidth_ratio(u64 period, u64 runtime)
{
	if (runtime == RUNTIME_INF)
		return BW_UNIT;
	if (!period)
		return 0;
	return div64_u64(runtime << BW_SHIFT, period);
}

void
deadline_entity_timer_init(task_struct *p)
{
	hrtimer *timer = &p->dl.dl_timer;
	if (hrtimer_active(timer)) {
		(void)hrtimer_try_to_cancel(timer);
		return;
	}
	hrtimer_init(timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	timer->function = replenish_timer_fire;
}

__init void
deadline_queue_init(deadline_queue *dl)
{
	dl->rb_root = {};
	dl->rb_leftmost = nullptr;
	dl->dl_nr_running = 0;
	dl->capacity.bw = sysctl_sched_rt_runtime < 0
				  ? ~0ull
				  : bandwidth_ratio(u64(u32(sysctl_sched_rt_period)) * 1000,
						    rt_sysctl_runtime_ns(sysctl_sched_rt_runtime));
	dl->capacity.total_bw = 0;
}

} // namespace kernel
