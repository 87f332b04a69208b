// Services of other subsystems that the time keeping, the clock layers and the tick call:
// the tick's per-task work, the hrtimers, the load average, module references and the
// registry mutexes, through their headers.
#pragma once

#include <kernel/hrtimer.h>
#include <kernel/module_ref.h>
#include <kernel/mutex.h>
#include <kernel/sched_core.h>
#include <kernel/timer.h>
#include <kernel/types.h>

namespace kernel {

// A registry mutex held for a scope.
class time_mutex_guard {
public:
	explicit time_mutex_guard(mutex *m) : lock(m) { mutex_lock(lock); }
	~time_mutex_guard() { mutex_unlock(lock); }
	time_mutex_guard(const time_mutex_guard &) = delete;
	time_mutex_guard &operator=(const time_mutex_guard &) = delete;

private:
	mutex *lock;
};

} // namespace kernel
