// The kernel's other RCU flavour: one callback list with the library's (host_env/rcu.cpp).
#include "host_doubles.h"

#include <kernel/locking/rcu_head.h>

namespace kernel {

void
call_rcu_sched(rcu_head *head, void (*func)(rcu_head *))
{
	call_rcu(head, func);
}

} // namespace kernel
