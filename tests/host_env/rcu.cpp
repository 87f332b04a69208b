// Grace periods: no reader runs beside the test, so a callback waits only for the test to
// call rcu_barrier, and a synchronous wait returns once on_grace_period has run.
#include "host_env.h"

namespace {

std::vector<kernel::rcu_head *> callbacks;

void
end_grace_period()
{
	host_double::grace_periods++;
	if (host_double::on_grace_period)
		host_double::on_grace_period();
}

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
call_rcu(rcu_head *head, rcu_callback_fn func)
{
	head->func = func;
	callbacks.push_back(head);
}

void synchronize_rcu() { end_grace_period(); }
void synchronize_sched() { end_grace_period(); }

} // namespace kernel
