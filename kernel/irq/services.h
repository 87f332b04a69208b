// Services of other subsystems that the interrupt core calls while they may not be linked
// into the kernel yet. Each is referenced weakly and stays null until its owner's definition
// is linked; the wrappers below say what the core does without it.
#pragma once

#include <kernel/async.h>
#include <kernel/jiffies.h>
#include <kernel/module_ref.h>
#include <kernel/mutex.h>
#include <kernel/printk.h>
#include <kernel/random.h>
#include <kernel/sched.h>
#include <kernel/timer.h>
#include <kernel/types.h>
#include <kernel/wait.h>

namespace kernel {

[[gnu::weak]] bool try_module_get(module *mod);
[[gnu::weak]] void module_put(module *mod);

namespace irq_services {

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

} // namespace irq_services

} // namespace kernel
