// Interrupt masking for code outside the architecture: the architecture's Status-register
// routines under the names every subsystem uses.
#pragma once

#include <lib/lock_checks.h>
#include <lib/env.h>

namespace kernel {

// local_irq_save and its kin and irq_guard are the library's environment (lib/env.h).

// assert_irqs_disabled is the lock checks' (lib/lock_checks.h).

} // namespace kernel
