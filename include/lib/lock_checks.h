// The reports of the lock checks. The checks themselves sit inline beside each lock kind
// (lock_assert_held, spin_lock's test for a second taker, assert_irqs_disabled): a load and
// a branch, always on. The test image links the very objects of the real image, so checks
// compiled in for it alone would need a second object set; always on, each check costs two
// to four instructions, a few per cent at most on the shortest paths that take a lock.
//
// Each kind of report is made once per boot, as a warning: after the first, a locking fault
// tends to repeat on every pass along the same path and its later reports say nothing new.
// None is made once lock debugging is off (debug_locks_off, after an oops or a panic).
#pragma once

#include <lib/env.h>

namespace kernel {

// The lock checks report only while this is set (debug_locks_off clears it).
extern bool debug_locks;

// spin_lock found lock held: on one processor its holder cannot run until the taker is done,
// so this is a deadlock the kernel would otherwise never notice.
[[gnu::cold, gnu::noinline]] void lock_report_recursion(const void *lock);
// A function that needs lock held found it free; kind names the lock kind ("spinlock").
[[gnu::cold, gnu::noinline]] void lock_report_not_held(const char *kind, const void *lock);
// A function that needs interrupts disabled found them enabled.
[[gnu::cold, gnu::noinline]] void lock_report_irqs_enabled();

// For functions that must run with interrupts disabled: reports when they are enabled.
inline void
assert_irqs_disabled()
{
	if (!irqs_disabled()) [[unlikely]]
		lock_report_irqs_enabled();
}

} // namespace kernel
