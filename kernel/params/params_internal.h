// What the parameter files share among themselves.
#pragma once

#include <kernel/printk/printk.h>

namespace kernel {

// True while the parameter lock is held; the type operations assert it.
bool kernel_param_lock_held();

} // namespace kernel
