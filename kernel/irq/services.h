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
[[gnu::weak]] void prepare_to_wait(wait_queue_head *q, wait_queue_entry *entry, long state);
[[gnu::weak]] void finish_wait(wait_queue_head *q, wait_queue_entry *entry);
[[gnu::weak]] void schedule();
[[gnu::weak]] void msleep(unsigned int msecs);
[[gnu::weak]] void async_synchronize_full();
[[gnu::weak]] void init_timer_key(wheel_timer *timer, unsigned flags, const char *name, void *key);
[[gnu::weak]] int mod_timer(wheel_timer *timer, unsigned long expires);
[[gnu::weak]] void dump_stack();
// The random pool's interrupt source.
[[gnu::weak]] void add_interrupt_randomness(int irq, int irq_flags);
// Kernel threads and the scheduler's side of handler threads.
[[gnu::weak]] task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data,
	int node, const char *namefmt, ...);
[[gnu::weak]] int kthread_stop(task_struct *task);
[[gnu::weak]] bool kthread_should_stop();
[[gnu::weak]] int wake_up_process(task_struct *task);
[[gnu::weak]] void get_task_struct(task_struct *task);
[[gnu::weak]] void put_task_struct(task_struct *task);
[[gnu::weak]] bool task_is_exiting(task_struct *task);
[[gnu::weak]] void set_current_state(long state);
[[gnu::weak]] void local_bh_disable();
[[gnu::weak]] void local_bh_enable();

namespace irq_services {

constexpr long task_running = 0;
constexpr long task_interruptible = 1;
constexpr long task_uninterruptible = 2;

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

inline bool
kernel_threads_exist()
{
	return kthread_create_on_node && wake_up_process && kthread_stop;
}

} // namespace irq_services

} // namespace kernel
