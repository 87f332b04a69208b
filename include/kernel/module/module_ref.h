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

// A reference whatever the module's state (the caller already holds one, or the module
// cannot be going). Null does nothing.
void __module_get(module *mod);
// Drops a reference the calling kernel thread held on its own module's code and exits with
// code, so that the put cannot return into code that may be gone.
[[noreturn]] void __module_put_and_exit(module *mod, long code);
// References held (gets minus puts).
[[nodiscard]] unsigned long module_refcount(module *mod);

// The value of an exported symbol with a reference on its owner, or null when it is not
// exported, its owner is still in its init or the reference is refused. __symbol_put drops
// that reference by name; symbol_put_addr by an address in the owner's text.
[[nodiscard]] void *__symbol_get(const char *name);
void __symbol_put(const char *name);
void symbol_put_addr(void *addr);

} // namespace kernel
