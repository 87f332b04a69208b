// The module loader as code that may be linked before it calls it: requests and module
// references, referenced weakly. Without the loader a request loads nothing, built-in
// code (a null module) is always held, and a module record cannot be pinned, so holding
// one is refused rather than assumed.
#pragma once

#include <kernel/kmod.h>
#include <kernel/module_ref.h>

namespace kernel {

[[gnu::weak]] int __request_module(bool wait, const char *fmt, ...);
[[gnu::weak]] bool try_module_get(module *mod);
[[gnu::weak]] void module_put(module *mod);

namespace module_loader {

// fmt holds one %s for name; the caller looks again afterwards.
inline void
request(const char *fmt, const char *name)
{
	if (__request_module)
		(void)__request_module(true, fmt, name);
}

inline bool
hold(module *mod)
{
	if (!mod)
		return true;
	return try_module_get ? try_module_get(mod) : false;
}

inline void
release(module *mod)
{
	if (mod && module_put)
		module_put(mod);
}

} // namespace module_loader

} // namespace kernel
