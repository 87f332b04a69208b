// Atomic 32-bit counters and pointer exchanges. The 4KEc has load-linked/store-conditional,
// and the compiler's atomic builtins become ll/sc loops on it, so no interrupt masking is
// needed here; on the host they are the host's atomics. Every operation is a full barrier,
// but for the _relaxed ones, for counts whose changes order nothing else.
#pragma once

#include <lib/types.h>

namespace kernel {

struct atomic_t {
	int counter;
};

inline int
atomic_read(const atomic_t *v)
{
	return __atomic_load_n(&v->counter, __ATOMIC_RELAXED);
}

inline void
atomic_set(atomic_t *v, int i)
{
	__atomic_store_n(&v->counter, i, __ATOMIC_RELAXED);
}

inline int
atomic_add_return_sequence(int i, atomic_t *v)
{
	return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST);
}

inline int
atomic_sub_return_sequence(int i, atomic_t *v)
{
	return __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST);
}

// Kernel code compiled for size calls one copy of each update (arch/mips/lib/atomic.cpp):
// the ll/sc loop with its two barriers costs about 30 bytes at every counter change in line,
// a call about 12. Code compiled for speed, and the host, keep them in line.
#if defined(__mips__) && defined(__OPTIMIZE_SIZE__)
int atomic_add_return_call(int i, atomic_t *v);
int atomic_sub_return_call(int i, atomic_t *v);
#endif

inline int
atomic_add_return(int i, atomic_t *v)
{
#if defined(__mips__) && defined(__OPTIMIZE_SIZE__)
	return atomic_add_return_call(i, v);
#else
	return atomic_add_return_sequence(i, v);
#endif
}

inline int
atomic_sub_return(int i, atomic_t *v)
{
#if defined(__mips__) && defined(__OPTIMIZE_SIZE__)
	return atomic_sub_return_call(i, v);
#else
	return atomic_sub_return_sequence(i, v);
#endif
}

inline void
atomic_inc(atomic_t *v)
{
	atomic_add_return(1, v);
}

inline void
atomic_add_relaxed(int i, atomic_t *v)
{
	__atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED);
}

inline void
atomic_sub_relaxed(int i, atomic_t *v)
{
	__atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED);
}

inline bool
atomic_dec_and_test(atomic_t *v)
{
	return atomic_sub_return(1, v) == 0;
}

inline bool
atomic_sub_and_test(int i, atomic_t *v)
{
	return atomic_sub_return(i, v) == 0;
}

// Adds a to v unless v equals u; returns whether it added.
[[nodiscard]] inline bool
atomic_add_unless(atomic_t *v, int a, int u)
{
	int old = atomic_read(v);
	while (old != u)
		if (__atomic_compare_exchange_n(&v->counter, &old, old + a, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	return false;
}

inline int
atomic_xchg(atomic_t *v, int i)
{
	return __atomic_exchange_n(&v->counter, i, __ATOMIC_SEQ_CST);
}

// Stores desired in *p when it holds expected; returns the value found.
template <typename T>
inline T
cmpxchg(T *p, T expected, T desired)
{
	__atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST,
				    __ATOMIC_SEQ_CST);
	return expected;
}

template <typename T>
inline T
xchg(T *p, T value)
{
	return __atomic_exchange_n(p, value, __ATOMIC_SEQ_CST);
}

inline void
smp_mb()
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

} // namespace kernel
