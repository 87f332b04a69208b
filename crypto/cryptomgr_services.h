// Services the crypto manager needs of the process subsystem, which may not be linked into
// the kernel yet: kernel threads and the pending-signal test. Each is referenced weakly;
// the wrappers say what the manager does without it, and none pretends a thread ran.
#pragma once

#include <kernel/err.h>
#include <kernel/errno.h>
#include <kernel/kthread.h>
#include <kernel/signal_pending.h>

namespace kernel {

[[gnu::weak]] task_struct *kthread_run(int (*threadfn)(void *data), void *data,
				       const char *name);
[[gnu::weak]] bool signal_pending(task_struct *task);
[[gnu::weak]] task_struct *get_current();

namespace cryptomgr_services {

// Without threads the manager cannot build or test anything, so it does not serve at all.
inline bool
threads_available()
{
	return kthread_run != nullptr;
}

// 0 once the thread is started, else a negative error; fn has not run then.
inline int
start_thread(int (*fn)(void *data), void *data, const char *name)
{
	if (!kthread_run)
		return -ENOSYS;
	task_struct *thread = kthread_run(fn, data, name);
	return IS_ERR(thread) ? static_cast<int>(PTR_ERR(thread)) : 0;
}

// Without signals nothing can be pending.
inline bool
current_signal_pending()
{
	if (!signal_pending || !get_current)
		return false;
	task_struct *task = get_current();
	return task && signal_pending(task);
}

} // namespace cryptomgr_services

} // namespace kernel
