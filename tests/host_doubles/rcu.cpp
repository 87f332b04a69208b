// Grace periods: no reader runs beside the test, so a callback waits only for the test to
// call rcu_barrier, and a synchronous wait returns once on_grace_period has run.
#include "host_doubles.h"

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab.h>

namespace {

std::vector<kernel::rcu_head *> callbacks;

} // namespace

namespace host_double {

kernel::size_t
rcu_pending()
{
	return callbacks.size();
}

void
rcu_barrier()
{
	while (!callbacks.empty()) {
		std::vector<kernel::rcu_head *> batch;
		batch.swap(callbacks);
		for (kernel::rcu_head *head : batch) {
			// As on the board, a small value is the offset of the head in a block to kfree.
			const auto value = reinterpret_cast<kernel::uintptr_t>(head->func);
			if (value < 4096)
				kernel::kfree(reinterpret_cast<char *>(head) - value);
			else
				head->func(head);
		}
	}
}

} // namespace host_double

namespace kernel {

void rcu_read_lock() { host_double::rcu_depth++; }
void rcu_read_unlock() { host_double::rcu_depth--; }

void
call_rcu(rcu_head *head, void (*func)(rcu_head *))
{
	head->func = func;
	callbacks.push_back(head);
}

void
call_rcu_sched(rcu_head *head, void (*func)(rcu_head *))
{
	call_rcu(head, func);
}

void
synchronize_rcu()
{
	host_double::grace_periods++;
	if (host_double::on_grace_period)
		host_double::on_grace_period();
}

void
synchronize_sched()
{
	host_double::grace_periods++;
	if (host_double::on_grace_period)
		host_double::on_grace_period();
}

} // namespace kernel
