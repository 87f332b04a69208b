// The fatal-signal test of the crypto lookups, safe before tasks exist.
#pragma once

#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>

namespace kernel {

namespace crypto_signal {

// Before tasks exist nothing can be pending.
inline bool
current_fatal_signal_pending()
{
	task_struct *task = get_current();
	return task && fatal_signal_pending(task);
}

} // namespace crypto_signal

} // namespace kernel
