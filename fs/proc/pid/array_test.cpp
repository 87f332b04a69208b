// The signal-set text of the status files: which digit and which bit a signal lands in,
// at both ends of the 128 signals and at the word boundaries.
#include <kernel/ktest.h>
#include <kernel/signal/signal.h>
#include <lib/string.h>

#include "task_status.h"

namespace kernel {

KTEST(proc_status, signal_sets_print_signal_128_first_and_signal_1_last)
{
	struct {
		int signals[3];
		const char *text;
	} cases[] = {
		{{0}, "X:\t00000000000000000000000000000000\n"},
		{{1}, "X:\t00000000000000000000000000000001\n"},
		{{4, 5}, "X:\t00000000000000000000000000000018\n"},
		{{32}, "X:\t00000000000000000000000080000000\n"},
		{{33}, "X:\t00000000000000000000000100000000\n"},
		{{96, 97}, "X:\t00000001800000000000000000000000\n"},
		{{128}, "X:\t80000000000000000000000000000000\n"},
		{{125, 1}, "X:\t10000000000000000000000000000001\n"},
	};
	for (auto &c : cases) {
		sigset_t set = {};
		for (int sig : c.signals)
			if (sig)
				sigset_add(&set, sig);
		char buf[64] = {};
		seq_file m = {};
		m.buf = buf;
		m.size = sizeof buf;
		proc_seq_put_sigset(&m, "X:\t", &set);
		KTEST_EXPECT_EQ(m.count, strlen(c.text));
		buf[m.count < sizeof buf ? m.count : sizeof buf - 1] = '\0';
		KTEST_EXPECT_STREQ(buf, c.text);
	}
}

} // namespace kernel
