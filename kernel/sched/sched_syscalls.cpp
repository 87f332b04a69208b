// The scheduling system calls: policy and parameters (old and attribute-record forms),
// nice, yield, the priority range of a policy, the round-robin interval and the processor
// affinity. Each reads top to bottom: check the arguments, copy the user record, find the
// task (pid 0 is the caller), call the policy code, copy the result out.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/time/time.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>

#include "sched.h"
#include "sched_policy_internal.h"

namespace kernel {

namespace {

// Handles the scheduling requests of user space for the caller or a task named by pid. The setters
// for policy and parameters end in sched_setscheduler or sched_setattr, where policy -1 stands for
// keeping the current one; the getters fill a local record and copy it out. In the calls that take
// a pid, a task_ref holds the task from lookup to return, so an early error return drops the
// reference too. Interrupts go off only around short accesses to run queue or affinity state, not
// across a copy to or from user memory.
constexpr u32 ACTIVE_CPUS = 0x1;	// processor 0 only

// The task named by pid (0: the caller) with a reference, or null.
task_struct *
task_get_by_pid(int pid)
{
	task_struct *p;
	if (pid == 0) {
		p = get_current();
	} else {
		rcu_read_lock();
		p = pid_task(find_vpid(pid), PIDTYPE_PID);
		rcu_read_unlock();
	}
	if (p)
		get_task_struct(p);
	return p;
}

// Holds the reference of task_get_by_pid for the rest of a system call.
class task_ref {
public:
	// The lookup may fail, so a user tests get() for null before using the task.
	explicit task_ref(int pid) : task_(task_get_by_pid(pid)) {}
	~task_ref()
	{
		if (task_)
			put_task_struct(task_);
	}
	// A copy would drop the same reference a second time in its destructor.
	task_ref(const task_ref &) = delete;
	task_ref &operator=(const task_ref &) = delete;
	task_struct *get() const { return task_; }

private:
	task_struct *task_;
};

// Policy -1 comes from sys_sched_setparam alone, as sys_sched_setscheduler refuses negative values
// first. The record is copied before the lookup, so a bad pointer gives -EFAULT even when no task
// has the pid.
long
setscheduler_from_user(int pid, int policy, user_ptr<const sched_param> uparam)
{
	if (!uparam.unsafe_address() || pid < 0)
		return -EINVAL;
	sched_param param;
	if (copy_from_user(&param, uparam, sizeof param))
		return -EFAULT;
	task_ref p(pid);
	if (!p.get())
		return -ESRCH;
	return sched_setscheduler(p.get(), policy, &param);
}

// Reads a record whose size the caller states; a size the kernel cannot take is -E2BIG
// with the kernel's size written back, so that the caller can retry.
long
sched_attr_copy_in(user_ptr<sched_attr> uattr, sched_attr *attr)
{
	*attr = {};
	u32 size;
	// The size is the first word of the record, so it is read and written back through the
	// record's own address.
	user_ptr<u32> usize(uattr.unsafe_address());
	if (get_user(size, user_ptr<const u32>(usize)))
		return -EFAULT;
	if (!size)
		size = SCHED_ATTR_SIZE_VER0;
	bool too_big = size > SCHED_ATTR_SIZE_MAX || size < SCHED_ATTR_SIZE_VER0;
	// A newer caller's record is accepted when its extra bytes are all zero.
	for (u32 off = SCHED_ATTR_SIZE_VER0; !too_big && off < size; off++) {
		// With size 56 this reads the bytes at offsets 48 to 55, and one nonzero byte ends the
		// loop. An out-of-range size skips the loop altogether.
		u8 byte;
		if (get_user(byte, user_ptr<const u8>(uattr.unsafe_address() + off)))
			return -EFAULT;
		too_big = byte != 0;
	}
	if (too_big) {
		(void)put_user(SCHED_ATTR_SIZE_VER0, usize);
		return -E2BIG;
	}
	// Copies just the part the kernel knows; a longer tail was found to be zero above.
	if (copy_from_user(attr, uattr, sizeof *attr))
		return -EFAULT;
	// Nice is clamped, not refused: 40 becomes 19.
	if (attr->sched_nice < -20)
		attr->sched_nice = -20;
	if (attr->sched_nice > 19)
		attr->sched_nice = 19;
	return 0;
}

void
sched_attr_fill(task_struct *p, sched_attr *attr)
{
	*attr = {};
	attr->size = SCHED_ATTR_SIZE_VER0;
	attr->sched_policy = p->policy;
	if (p->sched_reset_on_fork)
		attr->sched_flags = SCHED_FLAG_RESET_ON_FORK;
	// Fields that do not apply to the policy stay 0 from the clearing above: a fair task reports
	// nice and no priority, a real-time task the reverse.
	if (p->policy == SCHED_DEADLINE) {
		attr->sched_priority = p->rt_priority;
		attr->sched_runtime = p->dl.dl_runtime;
		attr->sched_deadline = p->dl.dl_deadline;
		attr->sched_period = p->dl.dl_period;
		attr->sched_flags = p->dl.flags;
	} else if (policy_is_rt(int(p->policy))) {
		attr->sched_priority = p->rt_priority;
	} else {
		attr->sched_nice = task_nice(p);
	}
}

// Whether the caller acts for the task's owner (effective uid equal to the task's
// effective or real uid).
bool
caller_owns(task_struct *p)
{
	const cred *mine = current_cred();
	const cred *theirs = p->objective_cred;
	if (!mine || !theirs)
		return true;
	return mine->euid == theirs->euid || mine->euid == theirs->uid;
}

long
affinity_set(int pid, u32 mask)
{
	task_ref ref(pid);
	task_struct *p = ref.get();
	if (!p)
		return -ESRCH;
	if (p->task_flags & TF_NO_SETAFFINITY)
		return -EINVAL;
	user_namespace *ns = p->objective_cred ? p->objective_cred->user_namespace : nullptr;
	if (!caller_owns(p) && !ns_capable(ns ? ns : &init_user_ns, CAP_SYS_NICE))
		return -EPERM;
	if (int ret = cap_task_setnice(p))
		return ret;
	// Bits of other processors are dropped, not refused, as long as processor 0 is among them: 0x3
	// is stored as 0x1, while 0x2 leaves nothing to run on and fails.
	if (!(mask & ACTIVE_CPUS & 1u))
		return -EINVAL;
	irq_guard guard;
	p->cpus_allowed = mask & ACTIVE_CPUS;
	return 0;
}

} // namespace

long
sys_nice(int increment)
{
	task_struct *p = get_current();
	// Limiting the step first keeps the sum below from overflowing, and 40 is enough to cross the
	// whole range. At nice 0 a step of 100 becomes 40, the sum is 40 and the result 19.
	if (increment < -40)
		increment = -40;
	if (increment > 40)
		increment = 40;
	int nice = task_nice(p) + increment;
	if (nice < -20)
		nice = -20;
	if (nice > 19)
		nice = 19;
	// A positive step gives priority away, so only a negative one has to pass task_can_nice, with
	// the clamped target.
	if (increment < 0 && !task_can_nice(p, nice))
		return -EPERM;
	if (int ret = cap_task_setnice(p))
		return ret;
	set_user_nice(p, nice);
	return 0;
}

long
sys_sched_setparam(int pid, user_ptr<const sched_param> param)
{
	return setscheduler_from_user(pid, -1, param);
}

long
sys_sched_setscheduler(int pid, int policy, user_ptr<const sched_param> param)
{
	// A negative policy must stop here, because -1 further down means keep the current policy.
	if (policy < 0)
		return -EINVAL;
	return setscheduler_from_user(pid, policy, param);
}

long
sys_sched_getscheduler(int pid)
{
	if (pid < 0)
		return -EINVAL;
	task_ref p(pid);
	if (!p.get())
		return -ESRCH;
	// The flag shares the return value with the policy, in the form sys_sched_setscheduler takes
	// it.
	return long(p.get()->policy | (p.get()->sched_reset_on_fork ? SCHED_RESET_ON_FORK : 0));
}

long
sys_sched_getparam(int pid, user_ptr<sched_param> uparam)
{
	if (!uparam.unsafe_address() || pid < 0)
		return -EINVAL;
	task_ref p(pid);
	if (!p.get())
		return -ESRCH;
	sched_param param = {};
	// The other policies, deadline included, report priority 0.
	if (policy_is_rt(int(p.get()->policy)))
		param.sched_priority = s32(p.get()->rt_priority);
	return copy_to_user(uparam, &param, sizeof param) ? -EFAULT : 0;
}

long
sys_sched_setattr(int pid, user_ptr<sched_attr> uattr, u32 flags)
{
	if (!uattr.unsafe_address() || pid < 0 || flags)
		return -EINVAL;
	sched_attr attr;
	if (long ret = sched_attr_copy_in(uattr, &attr))
		return ret;
	// 0xffffffff is -1 as a signed policy and would be read as keep the current one.
	if (s32(attr.sched_policy) < 0)
		return -EINVAL;
	task_ref p(pid);
	if (!p.get())
		return -ESRCH;
	return sched_setattr(p.get(), &attr);
}

long
sys_sched_getattr(int pid, user_ptr<sched_attr> uattr, u32 size, u32 flags)
{
	if (!uattr.unsafe_address() || pid < 0 || flags || size < SCHED_ATTR_SIZE_VER0 ||
	    size > SCHED_ATTR_SIZE_MAX)
		return -EINVAL;
	task_ref p(pid);
	if (!p.get())
		return -ESRCH;
	sched_attr attr;
	sched_attr_fill(p.get(), &attr);
	return copy_to_user(uattr, &attr, sizeof attr) ? -EFAULT : 0;
}

long
sys_sched_yield()
{
	run_queue *rq = &runqueue;
	// The current task and its class must stay the same between the read and the hook. schedule
	// then picks the next task with interrupts on again.
	local_irq_disable();
	const scheduling_class *c = rq->curr->sched_class;
	if (c->yield_task)
		c->yield_task(rq);
	local_irq_enable();
	schedule();
	return 0;
}

long
sys_sched_get_priority_max(int policy)
{
	if (policy_is_rt(policy))
		return MAX_RT_PRIO - 1;
	if (policy_is_fair(policy) || policy == int(SCHED_IDLE) || policy == int(SCHED_DEADLINE))
		return 0;
	return -EINVAL;
}

long
sys_sched_get_priority_min(int policy)
{
	if (policy_is_rt(policy))
		return 1;
	if (policy_is_fair(policy) || policy == int(SCHED_IDLE) || policy == int(SCHED_DEADLINE))
		return 0;
	return -EINVAL;
}

long
sys_sched_rr_get_interval(int pid, user_ptr<timespec> interval)
{
	if (pid < 0)
		return -EINVAL;
	task_ref ref(pid);
	task_struct *p = ref.get();
	if (!p)
		return -ESRCH;
	unsigned int slice;
	{
		// The guard ends before the copy to user memory, which may fault. A class without the hook
		// reports 0.
		irq_guard guard;
		const scheduling_class *c = p->sched_class;
		slice = c->get_rr_interval ? c->get_rr_interval(&runqueue, p) : 0;
	}
	timespec t;
	jiffies_to_timespec(slice, &t);
	return copy_to_user(interval, &t, sizeof t) ? -EFAULT : 0;
}

long
sys_sched_setaffinity(int pid, u32 len, user_ptr<const u32> umask)
{
	// Starts at 0 so that bytes left out by a short len count as clear; of a longer mask just the
	// first 4 bytes are read.
	u32 mask = 0;
	if (copy_from_user(&mask, umask, len < sizeof mask ? len : sizeof mask))
		return -EFAULT;
	return affinity_set(pid, mask);
}

long
sys_sched_getaffinity(int pid, u32 len, user_ptr<u32> umask)
{
	// The bit count is cut to 32 bits, so a len of 0x20000000 gives 0 and is refused just like 0.
	if (u32(len * 8) == 0 || (len & 3))
		return -EINVAL;
	task_ref p(pid);
	if (!p.get())
		return -ESRCH;
	u32 mask = p.get()->cpus_allowed & ACTIVE_CPUS;
	u32 bytes = len < sizeof mask ? len : sizeof mask;
	if (copy_to_user(umask, &mask, bytes))
		return -EFAULT;
	// The result is the number of bytes written, at most 4 even for a larger len.
	return long(bytes);
}

} // namespace kernel
