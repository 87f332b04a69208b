// The lock checks' warnings, once per kind of fault. The caller named in each is the function
// that broke the rule (the inline check runs in its body).
#include <kernel/locking/lock_checks.h>
#include <kernel/printk/bug.h>

namespace kernel {

namespace {

// Returns true the first time only.
bool
first_report(bool *made)
{
	if (*made)
		return false;
	*made = true;
	return true;
}

bool recursion_reported;
bool not_held_reported;
bool irqs_enabled_reported;

} // namespace

void
lock_report_recursion(const void *lock)
{
	if (first_report(&recursion_reported))
		warn_slowpath_fmt("lib/lock_checks", __LINE__,
				  "spin_lock: lock %p already held, taken again by %pS\n", lock,
				  __builtin_return_address(0));
}

void
lock_report_not_held(const char *kind, const void *lock)
{
	if (first_report(&not_held_reported))
		warn_slowpath_fmt("lib/lock_checks", __LINE__, "%s %p not held in %pS\n", kind,
				  lock, __builtin_return_address(0));
}

void
lock_report_irqs_enabled()
{
	if (first_report(&irqs_enabled_reported))
		warn_slowpath_fmt("lib/lock_checks", __LINE__, "interrupts enabled in %pS\n",
				  __builtin_return_address(0));
}

} // namespace kernel
