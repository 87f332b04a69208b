// Services of other subsystems that the interrupt core calls while they may not be linked
// into the kernel yet. Each is referenced weakly and stays null until its owner's definition
// is linked; the wrappers below say what the core does without it.
#pragma once

#include <kernel/jiffies.h>
#include <kernel/module_ref.h>
#include <kernel/mutex.h>
#include <kernel/sched.h>
#include <kernel/timer.h>
#include <kernel/types.h>
#include <kernel/wait.h>

namespace kernel {

[[gnu::weak]] extern volatile unsigned long jiffies;
[[gnu::weak]] void mutex_lock(mutex *lock);
[[gnu::weak]] void mutex_unlock(mutex *lock);
[[gnu::weak]] bool try_module_get(module *mod);
[[gnu::weak]] void module_put(module *mod);
[[gnu::weak]] void __wake_up(wait_queue_head *q, unsigned int mode, int nr_exclusive, void *key);
[[gnu::weak]] void msleep(unsigned int msecs);
[[gnu::weak]] void async_synchronize_full();
[[gnu::weak]] void init_timer_key(wheel_timer *timer, unsigned flags, const char *name, void *key);
[[gnu::weak]] int mod_timer(wheel_timer *timer, unsigned long expires);
[[gnu::weak]] void dump_stack();
// The random pool's interrupt source.
[[gnu::weak]] void add_interrupt_randomness(int irq, int irq_flags);

namespace irq_services {

inline unsigned long
ticks_now()
{
	return &jiffies ? jiffies : 0;
}

// The allocation and probing mutexes serialise sleeping callers; before the sleeping locks
// exist only the boot task runs, so there is nobody to exclude.
inline void
lock(mutex *m)
{
	if (mutex_lock)
		mutex_lock(m);
}

inline void
unlock(mutex *m)
{
	if (mutex_unlock)
		mutex_unlock(m);
}

// Built-in code (null owner) is always held; without the module loader nothing else exists.
inline bool
owner_get(module *owner)
{
	return !owner || !try_module_get || try_module_get(owner);
}

inline void
owner_put(module *owner)
{
	if (owner && module_put)
		module_put(owner);
}

inline void
wake_all(wait_queue_head *q)
{
	if (__wake_up)
		__wake_up(q, TASK_NORMAL, 1, nullptr);
}

} // namespace irq_services

} // namespace kernel
