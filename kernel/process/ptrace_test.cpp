// The generic ptrace requests, the access rule and the error table of the system call, on
// tracees made for each case (task records the test task traces) and on the test task
// itself.
#include <kernel/cred/capability.h>
#include <kernel/sched/completion.h>
#include <kernel/cred/cred.h>
#include <kernel/cred/cred_syscalls.h>
#include <kernel/errno.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>
#include <kernel/mm/slab/slab.h>
#include <ktest/cred_scope_test.h>
#include <lib/string.h>
#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <uapi/capability.h>
#include <uapi/signal.h>

namespace kernel {

namespace {

// Checks ptrace at two levels: the generic request handler and access rule run on hand-built task
// records, while the system call runs on a forked child or on the test task itself. A record is
// zeroed memory dressed with just enough fields to look like a stopped tracee of the current task,
// and it is never scheduled. Tests therefore set its fields directly and read them back after a
// request. Cases that alter the test task's own flags put them back before they end.
struct tracee_record {
	task_struct *task;
	cred *identity;

	// A stopped tracee of the test task whose credentials have the given ids.
	explicit tracee_record(u32 uid)
	{
		task = static_cast<task_struct *>(kzalloc(sizeof(task_struct), GFP_KERNEL));
		void *stack = kzalloc(thread_size, GFP_KERNEL);
		task->kernel_stack = stack;
		// thread_info sits at the base of the kernel stack, which is why info() can cast
		// kernel_stack straight to it.
		static_cast<thread_info *>(stack)->task = task;
		task->leader = task;
		task->birth_parent = get_current();
		task->signal_parent = get_current();
		task->trace_flags = PT_PTRACED;
		task->run_state = TASK_TRACED;
		list_init(&task->tracees);
		// The record names the current task as its tracer but is not on that task's tracees list,
		// so the destructor has nothing to unlink.
		list_init(&task->tracee_link);
		identity = prepare_kernel_cred(nullptr);
		identity->real_uid = identity->eff_uid = identity->saved_uid = identity->fs_uid = uid;
		// A nonzero uid loses its capabilities, so access to it is decided by ids alone; uid 0
		// keeps what prepare_kernel_cred gave.
		if (uid)
			identity->caps_permitted = identity->caps_effective = {{0, 0}};
		task->objective_cred = identity;
		task->subjective_cred = identity;
	}
	~tracee_record()
	{
		// Both credential pointers of the task share the one reference taken in the constructor,
		// so it is dropped once.
		put_cred(identity);
		kfree(task->kernel_stack);
		kfree(task);
	}
	long request(long req, u32 addr, u32 data) { return ptrace_request_generic(task, req, addr, data); }
	thread_info *info() { return static_cast<thread_info *>(task->kernel_stack); }
};

u32
kaddr(const void *p)
{
	return u32(uintptr_t(p));
}

// A target that attach accepts (not flagged as a kernel thread), alive until told to end.
struct attach_target {
	completion started;
	completion may_end;
};

int
attach_target_body(void *arg)
{
	auto *target = static_cast<attach_target *>(arg);
	// The flag has to be cleared before started is completed, because the parent attaches as soon
	// as it wakes.
	get_current()->task_flags &= ~TF_KTHREAD;
	complete(&target->started);
	wait_for_completion(&target->may_end);
	do_exit(0);
}

} // namespace

// The test task plays the exec by holding the child's guard itself, so attach can only get out of
// its wait through a signal.
KTEST(ptrace, attach_waits_for_an_exec_holding_the_targets_credential_guard)
{
	static attach_target target;
	init_completion(&target.started);
	init_completion(&target.may_end);
	const long pid = kthread_fork(attach_target_body, &target, SIGCHLD);
	KTEST_ASSERT(pid > 0);
	wait_for_completion(&target.started);
	task_struct *task = task_lookup_by_local_pid(int(pid));
	KTEST_EXPECT(task && task->signal);
	if (task && task->signal) {
		// The target is in an exec: its guard is held. A signal for the attacher ends the
		// wait for it, and the target stays untraced.
		mutex *guard = &task->signal->cred_guard_mutex;
		if (mutex_trylock(guard)) {
			// Set before the call: without a pending signal the task would sleep on a mutex that
			// it holds itself.
			current_thread_info()->flags |= thread_flag::sigpending;
			KTEST_EXPECT_EQ(sys_ptrace(PTRACE_ATTACH, pid, 0, 0),
					long(-SIGNAL_RESTART_ALWAYS));
			// The flag was raised by hand, so it is dropped only if no real signal turns out to be
			// pending.
			if (!recalc_sigpending_task(get_current()))
				current_thread_info()->flags &= ~thread_flag::sigpending;
			KTEST_EXPECT_EQ(task->trace_flags, 0u);
			mutex_unlock(guard);
		} else {
			KTEST_EXPECT(!"the guard was free to take");
		}
	}
	// Done outside the branch so that the child ends, and wait4 can reap it, even when the checks
	// above failed.
	complete(&target.may_end);
	KTEST_EXPECT_EQ(sys_wait4(int(pid), user_ptr<int>(), 0, user_ptr<void>()), pid);
}

KTEST(ptrace, generic_requests_check_their_arguments)
{
	tracee_record t(0);
	// For the signal mask requests addr is the mask size: 8 is refused, while 16 gets as far as
	// the copy and fails with -EFAULT. A 16-byte mask has 128 bits, so signal 129 is one past the
	// last.
	const struct {
		long request;
		u32 addr, data;
		long result;
	} cases[] = {
		{PTRACE_SETOPTIONS, 0, 0x100, -EINVAL},
		{PTRACE_SETOPTIONS, 0, 0x200000, -EINVAL},
		{PTRACE_GETSIGMASK, 8, 0, -EINVAL},
		{PTRACE_SETSIGMASK, 8, 0, -EINVAL},
		{PTRACE_SETSIGMASK, 16, 0x7fff0000, -EFAULT},
		{PTRACE_CONT, 0, 129, -EIO},
		{PTRACE_DETACH, 0, 129, -EIO},
		{PTRACE_INTERRUPT, 0, 0, -EIO},		// not seized
		{PTRACE_LISTEN, 0, 0, -EIO},
		{PTRACE_PEEKDATA, 0x400000, 0, -EIO},	// no address space
		{PTRACE_POKEDATA, 0x400000, 1, -EIO},
		{PTRACE_PEEKSIGINFO, 0x7fff0000, 0, -EFAULT},
		{0x9999, 0, 0, -EIO},
	};
	// All rows share one tracee; each is refused, and the later checks rely on it still being
	// traced with no options set.
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(t.request(c.request, c.addr, c.data), c.result);

	KTEST_EXPECT_EQ(t.request(PTRACE_SETOPTIONS, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL),
			0l);
	KTEST_EXPECT_EQ(t.task->trace_flags, PT_PTRACED | PT_TRACESYSGOOD | PT_EXITKILL);
	// Options are replaced, not added: a value of 0 clears both flags set above and leaves
	// PT_PTRACED.
	KTEST_EXPECT_EQ(t.request(PTRACE_OLDSETOPTIONS, 0, 0), 0l);
	KTEST_EXPECT_EQ(t.task->trace_flags, PT_PTRACED);

	// The blocked set can never hold SIGKILL or SIGSTOP.
	sigset_t all;
	memset(&all, 0xff, sizeof(all));
	// The request succeeds and silently drops the two signals instead of failing; SIGTERM shows
	// that other bits are kept.
	KTEST_EXPECT_EQ(t.request(PTRACE_SETSIGMASK, 16, kaddr(&all)), 0l);
	KTEST_EXPECT(!sigset_has(&t.task->blocked, SIGKILL));
	KTEST_EXPECT(!sigset_has(&t.task->blocked, SIGSTOP));
	KTEST_EXPECT(sigset_has(&t.task->blocked, SIGTERM));
	sigset_t seen = {};
	KTEST_EXPECT_EQ(t.request(PTRACE_GETSIGMASK, 16, kaddr(&seen)), 0l);
	KTEST_EXPECT(!memcmp(&seen, &t.task->blocked, sizeof(seen)));

	t.task->trace_message = 4321;
	u32 message = 0;
	KTEST_EXPECT_EQ(t.request(PTRACE_GETEVENTMSG, 0, kaddr(&message)), 0l);
	KTEST_EXPECT_EQ(message, 4321u);

	// PEEKSIGINFO with count 0 copies nothing.
	struct {
		u64 off;
		u32 flags;
		s32 nr;
	} args = {0, 0, 0};
	KTEST_EXPECT_EQ(t.request(PTRACE_PEEKSIGINFO, kaddr(&args), 0), 0l);
	// Flags 2 with a valid count of 1 is refused for the flags; the next case has clean flags and
	// a negative count.
	args = {0, 2, 1};
	KTEST_EXPECT_EQ(t.request(PTRACE_PEEKSIGINFO, kaddr(&args), 0), long(-EINVAL));
	args = {0, 0, -1};
	KTEST_EXPECT_EQ(t.request(PTRACE_PEEKSIGINFO, kaddr(&args), 0), long(-EINVAL));

	// Single-stepping is refused, and it turns system-call stops off.
	t.info()->flags |= thread_flag::syscall_trace;
	KTEST_EXPECT_EQ(t.request(PTRACE_SINGLESTEP, 0, 0), long(-EIO));
	KTEST_EXPECT(!(t.info()->flags & thread_flag::syscall_trace));
	t.task->exit_state = 32;
	KTEST_EXPECT_EQ(t.request(PTRACE_KILL, 0, 0), 0l);	// already exiting
}

KTEST(ptrace, access_needs_matching_ids_or_cap_sys_ptrace)
{
	cred_scope scope;
	tracee_record other(1001);
	tracee_record same(1000);
	tracee_record privileged(1000);
	privileged.identity->caps_permitted = {{1u << CAP_KILL, 0}};
	mm_struct mm = {};
	mm.flags = 0;		// not dumpable

	const u32 attach = PTRACE_MODE_ATTACH | PTRACE_MODE_REALCREDS;
	// Must precede setresuid, after which the caller no longer has the privilege to reach uid
	// 1001.
	KTEST_EXPECT_EQ(ptrace_access_check(other.task, attach), 0);	// root may
	KTEST_EXPECT_EQ(sys_setresuid(1000, 1000, 1000), 0l);
	KTEST_EXPECT_EQ(ptrace_access_check(same.task, attach), 0);
	KTEST_EXPECT_EQ(ptrace_access_check(same.task, PTRACE_MODE_READ | PTRACE_MODE_FSCREDS), 0);
	KTEST_EXPECT_EQ(ptrace_access_check(other.task, attach), -EPERM);
	// The ids match, but the target's permitted set holds CAP_KILL, which the caller gave up with
	// root.
	KTEST_EXPECT_EQ(ptrace_access_check(privileged.task, attach), -EPERM);	// more capabilities
	KTEST_EXPECT(!ptrace_access_allowed(other.task, PTRACE_MODE_READ | PTRACE_MODE_NOAUDIT |
								PTRACE_MODE_REALCREDS));
	// The same target passed with no address space; adding one that is not dumpable is enough to
	// refuse it.
	same.task->mm = &mm;
	KTEST_EXPECT_EQ(ptrace_access_check(same.task, attach), -EPERM);
	// mm lives on this stack frame, so the record must not keep pointing at it.
	same.task->mm = nullptr;
	KTEST_EXPECT_EQ(ptrace_access_check(get_current(), attach), 0);	// its own group
}

KTEST(ptrace, the_system_call_refuses_what_it_must)
{
	task_struct *self = get_current();
	KTEST_EXPECT_EQ(sys_ptrace(PTRACE_PEEKDATA, 77777, 0, 0), long(-ESRCH));
	KTEST_EXPECT_EQ(sys_ptrace(PTRACE_ATTACH, 77777, 0, 0), long(-ESRCH));
	const int pid = int(self->pid_nr);
	// Pid 0, or a pid that resolves to another task, would aim the requests below at the wrong
	// target.
	if (pid && task_lookup_by_local_pid(pid) == self) {
		KTEST_EXPECT_EQ(sys_ptrace(PTRACE_ATTACH, pid, 0, 0), long(-EPERM));
		// The option value that SETOPTIONS answers with -EINVAL gives -EIO here, as does a nonzero
		// addr in the next call.
		KTEST_EXPECT_EQ(sys_ptrace(PTRACE_SEIZE, pid, 0, 0x100), long(-EIO));
		KTEST_EXPECT_EQ(sys_ptrace(PTRACE_SEIZE, pid, 4, 0), long(-EIO));
		KTEST_EXPECT_EQ(sys_ptrace(PTRACE_CONT, pid, 0, 0), long(-ESRCH));	// not traced
		KTEST_EXPECT_EQ(sys_ptrace(PTRACE_KILL, pid, 0, 0), long(-ESRCH));
	}
	// A task that is already traced cannot ask to be traced again.
	const u32 flags = self->trace_flags;
	self->trace_flags = PT_PTRACED;
	KTEST_EXPECT_EQ(sys_ptrace(PTRACE_TRACEME, 0, 0, 0), long(-EPERM));
	self->trace_flags = flags;
}

// Linking moves signal_parent to the tracer, and unlinking must undo that from birth_parent, empty
// the tracer's list and clear the trace flags.
KTEST(ptrace, unlinking_returns_the_tracee_to_its_parent)
{
	tracee_record t(0);
	task_struct tracer = {};
	list_init(&tracer.tracees);
	t.task->birth_parent = get_current();
	ptrace_link(t.task, &tracer);
	KTEST_EXPECT(t.task->signal_parent == &tracer);
	KTEST_EXPECT(tracer.tracees.next == &t.task->tracee_link);
	// Pending traps are planted so that the last check can show unlinking discards them.
	t.task->job_control = JOBCTL_TRAP_STOP | JOBCTL_TRAP_NOTIFY;
	t.task->run_state = TASK_RUNNING;
	{
		// Interrupts stay off for the unlink alone; the inner scope ends before the expectations
		// run.
		irq_guard guard;
		ptrace_unlink_tracee(t.task);
	}
	KTEST_EXPECT_EQ(t.task->trace_flags, 0u);
	KTEST_EXPECT(t.task->signal_parent == get_current());
	KTEST_EXPECT(list_empty(&tracer.tracees));
	KTEST_EXPECT_EQ(t.task->job_control, 0u);
}

} // namespace kernel
