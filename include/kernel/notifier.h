// Blocking notifier chains: callbacks run in priority order in process context, under the
// chain's semaphore (kernel/notifier.cpp).
#pragma once

#include <kernel/locking/rwsem.h>

namespace kernel {

struct notifier_block {
	int (*notifier_call)(notifier_block *nb, unsigned long action, void *data);
	notifier_block *next;
	int priority;		// higher runs first
};

struct blocking_notifier_head {
	rw_semaphore rwsem;
	notifier_block *head;
};

#define BLOCKING_NOTIFIER_INIT(name) {RWSEM_INITIALIZER((name).rwsem), nullptr}

// Handler results: nobody acted, acted, and the stop bit that ends the walk.
constexpr int NOTIFY_DONE = 0;
constexpr int NOTIFY_OK = 1;
constexpr int NOTIFY_STOP_MASK = 0x8000;
constexpr int NOTIFY_STOP = NOTIFY_OK | NOTIFY_STOP_MASK;

// 0 or a negative error; may sleep.
[[nodiscard]] int blocking_notifier_chain_register(blocking_notifier_head *head,
						   notifier_block *nb);
// 0, or -ENOENT when nb is not on the chain; may sleep.
[[nodiscard]] int blocking_notifier_chain_unregister(blocking_notifier_head *head,
						     notifier_block *nb);
// Calls the chain until a handler returns a result with the stop bit; returns the last
// result, NOTIFY_DONE for an empty chain. May sleep.
int blocking_notifier_call_chain(blocking_notifier_head *head, unsigned long action, void *data);

} // namespace kernel
