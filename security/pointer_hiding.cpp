// The hiding policy of "%pK" kernel pointers, by the sysctl "kptr_restrict": 0 shows them, 1
// shows them only to a reader holding the syslog capability whose effective identities are
// its real ones (so a set-user-id program learns nothing), 2 never. With a non-zero setting,
// interrupt context is refused: the reader's identity means nothing there.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/task_state.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

bool
in_restricted_context()
{
	return preempt_count() & (HARDIRQ_MASK | SOFTIRQ_OFFSET | NMI_MASK);
}

bool
reader_may_see_pointers()
{
	const cred *c = current_cred();
	return task_has_capability_noaudit(get_current(), CAP_SYSLOG) && c->euid == c->uid &&
	       c->egid == c->gid;
}

int
kernel_pointer_filter(const void **ptr)
{
	int restrict_level = kptr_restrict;
	if (!restrict_level)
		return 0;
	if (in_restricted_context())
		return -EPERM;
	if (restrict_level >= 2 || !reader_may_see_pointers())
		*ptr = nullptr;
	return 0;
}

POINTER_POLICY(kernel_pointer_policy, kernel_pointer_filter);

} // namespace

} // namespace kernel
