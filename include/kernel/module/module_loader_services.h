// The module loader's requests and module references under the short names their callers
// use.
#pragma once

#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>

namespace kernel {

namespace module_loader {

// fmt holds one %s for name; the caller looks again afterwards.
inline void
request(const char *fmt, const char *name)
{
	(void)__request_module(true, fmt, name);
}

inline bool
hold(module *mod)
{
	return try_module_get(mod);
}

inline void
release(module *mod)
{
	module_put(mod);
}

} // namespace module_loader

} // namespace kernel
