// The RCU read-side section: objects published under RCU stay valid inside it.
#pragma once

namespace kernel {

void rcu_read_lock();
void rcu_read_unlock();

// Publishes value at where for readers: every store made before is visible to a reader that
// sees the new pointer.
template <typename T>
inline void
rcu_assign_pointer(T *&where, T *value)
{
	__atomic_store_n(&where, value, __ATOMIC_RELEASE);
}

// Reads a pointer that a writer may be publishing meanwhile, once.
template <typename T>
inline T *
rcu_dereference(T *const &where)
{
	return __atomic_load_n(&where, __ATOMIC_RELAXED);
}

} // namespace kernel
