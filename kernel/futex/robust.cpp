// Robust futexes: each thread registers a list, in its own memory, of the locks it holds
// (and the one it is taking or releasing). When it dies the kernel walks the list, marks
// every lock whose word still names the thread with the owner-died bit and wakes a waiter,
// so that a lock is never left held by a thread that no longer exists.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>

#include "futex_internal.h"

namespace kernel::futex {

namespace {

// An entry pointer of the list: bit 0 marks a PI futex.
int
entry_fetch(u32 *entry, bool *pi, u32 from)
{
	u32 value;
	if (read_user(&value, from))
		return -EFAULT;
	*entry = value & ~1u;
	*pi = value & 1;
	return 0;
}

// Marks one futex word of a dying owner: -1 when the word cannot be had.
int
owner_died(u32 uaddr, task_struct *task, bool pi)
{
	// The atomic operations need an aligned word; a bad entry must not keep the exit
	// retrying forever.
	if (uaddr & 3)
		return -1;
	for (;;) {
		u32 uval;
		if (read_user(&uval, uaddr))
			return -1;
		if ((uval & FUTEX_TID_MASK) != task_tid(task))
			return 0;
		u32 found;
		if (cmpxchg_user(&found, uaddr, uval, (uval & FUTEX_WAITERS) | FUTEX_OWNER_DIED)) {
			if (fault_in_writeable(uaddr))
				return -1;
			continue;
		}
		if (found != uval)
			continue;
		// A PI futex's heir is chosen by the PI state's release instead.
		if (!pi && (uval & FUTEX_WAITERS))
			(void)op_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
		return 0;
	}
}

} // namespace

} // namespace kernel::futex

namespace kernel {

using namespace futex;

void
futex_exit_robust_list(task_struct *task)
{
	if (!futex_atomic_enabled || !task->robust_list || !table_ready())
		return;
	const u32 head = task->robust_list;
	u32 entry, pending;
	bool pi, pending_pi;
	s32 offset;
	if (entry_fetch(&entry, &pi, head) ||
	    get_user(offset, user_ptr<const s32>(head + offsetof(robust_list_head, futex_offset))) ||
	    entry_fetch(&pending, &pending_pi, head + offsetof(robust_list_head, list_op_pending)))
		return;
	for (unsigned limit = ROBUST_LIST_LIMIT; entry != head;) {
		// The next pointer first: the owner-died step may let a waiter free this entry.
		u32 next;
		bool next_pi;
		const int fetched = entry_fetch(&next, &next_pi, entry);
		if (entry != pending && owner_died(entry + u32(offset), task, pi))
			return;
		if (fetched)
			return;
		entry = next;
		pi = next_pi;
		if (!--limit)
			break;
		(void)_cond_resched();
	}
	if (pending)
		(void)owner_died(pending + u32(offset), task, pending_pi);
}

long
sys_set_robust_list(u32 head, u32 len)
{
	if (!futex_atomic_enabled)
		return -ENOSYS;
	if (len != sizeof(robust_list_head))
		return -EINVAL;
	get_current()->robust_list = head;
	return 0;
}

long
sys_get_robust_list(int pid, u32 head_ptr, u32 len_ptr)
{
	if (!futex_atomic_enabled)
		return -ENOSYS;
	task_struct *task = get_current();
	if (pid) {
		task = task_lookup_by_local_pid(pid);
		if (!task)
			return -ESRCH;
	}
	if (!ptrace_access_allowed(task, PTRACE_MODE_READ | PTRACE_MODE_REALCREDS))
		return -EPERM;
	const u32 head = task->robust_list;
	if (put_user(u32(sizeof(robust_list_head)), user_ptr<u32>(len_ptr)))
		return -EFAULT;
	return put_user(head, user_ptr<u32>(head_ptr));
}

} // namespace kernel
