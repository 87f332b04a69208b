// prctl: the per-process controls. The capability code answers its own options first; the
// rest act on the calling task, its thread group or its address space.
#include <kernel/cred/capability.h>
#include <kernel/device/resource.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_types.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/prctl.h>

namespace kernel {

namespace {

constexpr u32 TF_MCE_PROCESS = 0x80;		// the process chose its own policy
constexpr u32 TF_MCE_EARLY = 0x8000000;		// ... and it is "kill early"
// The dumpable setting occupies the low two bits of mm->flags; the other bits, MM_NO_HUGE_PAGES
// among them, have to be preserved when it changes.
constexpr u32 MM_DUMPABLE_MASK = 0x3;
constexpr u32 MM_NO_HUGE_PAGES = 0x40000000;
constexpr u32 TASK_COMM_LEN = 16;

// Policies are 0 for late, 1 for early and 2 for the system default. They are stored in two flags:
// TF_MCE_PROCESS says that a choice was made, and TF_MCE_EARLY counts only while that is set.
// PR_MCE_KILL_GET translates them back to the same numbers.
long
mce_kill(u32 how, u32 policy, u32 arg4, u32 arg5)
{
	task_struct *task = get_current();
	if (arg4 || arg5)
		return -EINVAL;
	switch (how) {
	case 0:
		if (policy)
			return -EINVAL;
		// TF_MCE_EARLY may stay set here, as it has no meaning without TF_MCE_PROCESS.
		task->task_flags &= ~TF_MCE_PROCESS;
		return 0;
	case 1:
		task->task_flags |= TF_MCE_PROCESS;
		if (policy == 1)
			task->task_flags |= TF_MCE_EARLY;
		else if (policy == 0)
			task->task_flags &= ~TF_MCE_EARLY;
		else if (policy == 2)
			task->task_flags &= ~(TF_MCE_EARLY | TF_MCE_PROCESS);
		else
			return -EINVAL;
		return 0;
	default:
		return -EINVAL;
	}
}

// The address-space fields a checkpoint-restore tool sets again.
long
prctl_set_mm(u32 which, u32 address, u32 arg4, u32 arg5)
{
	enum : u32 {
		MM_START_CODE = 1, MM_END_CODE, MM_START_DATA, MM_END_DATA, MM_START_STACK,
		MM_START_BRK, MM_BRK, MM_ARG_START, MM_ARG_END, MM_ENV_START, MM_ENV_END,
		MM_AUXV, MM_EXE_FILE,
	};
	if (arg5 || (arg4 && which != MM_AUXV && which != 14 && which != 15))
		return -EINVAL;
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	// No descriptor can be open until files exist.
	if (which == MM_EXE_FILE)
		return -EBADF;
	// The saved auxiliary vector has no home in the address space yet.
	if (which < MM_START_CODE || which > MM_ENV_END)
		return -EINVAL;
	mm_struct *mm = get_current()->mm;
	// Kernel threads have no mm. The address must also lie in the user range and not below the
	// lowest mappable address.
	if (!mm || address >= TASK_SIZE || address < mmap_min_addr)
		return -EINVAL;
	// Errors are collected in err from here on instead of being returned, so every path reaches
	// the up_read.
	long err = 0;
	down_read(&mm->mmap_sem);
	switch (which) {
	case MM_START_CODE: mm->code_start = address; break;
	case MM_END_CODE: mm->code_end = address; break;
	case MM_START_DATA: mm->data_start = address; break;
	case MM_END_DATA: mm->data_end = address; break;
	case MM_START_BRK:
	case MM_BRK: {
		const u32 limit = get_current()->rlim[RLIMIT_DATA].cur;
		// Takes the new value for the end being moved and the current one for the other, so the
		// limit is tested against the heap as it would be afterwards. Heap and data segment count
		// together: a 0x10000-byte heap and 0x1000 bytes of data need a limit of at least 0x11000.
		const u32 start = which == MM_START_BRK ? address : mm->brk_start;
		const u32 end = which == MM_BRK ? address : mm->brk_end;
		if (address <= mm->data_end ||
		    (limit != RLIM_INFINITY && (end - start) + (mm->data_end - mm->data_start) > limit)) {
			err = -EINVAL;
			break;
		}
		(which == MM_START_BRK ? mm->brk_start : mm->brk_end) = address;
		break;
	}
	default: {
		// find_vma returns the first area that ends above the address, which may begin beyond it.
		// Comparing the start rejects an address that falls in a gap between mappings.
		vm_area_struct *area = find_vma(mm, address);
		if (!area || area->start > address) {
			err = -EFAULT;
			break;
		}
		u32 *field = which == MM_START_STACK ? &mm->stack_start
			     : which == MM_ARG_START ? &mm->arg_start
			     : which == MM_ARG_END   ? &mm->arg_end
			     : which == MM_ENV_START ? &mm->env_start
						     : &mm->env_end;
		*field = address;
		break;
	}
	}
	up_read(&mm->mmap_sem);
	return err;
}

// Fork copies the has-a-subreaper mark from the parent, so processes forked before the
// caller became a subreaper lack it: mark them now, or their orphans would pass it by.
void
descendants_mark_subreaper(signal_state *subreaper)
{
	irq_guard lock;
	task_struct *p;
	list_for_each_entry (p, &init_task.all_tasks_link, all_tasks_link) {
		// Threads of one process share the signal record, so once one of them is marked the rest
		// are skipped. The caller's own process is skipped because the mark speaks of an ancestor.
		if (!p->signal || p->signal == subreaper || p->signal->has_child_subreaper)
			continue;
		// Climbs the chain of parents. If A is the caller, B its child and C a child of B, then C
		// is reached through B and marked. The climb ends at init_task or at a null parent.
		for (task_struct *up = p->birth_parent; up && up != &init_task; up = up->birth_parent) {
			if (up->signal == subreaper) {
				p->signal->has_child_subreaper = true;
				break;
			}
		}
	}
}

} // namespace

long
sys_prctl(int option, u32 arg2, u32 arg3, u32 arg4, u32 arg5)
{
	const long answer = cap_task_prctl(option, arg2, arg3, arg4, arg5);
	// -ENOSYS means the option is not one of the capability code's; any other value, errors
	// included, is the final answer.
	if (answer != -ENOSYS)
		return answer;
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	switch (option) {
	case PR_SET_PDEATHSIG:
		if (arg2 > 128)
			return -EINVAL;
		task->parent_death_signal = arg2;
		return 0;
	case PR_GET_PDEATHSIG:
		return put_user(s32(task->parent_death_signal), user_ptr<s32>(arg2));
	case PR_GET_DUMPABLE:
		return mm ? long(mm->flags & MM_DUMPABLE_MASK) : 0;
	case PR_SET_DUMPABLE:
		// Only 0 and 1 may be set from here, although the two-bit field that PR_GET_DUMPABLE reads
		// can hold more.
		if (arg2 > 1)
			return -EINVAL;
		if (mm)
			mm->flags = (mm->flags & ~MM_DUMPABLE_MASK) | arg2;
		return 0;
	case PR_GET_TIMING:
		return 0;
	case PR_SET_TIMING:
		return arg2 ? -EINVAL : 0;
	case PR_SET_NAME: {
		// Reading at most 15 bytes into 16 zeroed ones keeps the name terminated; a 20-character
		// name is cut to its first 15 without an error. Copying the whole array also clears the
		// rest of a longer old name.
		char name[TASK_COMM_LEN] = {};
		if (strncpy_from_user(name, user_ptr<const char>(arg2), TASK_COMM_LEN - 1) < 0)
			return -EFAULT;
		memcpy(task->comm, name, sizeof name);
		return 0;
	}
	case PR_GET_NAME:
		return copy_to_user(user_ptr<void>(arg2), task->comm, TASK_COMM_LEN) ? -EFAULT : 0;
	case PR_SET_TIMERSLACK:
		// Zero is not stored as a slack; it brings back the task's default.
		task->timer_slack_ns = arg2 ? arg2 : task->default_timer_slack_ns;
		return 0;
	case PR_GET_TIMERSLACK:
		return long(task->timer_slack_ns);
	case PR_MCE_KILL:
		return mce_kill(arg2, arg3, arg4, arg5);
	case PR_MCE_KILL_GET:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		if (!(task->task_flags & TF_MCE_PROCESS))
			return 2;
		return (task->task_flags & TF_MCE_EARLY) ? 1 : 0;
	case PR_SET_MM:
		return prctl_set_mm(arg2, arg3, arg4, arg5);
	case PR_SET_CHILD_SUBREAPER:
		if (task->signal) {
			task->signal->is_child_subreaper = arg2 != 0;
			// Only switching on walks the descendants. Switching off clears the caller's own flag
			// and leaves their marks in place.
			if (arg2)
				descendants_mark_subreaper(task->signal);
		}
		return 0;
	case PR_GET_CHILD_SUBREAPER:
		return put_user(s32(task->signal && task->signal->is_child_subreaper),
				user_ptr<s32>(arg2));
	case PR_SET_NO_NEW_PRIVS:
		// One-way: 1 is the only value accepted, so the flag cannot be cleared again through
		// prctl.
		if (arg2 != 1 || arg3 || arg4 || arg5)
			return -EINVAL;
		task->no_new_privs = true;
		return 0;
	case PR_GET_NO_NEW_PRIVS:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return task->no_new_privs ? 1 : 0;
	case PR_SET_THP_DISABLE:
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		if (mm) {
			down_write(&mm->mmap_sem);
			mm->flags = arg2 ? mm->flags | MM_NO_HUGE_PAGES : mm->flags & ~MM_NO_HUGE_PAGES;
			up_write(&mm->mmap_sem);
		}
		return 0;
	case PR_GET_THP_DISABLE:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return mm && (mm->flags & MM_NO_HUGE_PAGES) ? 1 : 0;
	default:
		return -EINVAL;
	}
}

} // namespace kernel
