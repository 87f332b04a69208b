// The lock checks' warnings, once per kind of fault and only while lock debugging is on. The
// caller named in each is the function that broke the rule (the inline check runs in its
// body).
#include <lib/lock_checks.h>
#include <lib/env.h>

namespace kernel {

bool debug_locks = true;

namespace {

// Returns true the first time only, and never once lock debugging is off.
bool
first_report(bool *made)
{
	if (*made || !debug_locks)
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
