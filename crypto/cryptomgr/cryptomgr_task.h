// The crypto manager's threads: starting one, and the pending-signal test it loops on.
#pragma once

#include <kernel/errno.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>
#include <lib/err.h>

namespace kernel {

namespace cryptomgr_task {

// 0 once the thread is started, else a negative error; fn has not run then.
inline int
start_thread(int (*fn)(void *data), void *data, const char *name)
{
	task_struct *thread = kthread_run(fn, data, name);
	return IS_ERR(thread) ? static_cast<int>(PTR_ERR(thread)) : 0;
}

// Before tasks exist nothing can be pending.
inline bool
current_signal_pending()
{
	task_struct *task = get_current();
	return task && signal_pending(task);
}

} // namespace cryptomgr_task

} // namespace kernel
