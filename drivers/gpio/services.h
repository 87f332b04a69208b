// Services of subsystems that are not built yet, referenced weakly: each is tested for null
// before the call. Without a module loader every owner is built in.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct module;

[[gnu::weak]] bool try_module_get(module *mod);
[[gnu::weak]] void module_put(module *mod);

inline bool
gpio_module_get(module *mod)
{
	return !mod || !try_module_get || try_module_get(mod);
}

inline void
gpio_module_put(module *mod)
{
	if (mod && module_put)
		module_put(mod);
}

} // namespace kernel
