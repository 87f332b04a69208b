// The test image's netfilter components, which the cases drive: hooks on family 2 that
// give the verdicts a case sets and record the order they ran in, a logger named
// "testlog", and a queue backend that keeps what it is given until a case reinjects it,
// with the family helpers queueing needs and the flush of packets of a device going down.
#pragma once

#include <kernel/net/netfilter/netfilter.h>
#include "nf_log.h"
#include "nf_queue.h"

namespace kernel {

// ---- Hooks (nf_test_hooks.cpp) ----

struct nf_test_hook {
	nf_hook reg;
	u32 verdict;		// given after the repeats
	int repeats;		// NF_REPEAT given this many times first
	int calls;
	char tag;		// written to the trace when it runs
	sk_buff *stolen;	// the packet it kept on NF_STOLEN
};

// The hook on (NFPROTO_IPV4, hooknum) at priority, giving verdict; not registered yet.
void nf_test_hook_init(nf_test_hook *h, char tag, unsigned hooknum, int priority, u32 verdict);
// The tags of the hooks in the order they ran since the last reset.
extern char nf_test_trace[32];
void nf_test_trace_reset();

// A continuation that counts the packets it is given, frees them and returns 42.
constexpr int NF_TEST_OKFN_RESULT = 42;
int nf_test_okfn(sk_buff *skb);
extern int nf_test_okfn_calls;

// ---- Logger (nf_test_logger.cpp) ----

extern nf_log_backend nf_test_logger;
extern int nf_test_logger_calls;
extern char nf_test_logger_prefix[128];

// ---- Queue backend (nf_test_queue.cpp) ----

// Installs the backend, the family helpers of family 2 (when no protocol has) and the
// device listener; the removal drops whatever is still queued. 0 or an error.
[[nodiscard]] int nf_test_queue_register();
void nf_test_queue_unregister();
// Queued records, the first of them (null when none), and the queue number each came with.
[[nodiscard]] unsigned nf_test_queue_length();
[[nodiscard]] nf_queue_entry *nf_test_queue_first();
[[nodiscard]] unsigned nf_test_queue_last_number();
// Takes the first record off the queue and reinjects it with verdict.
void nf_test_queue_reinject_first(u32 verdict);
// The outcome the family helpers give: rerouting fails while set.
extern bool nf_test_reroute_fails;

} // namespace kernel
