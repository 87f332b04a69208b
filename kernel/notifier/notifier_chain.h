// The ordered list every kind of notifier chain keeps; each kind wraps these in its lock.
#pragma once

#include <kernel/notifier.h>

namespace kernel {

// Links nb behind every entry of higher or equal priority; publishes it for lock-free
// readers (the atomic and SRCU walks).
void notifier_chain_insert(notifier_block **list, notifier_block *nb);
// Unlinks nb: 0, or -ENOENT when it is not on the list.
[[nodiscard]] int notifier_chain_remove(notifier_block **list, notifier_block *nb);
[[nodiscard]] bool notifier_chain_contains(notifier_block *const *list, const notifier_block *nb);
// Calls entries from *list on, at most nr_to_call of them (-1: all), until one answers
// with the stop bit; counts the calls in *nr_calls when given. The last answer, or
// NOTIFY_DONE when nobody was called.
int notifier_chain_walk(notifier_block *const *list, unsigned long action, void *data,
			int nr_to_call, int *nr_calls);

} // namespace kernel
