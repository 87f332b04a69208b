// The policy change: validating a request, the permission model, the deadline admission
// test, and moving the task between classes. The system calls (sched_syscalls.cpp) and the
// kernel's own threads come here.
//
// Lock: the run-queue part runs with interrupts off (sched_lock_task_rq); the checks before
// it may sleep (credentials, capabilities).
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rtmutex.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <uapi/capability.h>

#include "sched.h"
#include "sched_policy_internal.h"

namespace kernel {

namespace {

constexpr u64 DL_MIN_RUNTIME = 1ull << 10;	// the server's microsecond granularity
// Times with this bit set would turn negative when read as signed 64-bit values.
constexpr u64 BIT_63 = 1ull << 63;

bool
valid_policy(int policy)
{
	return policy == int(SCHED_NORMAL) || policy == int(SCHED_FIFO) ||
	       policy == int(SCHED_RR) || policy == int(SCHED_BATCH) ||
	       policy == int(SCHED_IDLE) || policy == int(SCHED_DEADLINE);
}

// Enforces runtime <= deadline <= period, where a period of 0 stands for the deadline. A runtime
// of 10 ms with a deadline of 100 ms and no period passes; a period of 50 ms with that deadline
// fails.
bool
deadline_params_valid(const sched_attr *attr)
{
	if (!attr->sched_deadline || attr->sched_runtime < DL_MIN_RUNTIME)
		return false;
	if ((attr->sched_deadline & BIT_63) || (attr->sched_period & BIT_63))
		return false;
	if (attr->sched_period && attr->sched_period < attr->sched_deadline)
		return false;
	return attr->sched_runtime <= attr->sched_deadline;
}

// The caller acts for the task's owner: its effective uid is the task's effective or real.
bool
same_owner(task_struct *p)
{
	const cred *mine = current_cred();
	const cred *theirs = p->objective_cred;
	if (!mine || !theirs)
		return true;
	return mine->euid == theirs->euid || mine->euid == theirs->uid;
}

// CAP_SYS_NICE skips every test in the block, but cap_task_setnice still has the last word.
// Returns 0 or a negative errno.
int
permission_check(task_struct *p, const sched_attr *attr, int policy, bool reset_on_fork)
{
	if (!capable(CAP_SYS_NICE)) {
		// Only a lower nice value than the present one needs leave; raising it passes this test.
		if (policy_is_fair(policy) && attr->sched_nice < task_nice(p) &&
		    !task_can_nice(p, attr->sched_nice))
			return -EPERM;
		if (policy_is_rt(policy)) {
			u32 limit = p->rlim[RLIMIT_RTPRIO].cur;
			if (u32(policy) != p->policy && !limit)
				return -EPERM;
			// Keeping or lowering the priority is allowed whatever the limit. With priority 10 and
			// limit 20, requests for 5 and 20 pass and 21 is refused.
			if (attr->sched_priority > p->rt_priority && attr->sched_priority > limit)
				return -EPERM;
		}
		if (policy == int(SCHED_DEADLINE))
			return -EPERM;
		if (p->policy == SCHED_IDLE && policy != int(SCHED_IDLE) &&
		    !task_can_nice(p, task_nice(p)))
			return -EPERM;
		if (!same_owner(p))
			return -EPERM;
		// Without the capability the reset-on-fork flag can be set but not cleared.
		if (p->sched_reset_on_fork && !reset_on_fork)
			return -EPERM;
	}
	return cap_task_setnice(p);
}

// True lets the caller finish without touching the queues; it still stores the reset-on-fork flag.
bool
nothing_to_change(task_struct *p, const sched_attr *attr, int policy)
{
	if (u32(policy) != p->policy)
		return false;
	if (policy_is_fair(policy) && attr->sched_nice != task_nice(p))
		return false;
	if (policy_is_rt(policy) && attr->sched_priority != p->rt_priority)
		return false;
	// New deadline parameters always count as a change (and go through admission).
	return policy != int(SCHED_DEADLINE);
}

// The admission test against the run queue's capacity; interrupts off. -EBUSY when the
// new bandwidth does not fit.
int
deadline_admit(task_struct *p, const sched_attr *attr, int policy)
{
	const bool to_dl = policy == int(SCHED_DEADLINE);
	const bool from_dl = p->policy == SCHED_DEADLINE;
	u64 period = attr->sched_period ? attr->sched_period : attr->sched_deadline;
	u64 new_bw = to_dl ? bandwidth_ratio(period, attr->sched_runtime) : 0;
	u64 old_bw = p->dl.dl_bw;
	if (new_bw == old_bw)
		return 0;
	deadline_capacity *cap = &runqueue.dl.capacity;
	// The task's own old share is taken out before the new one is tested. With a limit of 95, a
	// total of 90 and an old share of 20, a new share of 25 just fits: 90 - 20 + 25 = 95. A limit
	// of all ones admits everything.
	auto fits = [&](u64 released) {
		return cap->bw == ~0ull || cap->total_bw - released + new_bw <= cap->bw;
	};
	if (to_dl && !from_dl && fits(0)) {
		// The total is booked here, before the task changes. The caller has no failure path after
		// admission, so nothing needs to be rolled back.
		cap->total_bw += new_bw;
		return 0;
	}
	if (to_dl && from_dl && fits(old_bw)) {
		cap->total_bw = cap->total_bw - old_bw + new_bw;
		return 0;
	}
	if (!to_dl && from_dl) {
		cap->total_bw -= old_bw;
		return 0;
	}
	return -EBUSY;
}

void
store_deadline_params(task_struct *p, const sched_attr *attr)
{
	deadline_entity *dl_se = &p->dl;
	deadline_entity_timer_init(p);
	dl_se->dl_runtime = attr->sched_runtime;
	dl_se->dl_deadline = attr->sched_deadline;
	dl_se->dl_period = attr->sched_period ? attr->sched_period : attr->sched_deadline;
	dl_se->flags = u32(attr->sched_flags);
	// Uses the same default period as deadline_admit, so the share stored in the task equals the
	// one booked in total_bw.
	dl_se->dl_bw = bandwidth_ratio(dl_se->dl_period, dl_se->dl_runtime);
	dl_se->dl_throttled = 0;
	dl_se->dl_new = 1;
}

// Fills the task's own fields but leaves prio and sched_class alone; sched_class_switch sets
// those. The idle policy keeps static_prio, so the nice value survives it.
void
store_params(task_struct *p, const sched_attr *attr, int policy)
{
	p->policy = u32(policy);
	if (policy == int(SCHED_DEADLINE))
		store_deadline_params(p, attr);
	else if (policy_is_fair(policy))
		p->static_prio = DEFAULT_PRIO + attr->sched_nice;
	p->rt_priority = attr->sched_priority;
	// Lower numbers are stronger: deadline is -1, FIFO priority 30 becomes 99 - 30 = 69, and the
	// other policies use static_prio, 120 at nice 0.
	if (policy == int(SCHED_DEADLINE))
		p->normal_prio = -1;
	else if (policy_is_rt(policy))
		p->normal_prio = MAX_RT_PRIO - 1 - int(p->rt_priority);
	else
		p->normal_prio = p->static_prio;
	if (policy == int(SCHED_RR) && !p->rt.time_slice)
		p->rt.time_slice = u32(sched_rr_timeslice);
	// Comes last because the weight depends on both the policy and static_prio set above.
	task_load_weight_set(p);
}

// Takes the effective prio, so a boosted fair task lands in the real-time class. Tasks of the idle
// policy also run in the fair class.
const scheduling_class *
class_of_prio(int prio)
{
	if (prio < 0)
		return &deadline_class;
	if (prio < MAX_RT_PRIO)
		return &rt_class;
	return &fair_class;
}

} // namespace

bool
policy_is_fair(int policy)
{
	return policy == int(SCHED_NORMAL) || policy == int(SCHED_BATCH);
}

bool
policy_is_rt(int policy)
{
	return policy == int(SCHED_FIFO) || policy == int(SCHED_RR);
}

// Call with interrupts off and with deadline bandwidth already settled. The old class must let go
// of the task while its old parameters still stand, since the queues are ordered by them; only
// then are the fields rewritten and the task handed to the new class.
void
sched_class_switch(run_queue *rq, task_struct *p, const sched_attr *attr, int policy)
{
	const bool queued = p->rq_state == 1;
	const bool running = task_is_current(p);
	const int oldprio = p->prio;
	const scheduling_class *prev_class = p->sched_class;
	if (queued)
		rq_dequeue_task(rq, p, 0);
	if (running && prev_class->put_prev_task)
		prev_class->put_prev_task(rq, p);
	store_params(p, attr, policy);
	p->prio = rt_mutex_effective_prio(&p->pi, p->normal_prio);
	p->sched_class = class_of_prio(p->prio);
	if (running && p->sched_class->set_curr_task)
		p->sched_class->set_curr_task(rq);
	// A task whose priority drops or stays equal goes to the head, and one that gains priority
	// goes to the tail: 69 to 79 is a drop, 69 to 59 a gain.
	if (queued)
		rq_enqueue_task(rq, p, oldprio <= p->prio ? ENQUEUE_HEAD : 0);
	// A deadline task's prio is -1 before and after, so prio_changed is called for it even without
	// a difference; its parameters may have changed.
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		if (p->sched_class->switched_to)
			p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio || p->prio < 0) {
		if (p->sched_class->prio_changed)
			p->sched_class->prio_changed(rq, p, oldprio);
	}
}

// A negative policy means keep the current one. Validation and permission checks run before
// interrupts go off because they may sleep, so whatever they relied on can change before the
// locked part. Returns 0, -EINVAL, -EBUSY or the error of the permission check.
int
sched_policy_change(task_struct *p, const sched_attr *attr, bool user)
{
	if (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK))
		panic("kernel/sched/core: scheduling policy changed from interrupt context");
	int policy = int(attr->sched_policy);
	int oldpolicy = -1;
	for (;;) {
		bool reset_on_fork;
		if (policy < 0) {
			reset_on_fork = p->sched_reset_on_fork;
			policy = oldpolicy = int(p->policy);
		} else {
			reset_on_fork = attr->sched_flags & SCHED_FLAG_RESET_ON_FORK;
			if (!valid_policy(policy))
				return -EINVAL;
		}
		if (attr->sched_flags & ~SCHED_FLAG_RESET_ON_FORK)
			return -EINVAL;
		if (attr->sched_priority > u32(MAX_RT_PRIO - 1))
			return -EINVAL;
		if (policy == int(SCHED_DEADLINE) && !deadline_params_valid(attr))
			return -EINVAL;
		// Real-time policies need a priority from 1 to 99, and all others need exactly 0.
		if (policy_is_rt(policy) != (attr->sched_priority != 0))
			return -EINVAL;
		if (user) {
			int ret = permission_check(p, attr, policy, reset_on_fork);
			if (ret)
				return ret;
		}

		u32 flags;
		run_queue *rq = sched_lock_task_rq(p, &flags);
		if (nothing_to_change(p, attr, policy)) {
			p->sched_reset_on_fork = reset_on_fork;
			local_irq_restore(flags);
			return 0;
		}
		// oldpolicy stays -1 for an explicit policy, so only a request to keep the policy can
		// loop.
		if (oldpolicy != -1 && oldpolicy != int(p->policy)) {
			// The policy changed under a "keep the policy" request: start again.
			local_irq_restore(flags);
			policy = oldpolicy = -1;
			continue;
		}
		if (deadline_admit(p, attr, policy)) {
			local_irq_restore(flags);
			return -EBUSY;
		}
		p->sched_reset_on_fork = reset_on_fork;

		// Boosted through a lock at least as strongly: only the parameters change now,
		// the class follows when the boost ends.
		int newprio = policy == int(SCHED_DEADLINE) ? -1
							  : MAX_RT_PRIO - 1 - int(attr->sched_priority);
		// Non-real-time requests give 99 here, which no real-time task has, as its priority is at
		// least 1. An unboosted change from FIFO 30 to RR 30 also ends here: both are 69, so the
		// task keeps its place in the queue.
		if (rt_mutex_effective_prio(&p->pi, newprio) == p->prio) {
			store_params(p, attr, policy);
			local_irq_restore(flags);
			return 0;
		}
		sched_class_switch(rq, p, attr, policy);
		local_irq_restore(flags);
		rt_mutex_reboost_owner(&p->pi);
		return 0;
	}
}

int
sched_setattr(task_struct *p, const sched_attr *attr)
{
	return sched_policy_change(p, attr, true);
}

namespace {

// Carries no deadline parameters, so a request for SCHED_DEADLINE fails validation with -EINVAL.
int
setscheduler_common(task_struct *p, int policy, const sched_param *param, bool user)
{
	sched_attr attr = {};
	attr.sched_policy = u32(policy);
	if (policy >= 0) {
		if (u32(policy) & SCHED_RESET_ON_FORK)
			attr.sched_flags = SCHED_FLAG_RESET_ON_FORK;
		attr.sched_policy = u32(policy) & ~SCHED_RESET_ON_FORK;
	}
	// A negative priority becomes a huge unsigned value and is refused by the range check.
	attr.sched_priority = u32(param->sched_priority);
	// Passing the present nice value keeps it unchanged across a switch to a fair policy.
	attr.sched_nice = task_nice(p);
	return sched_policy_change(p, &attr, user);
}

} // namespace

int
sched_setscheduler(task_struct *p, int policy, const sched_param *param)
{
	return setscheduler_common(p, policy, param, true);
}

// Skips only the permission check; validation and deadline admission still apply.
int
sched_setscheduler_kernel(task_struct *p, int policy, const sched_param *param)
{
	return setscheduler_common(p, policy, param, false);
}

} // namespace kernel
