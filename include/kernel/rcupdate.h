// The RCU read-side section: objects published under RCU stay valid inside it.
#pragma once

namespace kernel {

void rcu_read_lock();
void rcu_read_unlock();

} // namespace kernel
