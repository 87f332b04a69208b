// RCU read-side sections. On this single processor, with a kernel that is never preempted,
// a reader cannot overlap a grace period's end, so entering and leaving need no action.
#include <kernel/locking/rcupdate.h>

namespace kernel {

void
rcu_read_lock()
{
}

void
rcu_read_unlock()
{
}

} // namespace kernel
