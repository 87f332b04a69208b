// The point of no return of exec and the steps around it: the caller becomes the only
// thread of its group, drops its timers and shared signal actions, and switches to the new
// address space (flush_old_exec); the new program's name, dumpable mode, signal actions and
// close-on-exec descriptors are set (setup_new_exec); the argument area moves to the final
// stack top (setup_arg_pages); the new credentials are committed (install_exec_creds).
//
// Everything here runs in the exec'ing task. The signal lock is interrupt masking.
#include <asm/mm/mmap_layout.h>
#include <asm/mm/mmu_context.h>
#include <asm/mm/page.h>
#include <asm/thread_info.h>
#include <kernel/fs/binfmts.h>
#include <kernel/printk/bug.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/sched/exit.h>
#include <kernel/file/fdtable.h>
#include <kernel/sched/fork.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/sched/pid.h>
#include <kernel/time/posix_timers.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/process_arch.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
#include <kernel/signal/signal_types.h>
#include <kernel/sched/task_state.h>
#include <lib/string.h>

#include "exec_internal.h"

namespace kernel {

namespace {

constexpr u32 TF_NOFREEZE = 0x8000;
constexpr u32 TASK_FLAGS_CLEARED_AT_EXEC =
	TF_RANDOMIZE | TF_FORK_NO_EXEC | TF_KTHREAD | TF_NOFREEZE | TF_NO_SETAFFINITY;
constexpr int TASK_COMM_LEN = 16;

// Sleeps killably until done() holds, with the signal lock (interrupt masking) taken
// around each test: true, or false when a fatal signal came first.
template <typename Done>
bool
group_wait_killable(task_struct *task, unsigned long *flags, Done done)
{
	while (!done()) {
		set_current_state(TASK_KILLABLE);
		local_irq_restore(*flags);
		schedule();
		*flags = local_irq_save();
		if (fatal_signal_pending(task)) {
			__set_current_state(TASK_RUNNING);
			return false;
		}
	}
	__set_current_state(TASK_RUNNING);
	return true;
}

// A thread that is not the leader takes the zombie leader's place: its start times, its
// process number, its group and session, its place in the task list and among its
// parent's children. The old leader is then released. Interrupts disabled.
void
leader_take_over(task_struct *task, task_struct *leader)
{
	assert_irqs_disabled();
	task->start_time_ns = leader->start_time_ns;
	task->boot_start_time_ns = leader->boot_start_time_ns;
	task_change_pid(task, PIDTYPE_PID, leader->pid_links[PIDTYPE_PID].id);
	task->pid_nr = leader->pid_nr;
	task_transfer_pid(leader, task, PIDTYPE_PGID);
	task_transfer_pid(leader, task, PIDTYPE_SID);
	list_replace_init(&leader->all_tasks_link, &task->all_tasks_link);
	list_replace_init(&leader->sibling_link, &task->sibling_link);
	task->leader = task;
	leader->leader = task;
	task->exit_notify_signal = SIGCHLD;
	leader->exit_notify_signal = -1;
	leader->exit_state = EXIT_STATE_DEAD;
	if (leader->trace_flags & PT_PTRACED)
		wake_parent_waiters(leader, leader->signal_parent);
}

// Kills every other thread of the group and waits until they are gone; a thread that is not
// the leader then takes the leader's place. 0, or -EAGAIN when another exit or exec of the
// group came first or a fatal signal ended the wait.
int
other_threads_end(task_struct *task)
{
	signal_state *sig = task->signal;
	if (!sig || sig->nr_threads <= 1)
		return 0;
	unsigned long flags = local_irq_save();
	if ((sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exit_task) {
		local_irq_restore(flags);
		return -EAGAIN;
	}
	sig->group_exit_task = task;
	// The group counts as exiting while the others die, so that none of them starts a
	// group exit of its own (which would take this thread along).
	sig->flags |= SIGNAL_GROUP_EXIT;
	sig->group_exit_code = 0;
	sig->notify_count = kill_other_threads(task);
	// A leader that is not us stays a zombie and is never released by its exit.
	task_struct *leader = task->leader;
	const bool leads = leader == task;
	if (!leads)
		sig->notify_count--;
	bool ok = group_wait_killable(task, &flags, [&] { return sig->notify_count <= 0; });
	if (ok && !leads) {
		// The exit path wakes us once the leader is a zombie (notify_count below 0).
		sig->notify_count = -1;
		ok = group_wait_killable(task, &flags,
					 [&] { return leader->exit_state == EXIT_STATE_ZOMBIE; });
		if (ok)
			leader_take_over(task, leader);
	}
	sig->group_exit_task = nullptr;
	sig->notify_count = 0;
	sig->flags &= ~SIGNAL_GROUP_EXIT;
	local_irq_restore(flags);
	if (ok && !leads)
		task_release(leader);
	return ok ? 0 : -EAGAIN;
}

// Actions shared with another process (clone with CLONE_SIGHAND but not CLONE_THREAD) are
// copied, so that resetting them does not change the other process's.
int
sighand_unshare(task_struct *task)
{
	sighand_table *old = task->sighand;
	if (!old || old->ref_count <= 1)
		return 0;
	sighand_table *copy = sighand_table_copy(old);
	if (!copy)
		return -ENOMEM;
	{
		irq_guard guard;
		task->sighand = copy;
	}
	sighand_put(old);
	return 0;
}

void
group_timers_drop(task_struct *task)
{
	task->exit_notify_signal = SIGCHLD;
	if (process_timers *timers = process_timers_find(task))
		posix_timers_delete_all(&timers->posix);
	drop_timer_signals();
}

// Installs new_mm as the task's address space; the old one (or a kernel thread's borrowed
// one) is let go.
int
address_space_install(binprm *request)
{
	task_struct *task = get_current();
	mm_struct *old = task->mm;
	mm_detach_task(task, old);
	if (old && old->core_state)
		return -EINTR;
	mm_struct *mm = request->new_mm;
	mm_struct *active = task->mm_in_use;
	{
		irq_guard guard;
		task->mm = task->mm_in_use = mm;
		address_space_switch(active ? &active->context : nullptr, &mm->context);
		task->area_cache_seq = mm->area_cache_seq;
		for (auto &slot : task->area_cache)
			slot = nullptr;
	}
	if (old) {
		if (task->signal && old->peak_resident > task->signal->maxrss)
			task->signal->maxrss = old->peak_resident;
		mmput(old);
	} else if (active) {
		mmdrop(active);	// the reference a kernel thread's borrowing took
	}
	request->new_mm = nullptr;
	return 0;
}

const char *
last_component(const char *name)
{
	const char *base = name;
	for (const char *p = name; *p; p++)
		if (*p == '/')
			base = p + 1;
	return base;
}

// Moves the argument area down by shift bytes, its pages with it.
int
arg_area_shift(vm_area_struct *area, u32 shift)
{
	const u32 old_start = area->start, old_end = area->end, length = old_end - old_start;
	const u32 new_start = old_start - shift, new_end = old_end - shift;
	vm_area_struct *prev = nullptr;
	(void)find_vma_prev(area->mm, old_start, &prev);
	if (prev && prev->end > new_start)
		return -EFAULT;
	if (vma_reshape(area, new_start, old_end, area->page_offset, nullptr))
		return -ENOMEM;
	if (page_tables_move(area, old_start, area, new_start, length, false) != length)
		return -ENOMEM;
	// The tables of the old range that no area covers any more: from the new end when the
	// ranges overlap, else all of the old range; a table shared with the next area stays.
	const u32 ceiling = area->next ? area->next->start : 0;
	teardown_batch tb;
	teardown_batch_start(&tb, area->mm, old_start, old_end);
	page_tables_free_range(&tb, new_end > old_start ? new_end : old_start, old_end, new_end,
			       ceiling);
	teardown_batch_finish(&tb, old_start, old_end);
	return vma_reshape(area, new_start, new_end, area->page_offset, nullptr) ? -ENOMEM : 0;
}

} // namespace

void
exec_random_bytes(void *buf, size_t count)
{
	get_random_bytes(buf, count);
}

u32
exec_random_u32()
{
	return get_random_int();
}

void
get_task_comm(char *buffer, task_struct *task)
{
	irq_guard guard;
	memcpy(buffer, task->comm, TASK_COMM_LEN);
	buffer[TASK_COMM_LEN - 1] = 0;
}

void
task_name_set(task_struct *task, const char *name)
{
	irq_guard guard;
	size_t i = 0;
	for (; i < TASK_COMM_LEN - 1 && name[i]; i++)
		task->comm[i] = name[i];
	memset(task->comm + i, 0, TASK_COMM_LEN - i);
}

void
mm_dumpable_set(mm_struct *mm, int mode)
{
	if (mode < 0 || mode > 2) {
		warn_slowpath_null("fs/exec", __LINE__);
		return;
	}
	irq_guard guard;
	mm->flags = (mm->flags & ~3u) | u32(mode);
}

int
flush_old_exec(binprm *request)
{
	task_struct *task = get_current();
	if (const int err = other_threads_end(task))
		return err;
	group_timers_drop(task);
	if (const int err = sighand_unshare(task))
		return err;
	mm_set_exe_file(request->new_mm, request->file);
	exec_arg_pages_uncharge(request);
	if (const int err = address_space_install(request))
		return err;

	current_thread_info()->addr_limit = TASK_SIZE;
	task->task_flags &= ~TASK_FLAGS_CLEARED_AT_EXEC;
	thread_flush_arch();
	task->personality &= ~request->personality_clear;
	return 0;
}

void
setup_new_exec(binprm *request)
{
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	mmap_layout_select(mm);
	task->alt_stack_sp = 0;
	task->alt_stack_size = 0;

	const cred *old = current_cred();
	const bool same_ids = old->eff_uid == old->real_uid && old->eff_gid == old->real_gid;
	mm_dumpable_set(mm, same_ids ? 1 : suid_dumpable);
	task_name_set(task, last_component(request->file_name));

	if (request->new_cred->real_uid != old->eff_uid || request->new_cred->real_gid != old->eff_gid) {
		task->parent_death_signal = 0;
	} else {
		would_dump(request, request->file);
		if (request->exec_flags & EXEC_FLAG_ENFORCE_NONDUMP)
			mm_dumpable_set(mm, suid_dumpable);
	}

	task->self_exec_count++;
	reset_signal_actions(task, false);
	if (task->files)
		fd_close_on_exec_all(task->files);
}

int
setup_arg_pages(binprm *request, unsigned long stack_top, int executable_stack)
{
	task_struct *task = get_current();
	mm_struct *mm = task->mm;
	vm_area_struct *area = request->arg_area;
	u32 top = u32(stack_top);
	if ((task->task_flags & TF_RANDOMIZE) && randomize_va_space)
		top -= exec_random_u32() & 0xfff;
	top = page_align_up(top & ~7u);
	const u32 size = area->end - area->start;
	if (top < mmap_min_addr || size >= top - mmap_min_addr)
		return -ENOMEM;

	const u32 shift = area->end - top;
	request->string_top -= shift;
	mm->arg_start = u32(request->string_top);
	if (request->loader_pos)
		request->loader_pos -= shift;
	request->exec_name_pos -= shift;

	down_write(&mm->mmap_sem);
	u32 flags = EXEC_STACK_FLAGS;
	if (executable_stack == EXSTACK_DISABLE_X)
		flags &= ~VMA_EXEC;
	area->vm_flags = flags | mm->default_area_flags | EXEC_STACK_INCOMPLETE;
	vma_refresh_page_prot(area);
	int err = shift ? arg_area_shift(area, shift) : 0;
	if (!err) {
		area->vm_flags &= ~EXEC_STACK_INCOMPLETE;
		const u32 limit = current_rlimit(RLIMIT_STACK) & ~0xfffu;
		const u32 area_size = area->end - area->start;
		const u32 base = area_size + EXEC_STACK_RESERVE > limit ? area->end - limit
									 : area->start - EXEC_STACK_RESERVE;
		mm->stack_start = u32(request->string_top);
		if (base < area->start && stack_vma_grow_down(area, base))
			err = -EFAULT;
	}
	up_write(&mm->mmap_sem);
	return err;
}

void
install_exec_creds(binprm *request)
{
	(void)commit_creds(request->new_cred);
	request->new_cred = nullptr;
	exec_cred_guard_release();
}

} // namespace kernel
