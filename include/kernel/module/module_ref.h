// References on loaded modules: a holder keeps a module's code and data from being unloaded.
// Provided by the module loader.
#pragma once

#include <kernel/module/module.h>

namespace kernel {

// Takes a reference; false when the module is being unloaded. A null module is built-in
// code, always held.
[[nodiscard]] bool try_module_get(module *mod);
// Drops a reference taken by try_module_get; null does nothing.
void module_put(module *mod);

} // namespace kernel
