// The signal sets and queues a task record embeds. The shared per-process records
// (signal_state, sighand_table) are the signal code's.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

constexpr unsigned NSIG = 128;
constexpr unsigned NSIG_WORDS = NSIG / 32;

// Bit (signal - 1) stands for a signal.
struct sigset_t {
	u32 sig[NSIG_WORDS];
};

// Queued signals: their information records and the set of signals with at least one.
struct sigpending {
	list_link list;
	sigset_t signal;
};

struct signal_state;
struct sighand_table;

} // namespace kernel
