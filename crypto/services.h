// Services of other subsystems that the crypto registry calls while those subsystems may not
// be linked into the kernel yet: the reader-writer semaphore, completions, the notifier
// chain, module requests, module references and fatal signals. Each is referenced weakly;
// the wrappers say what the registry does without it, and none pretends the service ran.
//
// Without a scheduler the start-up thread is the only context that may call the registry
// (none of it is allowed in interrupt context), so there is nobody to exclude or wait for:
// the semaphore is not needed, and a wait on a completion that is not done can only time
// out, because no other context exists that could complete it.
#pragma once

#include <kernel/completion.h>
#include <kernel/errno.h>
#include <kernel/module_loader_services.h>
#include <kernel/notifier.h>
#include <kernel/rwsem.h>
#include <kernel/signal_pending.h>

namespace kernel {

[[gnu::weak]] void down_read(rw_semaphore *sem);
[[gnu::weak]] void up_read(rw_semaphore *sem);
[[gnu::weak]] void down_write(rw_semaphore *sem);
[[gnu::weak]] void up_write(rw_semaphore *sem);
[[gnu::weak]] void complete_all(completion *x);
[[gnu::weak]] long wait_for_completion_killable_timeout(completion *x, unsigned long timeout);
[[gnu::weak]] int wait_for_completion_killable(completion *x);
[[gnu::weak]] int blocking_notifier_chain_register(blocking_notifier_head *head,
						   notifier_block *nb);
[[gnu::weak]] int blocking_notifier_chain_unregister(blocking_notifier_head *head,
						     notifier_block *nb);
[[gnu::weak]] int blocking_notifier_call_chain(blocking_notifier_head *head,
					       unsigned long action, void *data);
[[gnu::weak]] bool fatal_signal_pending(task_struct *task);
[[gnu::weak]] task_struct *get_current();

namespace crypto_services {

inline void
read_lock(rw_semaphore *sem)
{
	if (down_read)
		down_read(sem);
}

inline void
read_unlock(rw_semaphore *sem)
{
	if (up_read)
		up_read(sem);
}

inline void
write_lock(rw_semaphore *sem)
{
	if (down_write)
		down_write(sem);
}

inline void
write_unlock(rw_semaphore *sem)
{
	if (up_write)
		up_write(sem);
}

// Without the scheduler nobody waits, so marking the completion done is all there is.
inline void
complete_for_all(completion *x)
{
	if (complete_all)
		complete_all(x);
	else
		x->done = ~0u / 2;
}

// Ticks left (> 0) when done, 0 on timeout, negative when killed.
inline long
wait_killable_timeout(completion *x, unsigned long timeout)
{
	if (wait_for_completion_killable_timeout)
		return wait_for_completion_killable_timeout(x, timeout);
	return x->done ? static_cast<long>(timeout ? timeout : 1) : 0;
}

// 0 when done, negative when killed or (without the scheduler) never to be done.
inline int
wait_killable(completion *x)
{
	if (wait_for_completion_killable)
		return wait_for_completion_killable(x);
	return x->done ? 0 : -EINTR;
}

// Without the chain nobody listens: every event finds no handler.
inline int
notify(blocking_notifier_head *head, unsigned long action, void *data)
{
	if (!blocking_notifier_call_chain)
		return NOTIFY_DONE;
	return blocking_notifier_call_chain(head, action, data);
}

// Nobody can be told about events without the chain, so joining it is refused.
inline int
notifier_join(blocking_notifier_head *head, notifier_block *nb)
{
	if (!blocking_notifier_chain_register)
		return -ENOSYS;
	return blocking_notifier_chain_register(head, nb);
}

inline int
notifier_leave(blocking_notifier_head *head, notifier_block *nb)
{
	if (!blocking_notifier_chain_unregister)
		return -ENOENT;
	return blocking_notifier_chain_unregister(head, nb);
}

inline void
request_module(const char *fmt, const char *name)
{
	module_loader::request(fmt, name);
}

inline bool
module_get(module *mod)
{
	return module_loader::hold(mod);
}

inline void
module_release(module *mod)
{
	module_loader::release(mod);
}

// Without signals nothing can be pending.
inline bool
current_fatal_signal_pending()
{
	if (!fatal_signal_pending || !get_current)
		return false;
	task_struct *task = get_current();
	return task && fatal_signal_pending(task);
}

} // namespace crypto_services

} // namespace kernel
