// What the parameter files share among themselves.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/printk/printk.h>

namespace kernel {

// The parameter lock behind __kernel_param_lock; the type operations assert it is held.
extern mutex kernel_param_lock;

} // namespace kernel
