// Services of other subsystems that the time keeping, the clock layers and the tick call
// while their owners may not be linked in yet. Each is referenced weakly and tested for null
// before the call; the comment says what happens without it.
#pragma once

#include <kernel/module.h>
#include <kernel/mutex.h>
#include <kernel/types.h>

namespace kernel {

struct clockevent;
struct hrtimer_cpu_queues;

// The per-tick work of the interrupted task (timer wheel, hrtimers, RCU, irq_work, the
// scheduler's tick); without it the tick only advances jiffies and wall time.
[[gnu::weak]] void process_tick(int user_tick);
// The high-resolution timer layer re-reads the clock offsets after the wall clock moved.
[[gnu::weak]] void clocks_changed_notify();
[[gnu::weak]] void clocks_changed_later();
[[gnu::weak]] void hrtimers_resume();
// The one-shot handler that runs expired hrtimers in high-resolution mode.
[[gnu::weak]] void hrtimer_expire_interrupt(clockevent *dev);
// The hrtimer queues the timer-list dump prints.
[[gnu::weak]] extern hrtimer_cpu_queues hrtimer_queues;
// The scheduler's load-average sample on every jiffies advance.
[[gnu::weak]] void loadavg_update();
// Module references; without the loader every provider is built-in and always held.
[[gnu::weak]] bool try_module_get(module *mod);
[[gnu::weak]] void module_put(module *mod);
// The registry mutexes; on one processor with nothing that sleeps yet no holder can be
// displaced by another, so without them the sections run unlocked.
[[gnu::weak]] void mutex_lock(mutex *lock);
[[gnu::weak]] void mutex_unlock(mutex *lock);

inline bool
time_module_get(module *mod)
{
	return !&try_module_get || try_module_get(mod);
}

inline void
time_module_put(module *mod)
{
	if (&module_put)
		module_put(mod);
}

// A registry mutex held for a scope.
class time_mutex_guard {
public:
	explicit time_mutex_guard(mutex *m) : lock(m)
	{
		if (&mutex_lock)
			mutex_lock(lock);
	}
	~time_mutex_guard()
	{
		if (&mutex_unlock)
			mutex_unlock(lock);
	}
	time_mutex_guard(const time_mutex_guard &) = delete;
	time_mutex_guard &operator=(const time_mutex_guard &) = delete;

private:
	mutex *lock;
};

} // namespace kernel
