// Services of other subsystems that the time keeping, the clock layers and the tick call.
// Module references are not built yet: they are referenced weakly and tested for null
// before the call, and the comment says what happens without them. The tick's per-task
// work, the hrtimers, the load average and the registry mutexes are always linked and
// called through their headers.
#pragma once

#include <kernel/hrtimer.h>
#include <kernel/module.h>
#include <kernel/mutex.h>
#include <kernel/sched_core.h>
#include <kernel/timer.h>
#include <kernel/types.h>

namespace kernel {

// Module references; without the loader every provider is built-in and always held.
[[gnu::weak]] bool try_module_get(module *mod);
[[gnu::weak]] void module_put(module *mod);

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

} // namespace kernel
