// RCU on one processor with a non-preemptible kernel: readers cost nothing; a grace period
// ends at the first quiescent state (a context switch, user mode, the idle loop; for the
// bottom-half flavour, the end of a softirq pass). Callbacks run from the RCU softirq.
#pragma once

#include <kernel/types.h>
#include <lib/env.h>

namespace kernel {

// rcu_read_lock, rcu_read_unlock, rcu_assign_pointer and rcu_dereference are the library's
// environment (lib/env.h).
inline void rcu_read_lock_bh() {}
inline void rcu_read_unlock_bh() {}
inline void rcu_read_lock_sched() {}
inline void rcu_read_unlock_sched() {}

// Quiescent states: for both flavours (context switch, idle, ksoftirqd, the tick from user
// mode or idle) and for the bottom-half flavour (end of each softirq pass).
void rcu_note_quiescent_state();
void rcu_note_bh_quiescent_state();
// Every tick, with whether it interrupted user mode.
void rcu_tick_check(int cpu, int user);
// Around the idle wait, and from hardirq_enter / hardirq_exit. rcu_idle_enter wants
// interrupts disabled.
void rcu_idle_enter();
void rcu_idle_exit();
void rcu_irq_enter();
void rcu_irq_exit();

// The nesting of tasks and interrupts over idle: zero while the processor idles (an
// extended quiescent state). Interrupts only, through the hooks below.
extern s64 rcu_idle_nesting;
void rcu_irq_enter_wrapped();
void rcu_irq_exit_to_idle(s64 value);

// rcu_irq_enter and rcu_irq_exit in line for the interrupt entry and exit, which run with
// interrupts disabled: a count, with the warnings and the quiescent state of a return to
// idle out of line.
inline void
rcu_irq_enter_irqoff()
{
	if (++rcu_idle_nesting == 0) [[unlikely]]
		rcu_irq_enter_wrapped();
}

inline void
rcu_irq_exit_irqoff()
{
	const s64 value = rcu_idle_nesting - 1;
	if (value <= 0)
		rcu_irq_exit_to_idle(value);
	else
		rcu_idle_nesting = value;
}
// Installs the RCU softirq. Called once from the start-up sequence.
void rcu_boot_setup();

// Parameter "rcupdate.rcu_expedited": SRCU waits use the expedited try count.
extern int rcu_expedited;

} // namespace kernel
