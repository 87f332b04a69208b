// Notifier chains: callbacks kept by descending priority (equal priorities in registration
// order) and called in that order until one answers with the stop bit. The four kinds share
// that list and differ only in their locking:
// - raw: no lock of its own; the caller serialises changes and calls.
// - atomic: changes with interrupts disabled, calls inside an RCU read section, so a call
//   may come from interrupt context; callbacks must not sleep.
// - blocking: a read-write semaphore, writers exclude callers; callbacks may sleep.
// - SRCU: a mutex for changes and an SRCU domain for calls; callbacks may sleep and calls
//   cost almost nothing.
// While the system is booting (system_state 0) only one task runs, so blocking and SRCU
// chains change without their locks.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/locking/srcu.h>

namespace kernel {

struct notifier_block {
	int (*notifier_call)(notifier_block *nb, unsigned long action, void *data);
	notifier_block *next;
	int priority;		// higher runs first
};

struct raw_notifier_head {
	notifier_block *head;
};

struct atomic_notifier_head {
	notifier_block *head;
};

struct blocking_notifier_head {
	rw_semaphore rwsem;
	notifier_block *head;
};

struct srcu_notifier_head {
	mutex lock;
	srcu_struct srcu;
	notifier_block *head;
};

#define RAW_NOTIFIER_INIT(name) {nullptr}
#define ATOMIC_NOTIFIER_INIT(name) {nullptr}
#define BLOCKING_NOTIFIER_INIT(name) {RWSEM_INITIALIZER((name).rwsem), nullptr}

// Handler results: nobody acted, acted, refused, and the stop bit that ends the walk.
constexpr int NOTIFY_DONE = 0;
constexpr int NOTIFY_OK = 1;
constexpr int NOTIFY_STOP_MASK = 0x8000;
constexpr int NOTIFY_BAD = NOTIFY_STOP_MASK | 2;
constexpr int NOTIFY_STOP = NOTIFY_OK | NOTIFY_STOP_MASK;

// What the system is doing; the chains and the text tests read it.
enum system_states : int {
	SYSTEM_BOOTING = 0,
	SYSTEM_RUNNING = 1,
	SYSTEM_HALT = 2,
	SYSTEM_POWER_OFF = 3,
	SYSTEM_RESTART = 4,
};
extern int system_state;

// Registration inserts nb by priority and returns 0. Unregistration returns 0, or -ENOENT
// when nb is not on the chain. The call forms call every entry (the __ forms at most
// nr_to_call of them, -1 for all, counting the calls made in *nr_calls when it is given)
// and return the last answer, NOTIFY_DONE when nobody was called.

// Raw chains: any context; the caller locks.
[[nodiscard]] int raw_notifier_chain_register(raw_notifier_head *head, notifier_block *nb);
[[nodiscard]] int raw_notifier_chain_unregister(raw_notifier_head *head, notifier_block *nb);
int raw_notifier_call_chain(raw_notifier_head *head, unsigned long action, void *data);
int __raw_notifier_call_chain(raw_notifier_head *head, unsigned long action, void *data,
			      int nr_to_call, int *nr_calls);

// Atomic chains: register and call in any context; unregistration waits for an RCU grace
// period (also when nb was absent), so it sleeps.
[[nodiscard]] int atomic_notifier_chain_register(atomic_notifier_head *head,
						 notifier_block *nb);
[[nodiscard]] int atomic_notifier_chain_unregister(atomic_notifier_head *head,
						   notifier_block *nb);
int atomic_notifier_call_chain(atomic_notifier_head *head, unsigned long action, void *data);
int __atomic_notifier_call_chain(atomic_notifier_head *head, unsigned long action, void *data,
				 int nr_to_call, int *nr_calls);

// Blocking chains: process context; everything may sleep.
[[nodiscard]] int blocking_notifier_chain_register(blocking_notifier_head *head,
						   notifier_block *nb);
// The same, doing nothing when nb is already on the chain.
[[nodiscard]] int blocking_notifier_chain_cond_register(blocking_notifier_head *head,
							notifier_block *nb);
[[nodiscard]] int blocking_notifier_chain_unregister(blocking_notifier_head *head,
						     notifier_block *nb);
int blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action, void *data);
int __blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action,
				   void *data, int nr_to_call, int *nr_calls);

// SRCU chains: set up with srcu_init_notifier_head (which stops the system when the SRCU
// domain cannot be made); process context; unregistration waits for the chain's readers
// once the system runs (also when nb was absent).
void srcu_init_notifier_head(srcu_notifier_head *head);
[[nodiscard]] int srcu_notifier_chain_register(srcu_notifier_head *head, notifier_block *nb);
[[nodiscard]] int srcu_notifier_chain_unregister(srcu_notifier_head *head, notifier_block *nb);
int srcu_notifier_call_chain(srcu_notifier_head *head, unsigned long action, void *data);
int __srcu_notifier_call_chain(srcu_notifier_head *head, unsigned long action, void *data,
			       int nr_to_call, int *nr_calls);

} // namespace kernel
