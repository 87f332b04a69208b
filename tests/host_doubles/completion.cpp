// Completions: no other task exists to complete one, so a wait on a completion that is not
// done would sleep for ever and fails the test.
#include "host_doubles.h"
#include "kernel_errno.h"

#include <gtest/gtest.h>

#include <kernel/sched/completion.h>

namespace {

bool
done_or_fail(const kernel::completion *x)
{
	if (!x->done)
		ADD_FAILURE() << "wait on a completion nobody can complete";
	return x->done;
}

} // namespace

namespace kernel {

void
complete_all(completion *x)
{
	x->done = ~0u / 2;
}

long
wait_for_completion_killable_timeout(completion *x, unsigned long timeout)
{
	return done_or_fail(x) ? static_cast<long>(timeout) : 0;
}

int
wait_for_completion_killable(completion *x)
{
	return done_or_fail(x) ? 0 : -kEINTR;
}

int
wait_for_completion_interruptible(completion *x)
{
	return done_or_fail(x) ? 0 : -kEINTR;
}

} // namespace kernel
