// Notifier chains of every kind: priority order with registration order among equals, the
// stop bit ending the walk, the bounded walk with its call count, and unregistering known and
// unknown entries; the blocking chain's conditional registration; the die chain's record.
#include <kernel/container_of.h>
#include <kernel/die_notifier.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/notifier.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Checks raw, atomic, blocking and SRCU chains against one shared scenario, then three special
// cases on their own chains. Test entries append a letter to a common trace buffer and return a
// preset answer, so the order of calls can be compared as a string and the result of a walk as a
// number. The shared scenario reaches each kind through a table of adapters matched by index to a
// table of heads. Entries live on the stack of the test, so each test unregisters what it added
// before they go out of scope.
char trace[8];
unsigned trace_len;

// A chain entry with its trace letter and fixed answer. The chain only knows the embedded nb, and
// traced_call gets back from it to the whole block.
struct traced_block {
	notifier_block nb;
	char name;
	int answer;
};

int
traced_call(notifier_block *nb, unsigned long, void *)
{
	auto *t = container_of(nb, traced_block, nb);
	// Stops at seven letters so that the eighth byte stays zero and the trace can be compared as a
	// string; further calls are answered but leave no letter.
	if (trace_len < sizeof(trace) - 1)
		trace[trace_len++] = t->name;
	return t->answer;
}

void
trace_reset()
{
	trace_len = 0;
	// Clearing the whole buffer, not just the length, provides the terminator: a shorter trace
	// would otherwise keep letters of the longer one before it.
	memset(trace, 0, sizeof(trace));
}

// One kind of chain seen through the same three operations.
struct chain_kind {
	const char *name;
	int (*reg)(void *head, notifier_block *nb);
	int (*unreg)(void *head, notifier_block *nb);
	// Has no action parameter: the adapters pass 1, which traced_call ignores.
	int (*call)(void *head, void *data, int nr_to_call, int *nr_calls);
};

raw_notifier_head raw_chain = RAW_NOTIFIER_INIT(raw_chain);
atomic_notifier_head atomic_chain = ATOMIC_NOTIFIER_INIT(atomic_chain);
blocking_notifier_head blocking_chain = BLOCKING_NOTIFIER_INIT(blocking_chain);
// Unlike the other heads this one has no static initializer; the test sets it up before use and
// cleans it up at the end.
srcu_notifier_head srcu_chain;

template <typename H>
H *
as(void *head)
{
	// Unchecked cast, so H must be the type that the entry of the same index in heads really has.
	return static_cast<H *>(head);
}

const chain_kind kinds[] = {
	{"raw",
	 [](void *h, notifier_block *nb) { return raw_notifier_chain_register(as<raw_notifier_head>(h), nb); },
	 [](void *h, notifier_block *nb) { return raw_notifier_chain_unregister(as<raw_notifier_head>(h), nb); },
	 [](void *h, void *d, int n, int *c) { return __raw_notifier_call_chain(as<raw_notifier_head>(h), 1, d, n, c); }},
	{"atomic",
	 [](void *h, notifier_block *nb) { return atomic_notifier_chain_register(as<atomic_notifier_head>(h), nb); },
	 [](void *h, notifier_block *nb) { return atomic_notifier_chain_unregister(as<atomic_notifier_head>(h), nb); },
	 [](void *h, void *d, int n, int *c) { return __atomic_notifier_call_chain(as<atomic_notifier_head>(h), 1, d, n, c); }},
	{"blocking",
	 [](void *h, notifier_block *nb) { return blocking_notifier_chain_register(as<blocking_notifier_head>(h), nb); },
	 [](void *h, notifier_block *nb) { return blocking_notifier_chain_unregister(as<blocking_notifier_head>(h), nb); },
	 [](void *h, void *d, int n, int *c) { return __blocking_notifier_call_chain(as<blocking_notifier_head>(h), 1, d, n, c); }},
	{"srcu",
	 [](void *h, notifier_block *nb) { return srcu_notifier_chain_register(as<srcu_notifier_head>(h), nb); },
	 [](void *h, notifier_block *nb) { return srcu_notifier_chain_unregister(as<srcu_notifier_head>(h), nb); },
	 [](void *h, void *d, int n, int *c) { return __srcu_notifier_call_chain(as<srcu_notifier_head>(h), 1, d, n, c); }},
};

// Same order as kinds, since the test picks both by one index.
void *const heads[] = {&raw_chain, &atomic_chain, &blocking_chain, &srcu_chain};

} // namespace

KTEST(notifier, every_kind_calls_by_priority_until_the_stop_bit)
{
	srcu_init_notifier_head(&srcu_chain);
	for (unsigned k = 0; k < 4; k++) {
		const chain_kind &kind = kinds[k];
		void *head = heads[k];
		KTEST_EXPECT_EQ(kind.call(head, nullptr, -1, nullptr), NOTIFY_DONE);

		// Priorities 0, 10, 0 in that order run as 10, then the two zeros in order; the
		// stopper's answer ends the walk before the lowest entry.
		traced_block first_zero = {{traced_call, nullptr, 0}, 'a', NOTIFY_OK};
		traced_block ten = {{traced_call, nullptr, 10}, 'b', NOTIFY_OK};
		traced_block second_zero = {{traced_call, nullptr, 0}, 'c', NOTIFY_DONE};
		traced_block stopper = {{traced_call, nullptr, -1}, 's', NOTIFY_STOP};
		traced_block lowest = {{traced_call, nullptr, -5}, 'l', NOTIFY_OK};
		// The lowest entry is registered before the stopper, so the stopper at -1 has to be
		// inserted ahead of the one at -5 instead of being appended. The list becomes b, a, c, s,
		// l.
		traced_block *const in_order[] = {&first_zero, &ten, &second_zero, &lowest, &stopper};
		for (traced_block *t : in_order)
			KTEST_EXPECT_EQ(kind.reg(head, &t->nb), 0);

		trace_reset();
		int calls = 0;
		KTEST_EXPECT_EQ(kind.call(head, nullptr, -1, &calls), NOTIFY_STOP);
		KTEST_EXPECT_STREQ(trace, "bacs");
		// The stopper's own call is counted, because the walk increments the count before it tests
		// the stop bit.
		KTEST_EXPECT_EQ(calls, 4);

		// A bounded walk stops after its count and answers with the last result.
		trace_reset();
		calls = 0;
		KTEST_EXPECT_EQ(kind.call(head, nullptr, 2, &calls), NOTIFY_OK);
		KTEST_EXPECT_STREQ(trace, "ba");
		KTEST_EXPECT_EQ(calls, 2);

		// Without the stopper the walk reaches the lowest entry.
		KTEST_EXPECT_EQ(kind.unreg(head, &stopper.nb), 0);
		// The second removal no longer finds the entry and must report that instead of succeeding
		// again.
		KTEST_EXPECT_EQ(kind.unreg(head, &stopper.nb), -ENOENT);
		KTEST_EXPECT_EQ(kind.unreg(head, &ten.nb), 0);
		trace_reset();
		// The answer is that of the last entry called: c returns NOTIFY_DONE on the way, but l
		// returns NOTIFY_OK after it.
		KTEST_EXPECT_EQ(kind.call(head, nullptr, -1, nullptr), NOTIFY_OK);
		KTEST_EXPECT_STREQ(trace, "acl");

		traced_block *const rest[] = {&first_zero, &second_zero, &lowest};
		for (traced_block *t : rest)
			KTEST_EXPECT_EQ(kind.unreg(head, &t->nb), 0);
		KTEST_EXPECT_EQ(kind.call(head, nullptr, -1, nullptr), NOTIFY_DONE);
	}
	// Runs only after the loop has emptied the SRCU chain and its last walk has returned.
	cleanup_srcu_struct(&srcu_chain.srcu);
}

KTEST(notifier, a_callback_may_unregister_itself_during_the_walk)
{
	struct self_removing {
		notifier_block nb;
		raw_notifier_head *chain;
	};
	raw_notifier_head chain = RAW_NOTIFIER_INIT(chain);
	// Priority 1 puts this entry ahead of the traced one at 0, so the walk must go on from an
	// entry that has just been unlinked.
	self_removing once = {{[](notifier_block *nb, unsigned long, void *) {
				       auto *s = container_of(nb, self_removing, nb);
				       (void)raw_notifier_chain_unregister(s->chain, nb);
				       return NOTIFY_OK;
			       }, nullptr, 1}, &chain};
	traced_block after = {{traced_call, nullptr, 0}, 'z', NOTIFY_DONE};
	KTEST_EXPECT_EQ(raw_notifier_chain_register(&chain, &once.nb), 0);
	KTEST_EXPECT_EQ(raw_notifier_chain_register(&chain, &after.nb), 0);
	trace_reset();
	// NOTIFY_DONE comes from the second entry; had the walk ended at the first, the result would
	// be NOTIFY_OK.
	KTEST_EXPECT_EQ(raw_notifier_call_chain(&chain, 0, nullptr), NOTIFY_DONE);
	KTEST_EXPECT_STREQ(trace, "z");
	KTEST_EXPECT(chain.head == &after.nb);
	KTEST_EXPECT_EQ(raw_notifier_chain_unregister(&chain, &after.nb), 0);
}

KTEST(notifier, conditional_registration_adds_an_entry_once)
{
	blocking_notifier_head chain = BLOCKING_NOTIFIER_INIT(chain);
	traced_block only = {{traced_call, nullptr, 0}, 'o', NOTIFY_OK};
	KTEST_EXPECT_EQ(blocking_notifier_chain_cond_register(&chain, &only.nb), 0);
	// Also returns 0, so only the trace shows that nothing was added. A second plain insertion
	// would go behind the equal priority, which is the entry itself, and make its next pointer
	// lead back to it; an unbounded walk would then never end.
	KTEST_EXPECT_EQ(blocking_notifier_chain_cond_register(&chain, &only.nb), 0);
	trace_reset();
	KTEST_EXPECT_EQ(blocking_notifier_call_chain(&chain, 0, nullptr), NOTIFY_OK);
	KTEST_EXPECT_STREQ(trace, "o");
	KTEST_EXPECT_EQ(blocking_notifier_chain_unregister(&chain, &only.nb), 0);
	KTEST_EXPECT_EQ(blocking_notifier_chain_unregister(&chain, &only.nb), -ENOENT);
}

KTEST(notifier, the_die_chain_hands_listeners_the_whole_record)
{
	// Static because a lambda that converts to a plain function pointer cannot capture locals.
	static die_args seen;
	static unsigned long seen_action;
	notifier_block listener = {[](notifier_block *, unsigned long action, void *data) {
					   // Copies the record, which is a local of die_notifier_notify and gone once
					   // that returns.
					   seen = *static_cast<die_args *>(data);
					   seen_action = action;
					   return NOTIFY_STOP;
				   }, nullptr, 0};
	exception_frame frame = {};
	// Expects nobody to be listening yet; the die chain is a single one, not private to this test.
	KTEST_EXPECT_EQ(die_notifier_notify(DIE_TRAP, "Trap", &frame, 0, 13, 5), NOTIFY_DONE);
	KTEST_EXPECT_EQ(register_die_notifier(&listener), 0);
	// Error 7, trap 9 and signal 5 differ, so swapped fields would show up in the checks below.
	KTEST_EXPECT_EQ(die_notifier_notify(DIE_BREAK, "debug", &frame, 7, 9, 5), NOTIFY_STOP);
	KTEST_EXPECT_EQ(seen_action, u32(DIE_BREAK));
	KTEST_EXPECT(seen.regs == &frame);
	KTEST_EXPECT_STREQ(seen.str, "debug");
	KTEST_EXPECT_EQ(seen.err, 7);
	KTEST_EXPECT_EQ(seen.trapnr, 9);
	KTEST_EXPECT_EQ(seen.signr, 5);
	// Waits for a grace period before returning, so no walk can still reach the listener when it
	// leaves the stack.
	KTEST_EXPECT_EQ(unregister_die_notifier(&listener), 0);
	KTEST_EXPECT_EQ(unregister_die_notifier(&listener), -ENOENT);
}

} // namespace kernel
