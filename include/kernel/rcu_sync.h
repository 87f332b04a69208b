// Waiting for RCU readers: the caller sleeps until every read-side section that was running
// when it called has ended. Objects unlinked before the call may then be freed or reused.
#pragma once

namespace kernel {

// Process context only; sleeps.
void synchronize_sched();

} // namespace kernel
