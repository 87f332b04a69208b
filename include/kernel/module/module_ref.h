// References on loaded modules: a holder keeps a module's code and data from being unloaded.
// Provided by the module loader.
#pragma once

#include <kernel/module/module.h>

namespace kernel {

// The loader's side of the two calls below, for a module that is not null.
[[nodiscard]] bool module_get_loaded(module *mod);
void module_put_loaded(module *mod);

// Takes a reference; false when the module is being unloaded. A null module is built-in
// code, always held: tested here, since open, close and mount pass one nearly every time.
[[nodiscard]] inline bool
try_module_get(module *mod)
{
	return !mod || module_get_loaded(mod);
}

// Drops a reference taken by try_module_get; null does nothing.
inline void
module_put(module *mod)
{
	if (mod)
		module_put_loaded(mod);
}

} // namespace kernel
