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
// Around the idle wait, and from hardirq_enter / hardirq_exit.
void rcu_idle_enter();
void rcu_idle_exit();
void rcu_irq_enter();
void rcu_irq_exit();
// Installs the RCU softirq. Called once from the start-up sequence.
void rcu_boot_setup();

// Parameter "rcupdate.rcu_expedited": SRCU waits use the expedited try count.
extern int rcu_expedited;

} // namespace kernel
