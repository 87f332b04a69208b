// Blocking notifier chains: priority order with registration order among equals, the stop
// bit ending the walk, and unregistering known and unknown entries.
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/notifier.h>
#include <lib/string.h>

namespace kernel {

namespace {

char trace[8];
unsigned trace_len;

struct traced_block {
	notifier_block nb;
	char name;
	int answer;
};

int
traced_call(notifier_block *nb, unsigned long, void *)
{
	auto *t = container_of(nb, traced_block, nb);
	if (trace_len < sizeof(trace) - 1)
		trace[trace_len++] = t->name;
	return t->answer;
}

} // namespace

KTEST(notifier, callbacks_run_by_priority_until_the_stop_bit)
{
	blocking_notifier_head chain = BLOCKING_NOTIFIER_INIT(chain);
	traced_block low = {{traced_call, nullptr, -1}, 'l', NOTIFY_OK};
	traced_block first = {{traced_call, nullptr, 5}, 'a', NOTIFY_OK};
	traced_block second = {{traced_call, nullptr, 5}, 'b', NOTIFY_DONE};
	traced_block stopper = {{traced_call, nullptr, 0}, 's', NOTIFY_STOP};
	KTEST_EXPECT_EQ(blocking_notifier_call_chain(&chain, 1, nullptr), NOTIFY_DONE);
	traced_block *const in_order[] = {&low, &first, &second, &stopper};
	for (traced_block *t : in_order)
		KTEST_EXPECT_EQ(blocking_notifier_chain_register(&chain, &t->nb), 0);

	trace_len = 0;
	memset(trace, 0, sizeof(trace));
	KTEST_EXPECT_EQ(blocking_notifier_call_chain(&chain, 1, nullptr), NOTIFY_STOP);
	KTEST_EXPECT_STREQ(trace, "abs");

	// Without the stopper and 'a' the walk reaches 'l'.
	KTEST_EXPECT_EQ(blocking_notifier_chain_unregister(&chain, &stopper.nb), 0);
	KTEST_EXPECT_EQ(blocking_notifier_chain_unregister(&chain, &first.nb), 0);
	KTEST_EXPECT_EQ(blocking_notifier_chain_unregister(&chain, &stopper.nb), -ENOENT);
	trace_len = 0;
	memset(trace, 0, sizeof(trace));
	KTEST_EXPECT_EQ(blocking_notifier_call_chain(&chain, 1, nullptr), NOTIFY_OK);
	KTEST_EXPECT_STREQ(trace, "bl");
}

} // namespace kernel
