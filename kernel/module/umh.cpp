// User-mode helpers. Layers: the description and its single hand-back (whoever takes the
// completion pointer last frees it), the helper side on "khelper" (the worker forks a child
// that becomes the program; for UMH_WAIT_PROC an intermediate child waits for it), the
// caller side (queue, wait, collect the result), the disable depth that holds helpers off
// during start-up and shutdown, and the capability limits with their sysctl handler.
//
// Locks: umhelper_sem guards the disable depth (writers change it, helpers and their
// holders read it); the capability limits change under an interrupt-masking section.

#include <lib/atomic.h>
#include <kernel/cred/capability.h>
#include <kernel/sched/completion.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/panic.h>
#include <kernel/locking/rwsem.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/timer.h>
#include <kernel/module/umh.h>
#include <kernel/sched/wait.h>
#include <uapi/sched.h>
#include <uapi/signal.h>
#include <kernel/fs/binfmts.h>
#include <uapi/capability.h>

namespace kernel {

u32 usermodehelper_bset[2] = {0xffffffff, 0x3f};
u32 usermodehelper_inheritable[2] = {0xffffffff, 0x3f};

int (*umh_exec_hook)(const char *path, const char *const *argv, const char *const *envp);

namespace {

constexpr long BLOCK_TIMEOUT = 5 * 100;	// jiffies

workqueue_struct *khelper_wq;
// Helpers start disabled; the init thread enables them once "khelper" and the driver core
// are up.
int usermodehelper_disabled = UMH_DISABLED;
rw_semaphore umhelper_sem = RWSEM_INITIALIZER(umhelper_sem);
wait_queue_head usermodehelper_disabled_waitq = {
	{&usermodehelper_disabled_waitq.task_list, &usermodehelper_disabled_waitq.task_list}};
atomic_t running_helpers;
wait_queue_head running_helpers_waitq = {
	{&running_helpers_waitq.task_list, &running_helpers_waitq.task_list}};
// The child that holds the khelper worker in a vfork until it has executed its program.
task_struct *umh_vfork_child;

void
free_info(usermodehelper_info *info)
{
	if (info->cleanup)
		info->cleanup(info);
	kfree(info);
}

// The waiter frees the description when it still waits; nobody waits otherwise.
void
umh_complete(usermodehelper_info *info)
{
	completion *done = xchg(&info->complete, static_cast<completion *>(nullptr));
	if (done)
		complete(done);
	else
		free_info(info);
}

int
exec_helper_program(usermodehelper_info *info)
{
	const auto *argv = const_cast<const char *const *>(info->argv);
	const auto *envp = const_cast<const char *const *>(info->envp);
	if (umh_exec_hook)
		return umh_exec_hook(info->path, argv, envp);
	return exec_program(info->path, argv, envp);
}

// Kernel credentials cut down to the helper limits, then the init callback: 0 with the
// credentials committed, or the error (nothing committed). Without the credential code the
// child keeps the kernel's own credentials and the callback sees none.
int
helper_credentials(usermodehelper_info *info)
{
	cred *fresh = prepare_kernel_cred(get_current());
	if (!fresh)
		return -ENOMEM;
	{
		irq_guard guard;
		for (int i = 0; i < 2; i++) {
			fresh->caps_bounding.cap[i] &= usermodehelper_bset[i];
			fresh->caps_inheritable.cap[i] &= usermodehelper_inheritable[i];
		}
	}
	if (info->init) {
		const int error = info->init(info, fresh);
		if (error) {
			abort_creds(fresh);
			return error;
		}
	}
	(void)commit_creds(fresh);
	return 0;
}

// The child that becomes the program. On success it returns into user mode as the
// program; on failure it ends with status 0 (the result is in the description).
int
usermodehelper_exec_child(void *data)
{
	auto *info = static_cast<usermodehelper_info *>(data);
	{
		irq_guard guard;
		reset_signal_actions(get_current(), true);
	}
	set_user_nice(get_current(), 0);

	int result = helper_credentials(info);
	if (!result)
		result = exec_helper_program(info);
	info->retval = result;
	// For UMH_WAIT_PROC the waiting child reports once the program has exited.
	if (!(info->wait & UMH_WAIT_PROC))
		umh_complete(info);
	if (!result)
		return 0;
	do_exit(0);
}

int
usermodehelper_exec_vfork_child(void *data)
{
	umh_vfork_child = get_current();
	return usermodehelper_exec_child(data);
}

// Forks the program's child and reaps it, so that its wait status reaches the caller.
int
usermodehelper_wait_child(void *data)
{
	auto *info = static_cast<usermodehelper_info *>(data);
	kernel_sigaction(SIGCHLD, SIG_DFL);
	const long pid = kthread_fork(usermodehelper_exec_child, info, SIGCHLD);
	if (pid < 0) {
		info->retval = int(pid);
	} else {
		int status = -ECHILD;
		(void)sys_wait4(int(pid), user_ptr<int>(reinterpret_cast<uintptr_t>(&status)), 0,
				user_ptr<void>());
		if (status)
			info->retval = status;
	}
	umh_complete(info);
	do_exit(0);
}

void
usermodehelper_work(work_struct *work)
{
	auto *info = container_of(work, usermodehelper_info, work);
	long pid;
	if ((info->wait & ~UMH_KILLABLE) == UMH_WAIT_PROC) {
		pid = kthread_fork(usermodehelper_wait_child, info, CLONE_FS | CLONE_FILES | SIGCHLD);
	} else {
		pid = kthread_fork(usermodehelper_exec_vfork_child, info, CLONE_VFORK | SIGCHLD);
		umh_vfork_child = nullptr;
	}
	if (pid < 0) {
		info->retval = int(pid);
		umh_complete(info);
	}
}

void
helper_finished()
{
	if (atomic_sub_return(1, &running_helpers) == 0)
		wake_up_all(&running_helpers_waitq);
}

bool
helpers_unavailable()
{
	return !khelper_wq || usermodehelper_disabled;
}

} // namespace

usermodehelper_info *
call_usermodehelper_setup(const char *path, char **argv, char **envp, gfp_t gfp,
			  int (*init)(usermodehelper_info *info, cred *new_cred),
			  void (*cleanup)(usermodehelper_info *info), void *data)
{
	auto *info = static_cast<usermodehelper_info *>(kzalloc(sizeof(usermodehelper_info), gfp));
	if (!info)
		return nullptr;
	INIT_WORK(&info->work, usermodehelper_work);
	info->path = path;
	info->argv = argv;
	info->envp = envp;
	info->init = init;
	info->cleanup = cleanup;
	info->data = data;
	return info;
}

int
call_usermodehelper_exec(usermodehelper_info *info, int wait)
{
	if (!info->path) {
		free_info(info);
		return -EINVAL;
	}
	atomic_inc(&running_helpers);
	int result;
	if (helpers_unavailable() || (wait != UMH_NO_WAIT && get_current() == umh_vfork_child)) {
		// Disabled helpers, or a vfork helper child that would wait for itself.
		free_info(info);
		result = -EBUSY;
	} else if (wait == UMH_NO_WAIT) {
		info->complete = nullptr;
		info->wait = 0;
		(void)queue_work(khelper_wq, &info->work);
		result = 0;
	} else {
		completion done;
		init_completion(&done);
		info->complete = &done;
		info->wait = wait;
		(void)queue_work(khelper_wq, &info->work);
		bool collect = true;
		if (wait & UMH_KILLABLE) {
			result = wait_for_completion_killable(&done);
			if (result) {
				// Killed: if the helper has not handed back yet it frees the
				// description; otherwise it is done and ours to collect.
				if (xchg(&info->complete, static_cast<completion *>(nullptr)))
					collect = false;
				else
					wait_for_completion(&done);
			}
		} else {
			wait_for_completion(&done);
		}
		if (collect) {
			result = info->retval;
			free_info(info);
		}
	}
	helper_finished();
	return result;
}

int
call_usermodehelper(const char *path, char **argv, char **envp, int wait)
{
	const gfp_t gfp = wait == UMH_NO_WAIT ? GFP_ATOMIC : GFP_KERNEL;
	usermodehelper_info *info = call_usermodehelper_setup(path, argv, envp, gfp, nullptr,
							      nullptr, nullptr);
	if (!info)
		return -ENOMEM;
	return call_usermodehelper_exec(info, wait);
}

int
usermodehelper_read_trylock() TRY_ACQUIRE_SHARED(0, umhelper_sem)
{
	wait_queue_entry wait = {};
	int result = 0;
	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &wait, TASK_INTERRUPTIBLE);
		if (usermodehelper_disabled == UMH_ENABLED)
			break;
		if (usermodehelper_disabled == UMH_DISABLED) {
			up_read(&umhelper_sem);
			result = -EAGAIN;
			break;
		}
		up_read(&umhelper_sem);
		schedule();
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &wait);
	return result;
}

// Unchecked: holds the semaphore when it returns time left, not after -EINVAL or a timeout,
// which no try-lock annotation can say.
long
usermodehelper_read_lock_wait(long timeout) NO_THREAD_SAFETY_ANALYSIS
{
	if (timeout < 0)
		return -EINVAL;
	wait_queue_entry wait = {};
	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &wait, TASK_UNINTERRUPTIBLE);
		if (usermodehelper_disabled == UMH_ENABLED)
			break;
		up_read(&umhelper_sem);
		timeout = schedule_timeout(timeout);
		if (!timeout)
			break;
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &wait);
	return timeout;
}

void
usermodehelper_read_unlock() RELEASE_SHARED(umhelper_sem)
{
	up_read(&umhelper_sem);
}

void
usermodehelper_set_depth(int depth)
{
	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	wake_up_all(&usermodehelper_disabled_waitq);
	up_write(&umhelper_sem);
}

int
usermodehelper_block(int depth)
{
	if (depth == UMH_ENABLED)
		return -EINVAL;
	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	up_write(&umhelper_sem);

	// Helpers that passed the depth test before are counted; wait for the last of them.
	long left = BLOCK_TIMEOUT;
	if (atomic_read(&running_helpers)) {
		wait_queue_entry wait = {};
		for (;;) {
			prepare_to_wait(&running_helpers_waitq, &wait, TASK_UNINTERRUPTIBLE);
			if (!atomic_read(&running_helpers) || !left)
				break;
			left = schedule_timeout(left);
		}
		finish_wait(&running_helpers_waitq, &wait);
	}
	if (!atomic_read(&running_helpers))
		return 0;
	usermodehelper_set_depth(UMH_ENABLED);
	return -EAGAIN;
}

int
khelper_workqueue_init()
{
	if (khelper_wq)
		return 0;
	khelper_wq = alloc_ordered_workqueue("khelper", WQ_MEM_RECLAIM);
	if (!khelper_wq)
		panic("khelper_workqueue_init: could not create khelper\n");
	return 0;
}

int
usermodehelper_caps_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
				   size_t *lenp, s64 *ppos)
{
	if (write && !(capable(CAP_SETPCAP) && capable(CAP_SYS_MODULE)))
		return -EPERM;
	u32 *limit = static_cast<u32 *>(table->data);
	unsigned long words[2];
	{
		irq_guard guard;
		words[0] = limit[0];
		words[1] = limit[1];
	}
	sysctl_table copy = *table;
	copy.data = words;
	copy.maxlen = sizeof(words);
	const int error = proc_doulongvec_minmax(&copy, write, buffer, lenp, ppos);
	if (error || !write)
		return error;
	// Capabilities can be taken from helpers, never given back.
	irq_guard guard;
	limit[0] &= u32(words[0]);
	limit[1] &= u32(words[1]);
	return 0;
}

} // namespace kernel
