// The fair class: normal, batch and idle-policy tasks share the processor in proportion to
// their load weights. Each task accumulates a virtual runtime (real runtime × 1024 / weight)
// and the one with the smallest runs next. The waiting entities sit in a tree ordered by
// virtual runtime, with its leftmost node cached; the running entity is kept outside the
// tree from its pick to put_prev_task. All virtual-runtime comparisons are signed
// differences, so the 64-bit counters may wrap.
//
// Every slot runs with interrupts off (the run-queue lock); task_fork disables them itself.
#include <kernel/container_of.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/sched.h>
#include <lib/compiler.h>
#include <lib/div64.h>
#include <lib/tree/rbtree.h>

#include "../sched.h"

namespace kernel {

const u32 prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};

const u32 prio_to_wmult[40] = {
	48388,     59856,     76040,     92818,     118348,    147320,    184698,    229616,
	287308,    360437,    449829,    563644,    704093,    875809,    1099582,   1376151,
	1717300,   2157191,   2708050,   3363326,   4194304,   5237765,   6557202,   8165337,
	10153587,  12820798,  15790321,  19976592,  24970740,  31350126,  39045157,  49367440,
	61356676,  76695844,  95443717,  119304647, 148102320, 186737708, 238609294, 286331153,
};

// Base values of the tunables (ns) and the effective ones the class uses; on one processor
// start-up copies them unchanged.
u32 sysctl_sched_latency = 6000000;
u32 sysctl_sched_min_granularity = 750000;
u32 sysctl_sched_wakeup_granularity = 1000000;
int sysctl_sched_child_runs_first;

namespace {

u64 sched_latency = 6000000;
u64 sched_min_granularity = 750000;
u64 sched_wakeup_granularity = 1000000;
constexpr u32 sched_nr_latency = 8;

constexpr u64 MIN_VRUNTIME_START = 0xFFFFFFFFFFF00000ull;

task_struct *
task_of(fair_entity *se)
{
	return container_of(se, task_struct, fair);
}

fair_entity *
entity_of(rbtree_node *node)
{
	return node ? container_of(node, fair_entity, run_node) : nullptr;
}

s64
vdiff(u64 a, u64 b)
{
	return s64(a - b);
}

// (delta × mul) >> shift without losing the high bits of the 96-bit product.
u64
mul_u64_u32_shr(u64 delta, u32 mul, unsigned shift)
{
	const u64 lo = u64(u32(delta)) * mul;
	const u64 hi = u64(u32(delta >> 32)) * mul;
	u64 result = lo >> shift;
	if (shift)
		result += hi << (32 - shift);
	else
		result += hi << 32;
	return result;
}

// delta × w / L for the load record (L, *inv); the inverse is recomputed when it is 0.
u64
scaled_delta(u64 delta, u32 w, u32 load, u32 *inv)
{
	if (!*inv)
		*inv = load ? 0xFFFFFFFFu / load : 0xFFFFFFFFu;
	u64 fact = u64(w) * *inv;
	unsigned shift = 32;
	while (fact >> 32) {
		fact >>= 1;
		shift--;
	}
	return mul_u64_u32_shr(delta, u32(fact), shift);
}

u64
fair_delta(u64 delta, fair_entity *se)
{
	if (se->weight == u32(NICE_0_LOAD))
		return delta;
	return scaled_delta(delta, NICE_0_LOAD, se->weight, &se->inv_weight);
}

run_queue *
rq_of(fair_queue *cfs)
{
	return container_of(cfs, run_queue, fair);
}

void
min_vruntime_update(fair_queue *cfs)
{
	u64 v = cfs->curr ? cfs->curr->vruntime : cfs->min_vruntime;
	if (fair_entity *left = entity_of(cfs->rb_leftmost)) {
		if (!cfs->curr)
			v = left->vruntime;
		else if (vdiff(left->vruntime, v) < 0)
			v = left->vruntime;
	}
	if (vdiff(v, cfs->min_vruntime) > 0)
		cfs->min_vruntime = v;
}

void
update_curr(fair_queue *cfs)
{
	fair_entity *curr = cfs->curr;
	if (!curr)
		return;
	const u64 now = rq_of(cfs)->clock_task;
	const s64 delta = s64(now - curr->exec_start);
	if (delta <= 0)
		return;
	curr->exec_start = now;
	curr->sum_exec_runtime += u64(delta);
	curr->vruntime += fair_delta(u64(delta), curr);
	min_vruntime_update(cfs);
}

void
tree_insert(fair_queue *cfs, fair_entity *se)
{
	rbtree_node **link = &cfs->tasks_timeline.node;
	rbtree_node *parent = nullptr;
	bool leftmost = true;
	while (*link) {
		parent = *link;
		if (vdiff(se->vruntime, entity_of(parent)->vruntime) < 0) {
			link = &parent->left;
		} else {
			link = &parent->right;
			leftmost = false;
		}
	}
	if (leftmost)
		cfs->rb_leftmost = &se->run_node;
	rb_link_node(&se->run_node, parent, link);
	rb_insert_color(&se->run_node, &cfs->tasks_timeline);
}

void
tree_remove(fair_queue *cfs, fair_entity *se)
{
	if (cfs->nr_running == 1) {
		// se is in the tree, and every queued entity but the running one is: the only
		// one queued is the tree's only node, with no successor to find and no colour
		// to repair.
		cfs->tasks_timeline.node = nullptr;
		cfs->rb_leftmost = nullptr;
		return;
	}
	if (cfs->rb_leftmost == &se->run_node)
		cfs->rb_leftmost = rb_next(&se->run_node);
	rb_erase(&se->run_node, &cfs->tasks_timeline);
}

void
clear_hints(fair_queue *cfs, fair_entity *se)
{
	if (cfs->last == se)
		cfs->last = nullptr;
	if (cfs->next == se)
		cfs->next = nullptr;
	if (cfs->skip == se)
		cfs->skip = nullptr;
}

u64
sched_period(u32 nr)
{
	if (nr <= sched_nr_latency)
		return sched_latency;
	return sched_min_granularity * nr;
}

u64
sched_slice(fair_queue *cfs, fair_entity *se)
{
	const u64 period = sched_period(cfs->nr_running + (se->on_rq ? 0 : 1));
	if (se->on_rq)
		return scaled_delta(period, se->weight, cfs->load_weight, &cfs->load_inv_weight);
	u32 inv = 0;
	return scaled_delta(period, se->weight, cfs->load_weight + se->weight, &inv);
}

u64
sched_vslice(fair_queue *cfs, fair_entity *se)
{
	return fair_delta(sched_slice(cfs, se), se);
}

// -1 when a is not ahead of b, 1 when it is ahead by more than the wake-up granularity
// scaled for b, else 0.
int
wakeup_preempt(fair_entity *a, fair_entity *b)
{
	const s64 d = vdiff(a->vruntime, b->vruntime);
	if (d <= 0)
		return -1;
	const u64 gran = fair_delta(sched_wakeup_granularity, b);
	return d > s64(gran) ? 1 : 0;
}

void
load_add(run_queue *rq, fair_queue *cfs, fair_entity *se)
{
	cfs->load_weight += se->weight;
	cfs->load_inv_weight = 0;
	rq->load_weight += se->weight;
	rq->load_inv_weight = 0;
	cfs->nr_running++;
}

void
load_sub(run_queue *rq, fair_queue *cfs, fair_entity *se)
{
	cfs->load_weight -= se->weight;
	cfs->load_inv_weight = 0;
	rq->load_weight -= se->weight;
	rq->load_inv_weight = 0;
	cfs->nr_running--;
}

// A woken sleeper gets at most half the target latency of credit.
void
place_sleeper(fair_queue *cfs, fair_entity *se)
{
	const u64 floor = cfs->min_vruntime - sched_latency / 2;
	if (vdiff(floor, se->vruntime) > 0)
		se->vruntime = floor;
}

void
set_next_entity(fair_queue *cfs, fair_entity *se)
{
	if (se->on_rq)
		tree_remove(cfs, se);
	se->exec_start = rq_of(cfs)->clock_task;
	cfs->curr = se;
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

// ---- The slots ----

void
fair_enqueue_task(run_queue *rq, task_struct *p, int flags)
{
	fair_queue *cfs = &rq->fair;
	fair_entity *se = &p->fair;
	if (!se->on_rq) {
		if (!(flags & ENQUEUE_WAKEUP))
			se->vruntime += cfs->min_vruntime;
		update_curr(cfs);
		load_add(rq, cfs, se);
		if (flags & ENQUEUE_WAKEUP)
			place_sleeper(cfs, se);
		if (se != cfs->curr)
			tree_insert(cfs, se);
		se->on_rq = 1;
	}
	cfs->h_nr_running++;
	rq->nr_running++;
}

void
fair_dequeue_task(run_queue *rq, task_struct *p, int flags)
{
	fair_queue *cfs = &rq->fair;
	fair_entity *se = &p->fair;
	update_curr(cfs);
	clear_hints(cfs, se);
	if (se != cfs->curr)
		tree_remove(cfs, se);
	load_sub(rq, cfs, se);
	se->on_rq = 0;
	if (!(flags & DEQUEUE_SLEEP))
		se->vruntime -= cfs->min_vruntime;
	min_vruntime_update(cfs);
	cfs->h_nr_running--;
	rq->nr_running--;
}

void
fair_yield_task(run_queue *rq)
{
	fair_queue *cfs = &rq->fair;
	task_struct *curr = rq->curr;
	if (rq->nr_running == 1)
		return;
	fair_entity *se = &curr->fair;
	clear_hints(cfs, se);
	if (curr->policy != SCHED_BATCH) {
		rq_clock_update_guarded(rq);
		update_curr(cfs);
		// The schedule that follows needs no second clock read.
		rq->skip_clock_update = 1;
	}
	cfs->skip = se;
}

bool
fair_yield_to_task(run_queue *rq, task_struct *p, bool)
{
	if (!p->fair.on_rq)
		return false;
	if (p->policy != SCHED_IDLE)
		rq->fair.next = &p->fair;
	fair_yield_task(rq);
	return true;
}

void
fair_check_preempt_curr(run_queue *rq, task_struct *p, int)
{
	fair_queue *cfs = &rq->fair;
	task_struct *curr = rq->curr;
	fair_entity *se = &curr->fair, *pse = &p->fair;
	const u32 queued_at_entry = cfs->nr_running;
	if (p == curr)
		return;
	if (task_need_resched(curr))
		return;
	if (!(curr->policy == SCHED_IDLE && p->policy != SCHED_IDLE)) {
		if (p->policy != SCHED_NORMAL)
			return;
		update_curr(cfs);
		if (wakeup_preempt(se, pse) != 1)
			return;
		if (p->policy != SCHED_IDLE)
			cfs->next = pse;
	}
	rq_resched_current(rq);
	if (se->on_rq && curr != rq->idle && queued_at_entry >= sched_nr_latency &&
	    curr->policy != SCHED_IDLE)
		cfs->last = se;
}

task_struct *
fair_pick_next_task(run_queue *rq, task_struct *prev)
{
	fair_queue *cfs = &rq->fair;
	if (!cfs->nr_running)
		return nullptr;
	if (prev->sched_class->put_prev_task)
		prev->sched_class->put_prev_task(rq, prev);
	fair_entity *left = entity_of(cfs->rb_leftmost);
	fair_entity *se = left;
	if (cfs->skip == left) {
		fair_entity *second = entity_of(rb_next(&left->run_node));
		if (second && wakeup_preempt(second, left) < 1)
			se = second;
	}
	if (cfs->last && wakeup_preempt(cfs->last, left) < 1)
		se = cfs->last;
	if (cfs->next && wakeup_preempt(cfs->next, left) < 1)
		se = cfs->next;
	clear_hints(cfs, se);
	set_next_entity(cfs, se);
	return task_of(se);
}

void
fair_put_prev_task(run_queue *rq, task_struct *prev)
{
	fair_queue *cfs = &rq->fair;
	fair_entity *se = &prev->fair;
	if (cfs->curr != se)
		return;
	if (se->on_rq) {
		update_curr(cfs);
		tree_insert(cfs, se);
	}
	cfs->curr = nullptr;
}

void
fair_set_curr_task(run_queue *rq)
{
	set_next_entity(&rq->fair, &rq->curr->fair);
}

void
fair_task_tick(run_queue *rq, task_struct *curr, int)
{
	fair_queue *cfs = &rq->fair;
	update_curr(cfs);
	fair_entity *se = &curr->fair;
	if (cfs->nr_running <= 1 || cfs->curr != se)
		return;
	const u32 ideal = u32(sched_slice(cfs, se));
	const u32 ran = u32(se->sum_exec_runtime - se->prev_sum_exec_runtime);
	if (ran > ideal) {
		rq_resched_current(rq);
		clear_hints(cfs, se);
		return;
	}
	if (ran < sched_min_granularity)
		return;
	fair_entity *left = entity_of(cfs->rb_leftmost);
	if (!left)
		return;
	const s64 d = vdiff(se->vruntime, left->vruntime);
	if (d < 0)
		return;
	if (d > s64(ideal))
		rq_resched_current(rq);
}

void
fair_task_fork(task_struct *p)
{
	run_queue *rq = &runqueue;
	fair_queue *cfs = &rq->fair;
	fair_entity *se = &p->fair;
	irq_guard irqs;
	rq_clock_update_guarded(rq);
	fair_entity *cur = cfs->curr;
	update_curr(cfs);
	if (cur)
		se->vruntime = cur->vruntime;
	// A new task starts one virtual slice behind the queue, so forking gains no time.
	const u64 start = cfs->min_vruntime + sched_vslice(cfs, se);
	if (vdiff(start, se->vruntime) > 0)
		se->vruntime = start;
	if (sysctl_sched_child_runs_first && cur && vdiff(cur->vruntime, se->vruntime) < 0) {
		const u64 v = cur->vruntime;
		cur->vruntime = se->vruntime;
		se->vruntime = v;
		rq_resched_current(rq);
	}
	se->vruntime -= cfs->min_vruntime;
}

void
fair_switched_from(run_queue *rq, task_struct *p)
{
	fair_queue *cfs = &rq->fair;
	fair_entity *se = &p->fair;
	// A sleeper leaving the class keeps an absolute virtual runtime: bound its credit.
	if (!se->on_rq && p->run_state != TASK_RUNNING) {
		place_sleeper(cfs, se);
		se->vruntime -= cfs->min_vruntime;
	}
}

void
fair_switched_to(run_queue *rq, task_struct *p)
{
	if (!p->rq_state)
		return;
	if (task_is_current(p))
		rq_resched_current(rq);
	else
		rq_check_preempt(rq, p, 0);
}

void
fair_prio_changed(run_queue *rq, task_struct *p, int old_prio)
{
	if (!p->rq_state)
		return;
	if (task_is_current(p)) {
		if (p->prio > old_prio)
			rq_resched_current(rq);
	} else {
		rq_check_preempt(rq, p, 0);
	}
}

unsigned int
fair_get_rr_interval(run_queue *rq, task_struct *p)
{
	if (!rq->fair.load_weight)
		return 0;
	return unsigned(div_u64(sched_slice(&rq->fair, &p->fair), 10000000));
}

void
fair_update_curr(run_queue *rq)
{
	update_curr(&rq->fair);
}

} // namespace

const scheduling_class fair_class = {
	.next = &idle_class,
	.enqueue_task = fair_enqueue_task,
	.dequeue_task = fair_dequeue_task,
	.yield_task = fair_yield_task,
	.yield_to_task = fair_yield_to_task,
	.check_preempt_curr = fair_check_preempt_curr,
	.pick_next_task = fair_pick_next_task,
	.put_prev_task = fair_put_prev_task,
	.set_curr_task = fair_set_curr_task,
	.task_tick = fair_task_tick,
	.task_fork = fair_task_fork,
	.task_dead = nullptr,
	.switched_from = fair_switched_from,
	.switched_to = fair_switched_to,
	.prio_changed = fair_prio_changed,
	.get_rr_interval = fair_get_rr_interval,
	.update_curr = fair_update_curr,
};

__init void
fair_queue_init(fair_queue *cfs)
{
	*cfs = {};
	cfs->min_vruntime = MIN_VRUNTIME_START;
}

void
fair_tunables_apply()
{
	sched_latency = sysctl_sched_latency;
	sched_min_granularity = sysctl_sched_min_granularity;
	sched_wakeup_granularity = sysctl_sched_wakeup_granularity;
}

} // namespace kernel
