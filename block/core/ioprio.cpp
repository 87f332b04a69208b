// ioprio_set and ioprio_get: the I/O priorities of a process, a process group or every task
// of a user, kept in the tasks' I/O contexts.
#include <kernel/block/blkdev.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_targets.h>
#include <uapi/capability.h>
#include <uapi/ioprio.h>

namespace kernel {

namespace {

// The target kind of which, after the user check: 0, -EINVAL or -ESRCH.
int
ioprio_target(int which, int who, task_target *kind)
{
	switch (which) {
	case IOPRIO_WHO_PROCESS:
		*kind = task_target::process;
		return 0;
	case IOPRIO_WHO_PGRP:
		*kind = task_target::group;
		return 0;
	case IOPRIO_WHO_USER:
		*kind = task_target::user;
		if (who == -1)
			return -ESRCH;
		if (who) {
			uid_account *account = find_uid_account(u32(who));
			if (!account)
				return -ESRCH;
			put_uid_account(account);
		}
		return 0;
	default:
		return -EINVAL;
	}
}

// Whether a priority value is one the caller may set: 0, -EPERM or -EINVAL.
int
ioprio_check(int ioprio)
{
	const int klass = ioprio >> IOPRIO_CLASS_SHIFT;
	const int level = ioprio & IOPRIO_PRIO_MASK;
	switch (klass) {
	case IOPRIO_CLASS_RT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		[[fallthrough]];
	case IOPRIO_CLASS_BE:
		return level >= IOPRIO_BE_NR ? -EINVAL : 0;
	case IOPRIO_CLASS_IDLE:
		return 0;
	case IOPRIO_CLASS_NONE:
		return level ? -EINVAL : 0;
	default:
		return -EINVAL;	// also a negative value
	}
}

int
task_ioprio(const task_struct *task)
{
	return task->io_context ? task->io_context->ioprio : ioprio_value(IOPRIO_CLASS_NONE, 4);
}

} // namespace

long
sys_ioprio_set(int which, int who, int ioprio)
{
	if (const int err = ioprio_check(ioprio))
		return err;
	task_target kind;
	if (const int err = ioprio_target(which, who, &kind))
		return err;
	long result = -ESRCH;
	for_each_target_task(kind, who, [&](task_struct *t) {
		if (result == -ESRCH || result == 0)
			result = set_task_ioprio(t, ioprio);
	});
	return result;
}

long
sys_ioprio_get(int which, int who)
{
	task_target kind;
	if (const int err = ioprio_target(which, who, &kind))
		return err;
	long result = -ESRCH;
	for_each_target_task(kind, who, [&](task_struct *t) {
		const int prio = task_ioprio(t);
		result = result == -ESRCH ? prio : ioprio_best(u16(result), u16(prio));
	});
	return result;
}

} // namespace kernel
