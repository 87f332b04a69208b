// Task creation. fork_copy_task builds a new task from the current one step by step (record
// and stack, limits, credentials, scheduler state, signal records, address space,
// namespaces, registers, pid, relations); a failure unwinds exactly the steps done, in
// reverse. fork_task starts the child and, for vfork, waits until it lets the address space
// go. Also here: the task counters, the references of a task record and the boot caches.
//
// The task list, the parent links and the pid lists change with interrupts disabled, which
// is the task-list lock on this single processor.
#include <asm/exception_frame.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/file/signalfd.h>
#include <kernel/printk/bug.h>
#include <kernel/block/blkdev.h>
#include <kernel/cred/capability.h>
#include <kernel/sched/completion.h>
#include <kernel/cred/cred.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/sched/fork.h>
#include <kernel/file/fs_struct.h>
#include <kernel/futex.h>
#include <kernel/ipc/ipc.h>
#include <kernel/mm/gfp.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mmzone.h>
#include <kernel/sched/nsproxy.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/sched/pid.h>
#include <kernel/time/posix_timers.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/ptrace.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/signal/signal.h>
#include <kernel/tty/tty_jobctrl.h>
#include <kernel/time/timekeeping.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/signal.h>

namespace kernel {

u32 thread_count;
u32 thread_limit;
unsigned long fork_total;
u32 process_counter;

namespace {

constexpr u32 TF_KILLED_BY_SIGNAL = 0x400;
constexpr unsigned STACK_ORDER = 1;	// 8 KB
constexpr u32 SIGNAL_UNKILLABLE_FLAG = 0x40;

kmem_cache *task_cache;
kmem_cache *sighand_cache;
kmem_cache *signal_cache;

task_struct *
task_record_alloc()
{
	return task_cache ? static_cast<task_struct *>(kmem_cache_alloc(task_cache, GFP_KERNEL))
			  : nullptr;
}

void
kernel_stack_account(void *stack, long delta)
{
	mod_zone_page_state(page_zone(virt_to_page(stack)), NR_KERNEL_STACK, delta);	// counted in stacks
}

// Signalfd readers sleep on an action table's queue, which must stay valid while the
// cache's pages are type-stable.
void
sighand_table_ctor(void *object)
{
	init_waitqueue_head(&static_cast<sighand_table *>(object)->signalfd_wait);
}

void
signal_state_put_record(signal_state *sig)
{
	bool last;
	{
		irq_guard guard;
		last = --sig->ref_count == 0;
	}
	if (last)
		tty_signal_state_release(sig);
	if (last && sig != &init_signals)
		kmem_cache_free(signal_cache, sig);
}

} // namespace

u32
process_count()
{
	return process_counter;
}

const char *
task_comm(task_struct *task)
{
	return task->comm;
}

const char *
current_task_name()
{
	task_struct *task = get_current();
	return task ? task->comm : "";
}

void
task_stack_end_mark(task_struct *task)
{
	auto *ti = static_cast<thread_info *>(task->kernel_stack);
	*reinterpret_cast<u32 *>(ti + 1) = STACK_END_MAGIC;
}

bool
task_stack_end_corrupted(task_struct *task)
{
	auto *ti = static_cast<thread_info *>(task->kernel_stack);
	return *reinterpret_cast<u32 *>(ti + 1) != STACK_END_MAGIC;
}

// References -----------------------------------------------------------------------------

void
get_task_struct(task_struct *task)
{
	irq_guard guard;
	task->ref_count++;
}

void
put_task_struct(task_struct *task)
{
	bool last;
	{
		irq_guard guard;
		if (!task->ref_count) {
			warn_slowpath_null("kernel/fork", 240);
			return;
		}
		last = --task->ref_count == 0;
	}
	if (last)
		__put_task_struct(task);
}

void
free_task(task_struct *task)
{
	kernel_stack_account(task->kernel_stack, -1);
	free_pages(reinterpret_cast<unsigned long>(task->kernel_stack), STACK_ORDER);
	kmem_cache_free(task_cache, task);
}

void
__put_task_struct(task_struct *task)
{
	if (!task->exit_state)
		warn_slowpath_null("kernel/fork", 246);
	if (task->ref_count)
		warn_slowpath_null("kernel/fork", 247);
	if (task == get_current())
		warn_slowpath_null("kernel/fork", 248);
	creds_exit(task);
	if (task->signal)
		signal_state_put_record(task->signal);
	free_task(task);
}

void
signal_state_put(signal_state *sig)
{
	signal_state_put_record(sig);
}

void
sighand_put(sighand_table *table)
{
	bool last;
	{
		irq_guard guard;
		last = --table->ref_count == 0;
	}
	// Pollers of a signal file read by this table's tasks must let go of its queue first.
	if (last && table != &init_sighand) {
		signalfd_waiters_detach(table);
		kmem_cache_free(sighand_cache, table);
	}
}

sighand_table *
sighand_table_copy(const sighand_table *src)
{
	auto *table = static_cast<sighand_table *>(kmem_cache_alloc(sighand_cache, GFP_KERNEL));
	if (table)
		sighand_table_init_copy(table, src);
	return table;
}

// The copier ------------------------------------------------------------------------------

namespace {

// How far a copy got, for the unwinding: each stage's own undo runs when it was reached.
enum copy_stage : int {
	STAGE_RECORD,		// record and stack
	STAGE_CREDS,		// credentials and the account's process count
	STAGE_SYSVSEM,		// the semaphore undo list's share
	STAGE_SCHED,
	STAGE_SIGHAND,
	STAGE_SIGNAL,
	STAGE_FILES,
	STAGE_FS,
	STAGE_MM,
	STAGE_NAMESPACES,
	STAGE_IO,
	STAGE_PID,
};

struct fork_copy {
	task_struct *child;
	u32 flags;
	int reached;
	pid *new_pid;
};

void
fork_unwind(fork_copy *copy)
{
	task_struct *p = copy->child;
	if (copy->reached >= STAGE_PID && copy->new_pid)
		pid_release(copy->new_pid);
	if (copy->reached >= STAGE_IO)
		task_io_context_exit(p);
	if (copy->reached >= STAGE_NAMESPACES)
		namespaces_switch(p, nullptr);
	if (copy->reached >= STAGE_MM && p->mm)
		mmput(p->mm);
	if (copy->reached >= STAGE_FS)
		task_fs_context_release(p);
	if (copy->reached >= STAGE_FILES)
		task_fd_table_release(p);
	if (copy->reached >= STAGE_SIGNAL && !(copy->flags & CLONE_THREAD))
		kmem_cache_free(signal_cache, p->signal);
	if (copy->reached >= STAGE_SIGHAND)
		sighand_put(p->sighand);
	if (copy->reached >= STAGE_SYSVSEM)
		sem_exit_undo(p);
	if (copy->reached >= STAGE_CREDS) {
		// The account counted the child when its credentials were made.
		if (p->objective_cred && p->objective_cred->account)
			(void)atomic_sub_return(1, &p->objective_cred->account->processes);
		creds_exit(p);
	}
	free_task(p);
}

task_struct *
task_record_dup(task_struct *parent)
{
	task_struct *p = task_record_alloc();
	if (!p)
		return nullptr;
	void *stack = reinterpret_cast<void *>(__get_free_pages(GFP_KERNEL, STACK_ORDER));
	if (!stack) {
		kmem_cache_free(task_cache, p);
		return nullptr;
	}
	memcpy(p, parent, sizeof(*p));
	p->kernel_stack = stack;
	auto *ti = static_cast<thread_info *>(stack);
	*ti = *static_cast<thread_info *>(parent->kernel_stack);
	ti->task = p;
	ti->flags &= ~thread_flag::need_resched;
	task_stack_end_mark(p);
	p->stack_canary = get_random_int();
	p->ref_count = 2;
	p->splice_pipe = nullptr;
	p->frag_page = nullptr;
	kernel_stack_account(stack, 1);
	p->pi.task = p;
	p->pi.pi_waiters.node = nullptr;
	p->pi.pi_leftmost = nullptr;
	p->pi.pi_blocked_on = nullptr;
	return p;
}

// The per-user process limit; root's account and holders of CAP_SYS_RESOURCE or
// CAP_SYS_ADMIN are never limited.
bool
process_limit_reached(task_struct *p)
{
	const cred *c = p->objective_cred;
	if (!c || !c->account)
		return false;
	if (u32(atomic_read(&c->account->processes)) < p->rlim[RLIMIT_NPROC].cur)
		return false;
	if (c->account == &root_account)
		return false;
	return !(capable(CAP_SYS_RESOURCE) || capable(CAP_SYS_ADMIN));
}

void
task_fields_reset(task_struct *p, task_struct *parent)
{
	p->task_flags &= ~(TF_SUPERPRIV | TF_WQ_WORKER);
	p->task_flags |= TF_FORK_NO_EXEC;
	list_init(&p->child_list);
	list_init(&p->sibling_link);
	p->vfork_completion = nullptr;
	task_signals_init(p);
	p->utime = p->stime = p->utimescaled = p->stimescaled = p->gtime = 0;
	p->prev_utime = p->prev_stime = 0;
	for (unsigned i = 0; i < CPU_TIMER_LISTS; i++) {
		p->cpu_expires[i] = 0;
		list_init(&p->cpu_timers[i]);
	}
	p->default_timer_slack_ns = parent->timer_slack_ns;
	p->start_time_ns = u64(ktime_get());
	p->boot_start_time_ns = u64(ktime_get_boottime());
	p->io_context = nullptr;
	list_init(&p->sysv_shm_list);
}

int
sighand_copy(u32 flags, task_struct *p, task_struct *parent)
{
	if (flags & CLONE_SIGHAND) {
		irq_guard guard;
		parent->sighand->ref_count++;
		return 0;
	}
	sighand_table *table = sighand_table_copy(parent->sighand);
	if (!table)
		return -ENOMEM;
	p->sighand = table;
	return 0;
}

int
signal_copy(u32 flags, task_struct *p, task_struct *parent)
{
	if (flags & CLONE_THREAD)
		return 0;
	auto *sig = static_cast<signal_state *>(
		kmem_cache_alloc(signal_cache, GFP_KERNEL));
	if (!sig)
		return -ENOMEM;
	memset(sig, 0, sizeof(*sig));
	signal_state_init(sig, p);
	const signal_state *parent_sig = parent->signal;
	sig->has_child_subreaper =
		parent_sig && (parent_sig->has_child_subreaper || parent_sig->is_child_subreaper);
	tty_signal_state_copy(sig, parent_sig);
	p->signal = sig;
	return 0;
}

int
mm_copy(u32 flags, task_struct *p, task_struct *parent)
{
	p->min_flt = p->maj_flt = 0;
	p->nvcsw = p->nivcsw = 0;
	p->mm = nullptr;
	p->mm_in_use = nullptr;
	mm_struct *old = parent->mm;
	if (!old)
		return 0;
	p->area_cache_seq = 0;
	for (auto &slot : p->area_cache)
		slot = nullptr;
	mm_struct *mm;
	if (flags & CLONE_VM) {
		mmget(old);
		mm = old;
	} else {
		mm = dup_mm(p, old);
		if (!mm)
			return -ENOMEM;
	}
	p->mm = mm;
	p->mm_in_use = mm;
	return 0;
}

void
relations_set(u32 flags, task_struct *p, task_struct *parent, pid *new_pid)
{
	p->tid_set_address = 0;
	p->tid_clear_address = 0;
	p->active_plug = nullptr;
	p->pending_bios = nullptr;
	p->robust_list = 0;
	list_init(&p->pi_state_list);
	p->pi_state_cache = nullptr;
	// A thread sharing the address space would share the parent's alternate stack too.
	if ((flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM) {
		p->alt_stack_sp = 0;
		p->alt_stack_size = 0;
	}
	task_thread_info(p)->flags &= ~thread_flag::syscall_trace;
	p->pid_nr = u32(pid_nr_ns(new_pid, &initial_pid_ns));
	if (flags & CLONE_THREAD) {
		p->exit_notify_signal = -1;
		p->leader = parent->leader;
		p->tgid_nr = parent->tgid_nr;
	} else {
		p->exit_notify_signal = (flags & CLONE_PARENT) ? parent->leader->exit_notify_signal
							       : int(flags & CSIGNAL);
		p->leader = p;
		p->tgid_nr = p->pid_nr;
	}
	p->dirtied_pages = 0;
	p->dirtied_pause = 32;
	p->dirty_paused_since = 0;
	p->parent_death_signal = 0;
	list_init(&p->thread_link);
	p->task_work_list = nullptr;
}

// Links the child into the task list, its parent's children, its thread group and its pid
// lists. Interrupts disabled.
void
task_link_locked(u32 flags, task_struct *p, task_struct *parent, pid *new_pid)
{
	assert_irqs_disabled();
	p->pid_links[PIDTYPE_PID].id = new_pid;
	if (!(flags & CLONE_THREAD)) {
		task_struct *group_leader = parent->leader;
		p->pid_links[PIDTYPE_PGID].id = group_leader->pid_links[PIDTYPE_PGID].id;
		p->pid_links[PIDTYPE_SID].id = group_leader->pid_links[PIDTYPE_SID].id;
		pid_namespace *ns = new_pid->numbers[new_pid->level].ns;
		if (new_pid->numbers[new_pid->level].nr == 1) {
			ns->child_reaper = p;
			p->signal->flags |= SIGNAL_UNKILLABLE_FLAG;
		}
		list_add_tail(&p->sibling_link, &p->birth_parent->child_list);
		list_add_tail(&p->all_tasks_link, &init_task.all_tasks_link);
		pid_attach_task(p, PIDTYPE_PGID);
		pid_attach_task(p, PIDTYPE_SID);
		process_counter++;
	} else {
		// A thread uses its leader's group and session but is on neither list: its
		// copies of the parent's list links must not be taken for its own.
		hlist_node_init(&p->pid_links[PIDTYPE_PGID].node);
		hlist_node_init(&p->pid_links[PIDTYPE_SID].node);
		signal_state *sig = parent->signal;
		sig->nr_threads++;
		sig->live++;
		sig->ref_count++;
		list_add_tail(&p->thread_link, &p->leader->thread_link);
		list_add_tail(&p->group_thread_link, &sig->thread_head);
	}
	pid_attach_task(p, PIDTYPE_PID);
	thread_count++;
}

} // namespace

task_struct *
fork_copy_task(u32 flags, u32 stack_start, u32 stack_size, user_ptr<s32> child_tid,
	       int trace_event)
{
	task_struct *parent = get_current();
	if ((flags & CLONE_PARENT) && parent->signal &&
	    (parent->signal->flags & SIGNAL_UNKILLABLE_FLAG))
		return ERR_PTR<task_struct>(-EINVAL);
	if ((flags & CLONE_SIGHAND) && (flags & (CLONE_NEWUSER | CLONE_NEWPID)))
		return ERR_PTR<task_struct>(-EINVAL);

	fork_copy copy = {.child = task_record_dup(parent), .flags = flags,
			  .reached = STAGE_RECORD, .new_pid = nullptr};
	task_struct *p = copy.child;
	if (!p)
		return ERR_PTR<task_struct>(-ENOMEM);
	auto fail = [&](int err) {
		fork_unwind(&copy);
		return ERR_PTR<task_struct>(err);
	};

	if (process_limit_reached(p))
		return fail(-EAGAIN);
	parent->task_flags &= ~TF_NPROC_EXCEEDED;

	if (const int err = creds_for_fork(p, flags))
		return fail(err);
	copy.reached = STAGE_CREDS;
	if (thread_count >= thread_limit)
		return fail(-EAGAIN);

	task_fields_reset(p, parent);
	// The semaphore undo list is shared with CLONE_SYSVSEM and starts empty otherwise.
	if (const int err = sem_copy_undo_list(flags, p)) {
		p->sysv_sem = nullptr;
		return fail(err);
	}
	copy.reached = STAGE_SYSVSEM;
	if (const int err = sched_fork_setup(flags, p))
		return fail(err);
	copy.reached = STAGE_SCHED;

	if (const int err = sighand_copy(flags, p, parent))
		return fail(err);
	copy.reached = STAGE_SIGHAND;
	if (const int err = signal_copy(flags, p, parent))
		return fail(err);
	copy.reached = STAGE_SIGNAL;
	if (const int err = task_fd_table_fork(flags, p))
		return fail(err);
	copy.reached = STAGE_FILES;
	if (const int err = task_fs_context_fork(flags, p))
		return fail(err);
	copy.reached = STAGE_FS;
	if (const int err = mm_copy(flags, p, parent))
		return fail(err);
	copy.reached = STAGE_MM;
	if (const int err = namespaces_for_fork(flags, p))
		return fail(err);
	copy.reached = STAGE_NAMESPACES;
	if (const int err = fork_io_context(flags, p))
		return fail(err);
	copy.reached = STAGE_IO;

	(void)thread_copy_arch_state(flags, stack_start, stack_size, p);
	copy.new_pid = pid_alloc(task_active_pid_ns(parent));
	if (!copy.new_pid)
		return fail(-ENOMEM);
	copy.reached = STAGE_PID;

	relations_set(flags, p, parent, copy.new_pid);
	if (flags & CLONE_CHILD_SETTID)
		p->tid_set_address = u32(child_tid.unsafe_address());
	if (flags & CLONE_CHILD_CLEARTID)
		p->tid_clear_address = u32(child_tid.unsafe_address());

	const u32 irq_flags = local_irq_save();
	if (flags & (CLONE_PARENT | CLONE_THREAD)) {
		p->birth_parent = parent->birth_parent;
		p->parent_exec_count = parent->parent_exec_count;
	} else {
		p->birth_parent = parent;
		p->parent_exec_count = parent->self_exec_count;
	}
	// A signal that arrived meanwhile is served first; the call restarts afterwards.
	recalc_sigpending();
	if (signal_pending(parent)) {
		local_irq_restore(irq_flags);
		return fail(-ERESTARTNOINTR);
	}

	list_init(&p->tracees);
	list_init(&p->tracee_link);
	p->job_control = 0;
	p->trace_flags = 0;
	p->signal_parent = p->birth_parent;
	ptrace_init_task(p, (flags & CLONE_PTRACE) || trace_event);
	task_link_locked(flags, p, parent, copy.new_pid);
	fork_total++;
	local_irq_restore(irq_flags);
	// An inherited CPU-time limit is enforced from the child's first tick. Its timer record
	// names the group's leader, so it is made only once the child has its own pid.
	if (!(flags & CLONE_THREAD) && p->rlim[RLIMIT_CPU].cur != RLIM_INFINITY)
		update_rlimit_cpu(p, p->rlim[RLIMIT_CPU].cur);
	return p;
}

namespace {

int
trace_event_of(u32 flags)
{
	if (flags & CLONE_UNTRACED)
		return 0;
	if (flags & CLONE_VFORK)
		return PTRACE_EVENT_VFORK;
	if ((flags & CSIGNAL) != u32(SIGCHLD))
		return PTRACE_EVENT_CLONE;
	return PTRACE_EVENT_FORK;
}

bool
trace_event_enabled(task_struct *task, int event)
{
	return event && (task->trace_flags & (1u << (event + 3)));
}

// The child's pid as the tracer sees it.
unsigned long
trace_message_of(task_struct *task, pid *child_pid)
{
	task_struct *tracer = task->signal_parent;
	return tracer ? unsigned(pid_nr_ns(child_pid, task_active_pid_ns(tracer))) : 0;
}

} // namespace

long
fork_task(u32 flags, u32 stack_start, u32 stack_size, user_ptr<s32> parent_tid,
	  user_ptr<s32> child_tid)
{
	if (((flags & CLONE_NEWNS) && (flags & CLONE_FS)) ||
	    ((flags & CLONE_NEWUSER) && (flags & CLONE_FS)) ||
	    ((flags & CLONE_THREAD) && !(flags & CLONE_SIGHAND)) ||
	    ((flags & CLONE_SIGHAND) && !(flags & CLONE_VM)))
		return -EINVAL;
	// A wait status holds signal numbers up to 127: a child dying with exit signal 128
	// would kill its parent by a signal that its own parent then reads as exit code 0.
	if ((flags & CSIGNAL) >= u32(SIGNAL_MAX))
		return -EINVAL;
	task_struct *current = get_current();
	int event = trace_event_of(flags);
	if (!trace_event_enabled(current, event))
		event = 0;

	task_struct *p = fork_copy_task(flags, stack_start, stack_size, child_tid, event);
	if (IS_ERR(p))
		return PTR_ERR(p);

	pid *child_pid = get_task_pid(p, PIDTYPE_PID);
	const long nr = pid_vnr(child_pid);
	if (flags & CLONE_PARENT_SETTID)
		(void)put_user(s32(nr), parent_tid);

	completion vfork_done;
	const bool vfork_wait = flags & CLONE_VFORK;
	if (vfork_wait) {
		init_completion(&vfork_done);
		p->vfork_completion = &vfork_done;
		get_task_struct(p);
	}
	sched_wake_new_task(p);

	if (event) {
		current->trace_message = trace_message_of(current, child_pid);
		ptrace_stop_notify((event << 8) | SIGTRAP);
	}
	if (vfork_wait) {
		const bool killed = wait_for_completion_killable(&vfork_done) != 0;
		if (killed) {
			irq_guard guard;
			p->vfork_completion = nullptr;
		}
		put_task_struct(p);
		if (!killed && trace_event_enabled(current, PTRACE_EVENT_VFORK_DONE)) {
			current->trace_message = trace_message_of(current, child_pid);
			ptrace_stop_notify((PTRACE_EVENT_VFORK_DONE << 8) | SIGTRAP);
		}
	}
	put_pid(child_pid);
	return nr;
}

long
kthread_fork(int (*fn)(void *), void *arg, unsigned long flags)
{
	return fork_task(u32(flags) | CLONE_VM | CLONE_UNTRACED,
			 u32(reinterpret_cast<uintptr_t>(fn)), u32(reinterpret_cast<uintptr_t>(arg)),
			 user_ptr<s32>(), user_ptr<s32>());
}

// System calls ------------------------------------------------------------------------------

long
sys_set_tid_address(user_ptr<s32> tidptr)
{
	task_struct *current = get_current();
	current->tid_clear_address = u32(tidptr.unsafe_address());
	return task_pid_vnr(current);
}

long
sys_unshare(u32 flags)
{
	if (flags & CLONE_NEWUSER)
		flags |= CLONE_THREAD | CLONE_FS;
	if (flags & CLONE_VM)
		flags |= CLONE_SIGHAND;
	if (flags & CLONE_SIGHAND)
		flags |= CLONE_THREAD;
	if (flags & CLONE_NEWNS)
		flags |= CLONE_FS;
	constexpr u32 allowed = CLONE_THREAD | CLONE_FS | CLONE_NEWNS | CLONE_SIGHAND | CLONE_VM |
				CLONE_FILES | CLONE_SYSVSEM | CLONE_NEWUTS | CLONE_NEWIPC |
				CLONE_NEWNET | CLONE_NEWUSER | CLONE_NEWPID;
	if (flags & ~allowed)
		return -EINVAL;
	task_struct *current = get_current();
	if ((flags & (CLONE_THREAD | CLONE_SIGHAND | CLONE_VM)) && current->signal &&
	    current->signal->live > 1)
		return -EINVAL;
	if ((flags & (CLONE_SIGHAND | CLONE_VM)) && current->sighand &&
	    current->sighand->ref_count > 1)
		return -EINVAL;
	if ((flags & CLONE_VM) && current->mm && atomic_read(&current->mm->mm_users) > 1)
		return -EINVAL;
	// Every refusal comes before anything of the caller is changed.
	if (flags & CLONE_NEWUSER)
		return -EINVAL;
	// A new mount namespace moves the root and working directory into it: a context shared
	// with other tasks is copied first, so that theirs stay where they are.
	if (flags & CLONE_NEWNS)
		flags |= CLONE_FS;
	fs_struct *new_fs = nullptr;
	if ((flags & CLONE_FS) && current->fs && current->fs->users > 1) {
		new_fs = fs_context_copy(current->fs);
		if (!new_fs)
			return -ENOMEM;
	}
	nsproxy *new_ns = nullptr;
	int err = 0;
	if (flags & CLONE_NAMESPACE_FLAGS)
		err = namespaces_for_unshare(flags, &new_ns, nullptr, new_fs);
	if (!err && (flags & CLONE_FILES))
		err = unshare_fd_table();
	if (err) {
		if (new_ns)
			put_nsproxy(new_ns);
		if (new_fs)
			fs_context_free(new_fs);
		return err;
	}
	if (new_fs) {
		fs_struct *old = current->fs;
		current->fs = new_fs;
		if (--old->users == 0)
			fs_context_free(old);
	}
	if (new_ns)
		namespaces_switch(current, new_ns);
	return 0;
}

// Address-space release -------------------------------------------------------------------

// When a task stops using its address space (exit or exec): its tid word is cleared for the
// threads that wait on it (unless a signal killed it: the word may be mid-update), and a
// vfork parent resumes.
void
mm_detach_task(task_struct *task, mm_struct *mm)
{
	// Locks the task still holds: waiters learn that their owner died.
	futex_exit_robust_list(task);
	futex_exit_pi_states(task);
	task->robust_list = 0;
	if (task->tid_clear_address) {
		if (!(task->task_flags & TF_KILLED_BY_SIGNAL) && mm &&
		    atomic_read(&mm->mm_users) > 1) {
			(void)put_user(s32(0), user_ptr<s32>(task->tid_clear_address));
			(void)futex_wake(task->tid_clear_address, 0, 1, ~0u);
		}
		task->tid_clear_address = 0;
	}
	completion *vfork_done;
	{
		irq_guard guard;
		vfork_done = task->vfork_completion;
		task->vfork_completion = nullptr;
	}
	if (vfork_done)
		complete(vfork_done);
}

// Start-up ----------------------------------------------------------------------------------

// Three records and the slab's index bytes fit one page up to this size.
static_assert(sizeof(task_struct) <= 1360);

__init void
task_cache_init(unsigned long ram_pages)
{
	task_cache = kmem_cache_create("task_struct", sizeof(task_struct), 8, CACHE_FLAG_PANIC,
				       nullptr);
	thread_limit = ram_pages < 320 ? 20 : u32(ram_pages / 16);
	const u32 half = thread_limit / 2;
	init_task.rlim[RLIMIT_NPROC] = {half, half};
	init_task.rlim[RLIMIT_SIGPENDING] = {half, half};
}

__init void
process_caches_init()
{
	sighand_cache = kmem_cache_create("sighand_cache", sizeof(sighand_table), 0,
					  CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC |
						  CACHE_FLAG_RCU_PAGES,
					  sighand_table_ctor);
	signal_cache = kmem_cache_create("signal_cache", sizeof(signal_state), 0,
					 CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	fd_table_cache_init();
	fs_context_cache_init();
}

} // namespace kernel
