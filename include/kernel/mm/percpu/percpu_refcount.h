// Per-CPU reference counts: while the object is alive a get or put is an increment of this
// CPU's counter; killing the count switches it, one RCU-sched grace period later, to the
// shared atomic count, so that the last put can be seen and release the object.
// Per-CPU counters change only with interrupts off; the shared count is atomic.
#pragma once

#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/percpu/percpu.h>
#include <kernel/mm/slab/slab.h>
#include <lib/atomic.h>

namespace kernel {

struct percpu_ref;
using percpu_ref_func_t = void(percpu_ref *ref);

// Low bits of the per-CPU counter pointer word.
constexpr unsigned long __PERCPU_REF_ATOMIC = 1;
constexpr unsigned long __PERCPU_REF_DEAD = 2;
constexpr unsigned long __PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD;
constexpr unsigned long __PERCPU_REF_FLAG_BITS = 2;

// Flags of percpu_ref_init.
constexpr unsigned int PERCPU_REF_INIT_ATOMIC = 1;	// start, and stay, in atomic mode
constexpr unsigned int PERCPU_REF_INIT_DEAD = 2;	// start dead, without the first reference

// Kept in the shared count while the per-CPU counters are in use, so that it cannot reach
// 0 however the references are spread between it and the counters.
constexpr u32 PERCPU_COUNT_BIAS = 0x80000000u;

struct percpu_ref {
	atomic_t count;			// the shared count, used in atomic mode
	unsigned long percpu_count_ptr;	// u32 * of the per-CPU counter | mode flags
	percpu_ref_func_t *release;	// runs when the count drops to 0
	percpu_ref_func_t *confirm_switch;	// set while a switch to atomic mode runs
	bool force_atomic : 1;
	rcu_head rcu;
};

// 0, or -ENOMEM when no per-CPU counter could be allocated.
int percpu_ref_init(percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags,
		    gfp_t gfp);
void percpu_ref_exit(percpu_ref *ref);
// Marks the count dead, switches it to atomic mode and drops the first reference;
// confirm_kill (may be null) runs once the switch is done and no get can see the per-CPU
// counter any more.
void percpu_ref_kill_and_confirm(percpu_ref *ref, percpu_ref_func_t *confirm_kill);
// Revives a dead count that reached 0, with one reference.
void percpu_ref_reinit(percpu_ref *ref);
// Lets a count that started in atomic mode use the per-CPU counter.
void percpu_ref_allow_percpu(percpu_ref *ref);

inline void
percpu_ref_kill(percpu_ref *ref)
{
	percpu_ref_kill_and_confirm(ref, nullptr);
}

// The per-CPU counter while the count is in per-CPU mode, else null. Called with
// interrupts off, so that the mode cannot change before the counter is used.
inline u32 *
__percpu_ref_counter(const percpu_ref *ref)
{
	unsigned long word = __atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_RELAXED);
	if (word & __PERCPU_REF_ATOMIC_DEAD)
		return nullptr;
	return reinterpret_cast<u32 *>(word);
}

inline void
percpu_ref_get(percpu_ref *ref)
{
	irq_guard irqs_off;
	if (u32 *counter = __percpu_ref_counter(ref))
		(*this_cpu_ptr(counter))++;
	else
		atomic_inc(&ref->count);
}

// Drops a reference; the one that brings the shared count to 0 releases the object.
inline void
percpu_ref_put(percpu_ref *ref)
{
	bool last = false;
	{
		irq_guard irqs_off;
		if (u32 *counter = __percpu_ref_counter(ref))
			(*this_cpu_ptr(counter))--;
		else
			last = atomic_dec_and_test(&ref->count);
	}
	if (last)
		ref->release(ref);
}

} // namespace kernel
