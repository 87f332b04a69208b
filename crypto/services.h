// Services of other subsystems that the crypto registry calls: the reader-writer
// semaphore, completions, the notifier chain, module requests, module references and fatal
// signals.
#pragma once

#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/notifier.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>

namespace kernel {

namespace crypto_services {

inline void
read_lock(rw_semaphore *sem)
{
	down_read(sem);
}

inline void
read_unlock(rw_semaphore *sem)
{
	up_read(sem);
}

inline void
write_lock(rw_semaphore *sem)
{
	down_write(sem);
}

inline void
write_unlock(rw_semaphore *sem)
{
	up_write(sem);
}

inline void
complete_for_all(completion *x)
{
	complete_all(x);
}

// Ticks left (> 0) when done, 0 on timeout, negative when killed.
inline long
wait_killable_timeout(completion *x, unsigned long timeout)
{
	return wait_for_completion_killable_timeout(x, timeout);
}

// 0 when done, negative when killed.
inline int
wait_killable(completion *x)
{
	return wait_for_completion_killable(x);
}

inline int
notify(blocking_notifier_head *head, unsigned long action, void *data)
{
	return blocking_notifier_call_chain(head, action, data);
}

inline int
notifier_join(blocking_notifier_head *head, notifier_block *nb)
{
	return blocking_notifier_chain_register(head, nb);
}

inline int
notifier_leave(blocking_notifier_head *head, notifier_block *nb)
{
	return blocking_notifier_chain_unregister(head, nb);
}

inline void
request_module(const char *fmt, const char *name)
{
	(void)__request_module(true, fmt, name);	// the caller looks again
}

inline bool
module_get(module *mod)
{
	return try_module_get(mod);
}

inline void
module_release(module *mod)
{
	module_put(mod);
}

// Before tasks exist nothing can be pending.
inline bool
current_fatal_signal_pending()
{
	task_struct *task = get_current();
	return task && fatal_signal_pending(task);
}

} // namespace crypto_services

} // namespace kernel
