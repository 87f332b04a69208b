// Bottom halves (softirqs and tasklets) held off and let run again on this processor; the
// pairs nest. Disabling adds SOFTIRQ_DISABLE_OFFSET (0x200) to preempt_count.
//
// For the lock analysis, bottom halves off is a capability, bh_off: on one processor whose
// kernel is not preempted, a task that holds softirqs off and does not sleep has the data
// that only tasks and softirqs share to itself, as a spin lock would give it. The disable
// acquires it and the enable releases it; softirq handlers, timer callbacks and NAPI polls,
// which the softirq loop runs with bottom halves off, hold it from entry (REQUIRES(bh_off)).
// The analysis cannot count nested disables, so a function that needs bottom halves off
// either requires bh_off or turns them off itself, never both.
#pragma once

#include <kernel/locking/thread_safety.h>

namespace kernel {

struct CAPABILITY("bottom halves off") bh_context {};
inline bh_context bh_off;

void local_bh_disable() ACQUIRE(bh_off);
// Re-enables and runs pending softirqs when that leaves interrupt context.
void local_bh_enable() RELEASE(bh_off);
// The same with the caller's address and the amount to take off preempt_count.
void __local_bh_enable_ip(unsigned long ip, unsigned count);
// Re-enables without running anything pending; interrupts must be disabled.
void _local_bh_enable() RELEASE(bh_off);

// Bottom halves off for the guard's scope.
class SCOPED_CAPABILITY bh_guard {
public:
	bh_guard() ACQUIRE(bh_off) { local_bh_disable(); }
	~bh_guard() RELEASE() { local_bh_enable(); }
	bh_guard(const bh_guard &) = delete;
	bh_guard &operator=(const bh_guard &) = delete;
};

} // namespace kernel
