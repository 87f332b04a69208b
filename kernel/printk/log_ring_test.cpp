// The log ring on the board: records of the running kernel's own log, continuation lines,
// levels, and the wrap-around once more than the ring's size has been logged. The messages
// are logged at debug level, below the console level, so the consoles skip them.
#include <kernel/ktest.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "log_ring.h"

namespace kernel {

namespace {

// The newest record in the ring.
const log_record *
newest_record()
{
	u32 idx = log_ring.first_idx;
	const log_record *last = nullptr;
	for (u64 seq = log_ring.first_seq; seq < log_ring.next_seq; seq++) {
		last = log_record_at(idx);
		idx = log_record_next_index(idx);
	}
	return last;
}

bool
newest_text_is(const char *text)
{
	const log_record *r = newest_record();
	size_t n = strlen(text);
	return r && r->text_len == n && !memcmp(log_record_text(r), text, n);
}

KTEST(log_ring, levels_and_continuations)
{
	printk(KERN_DEBUG "ktest level seven\n");
	KTEST_EXPECT(newest_text_is("ktest level seven"));
	KTEST_EXPECT_EQ(log_record_level(newest_record()), 7);

	printk(KERN_DEBUG "ktest joined ");
	printk("in two\n");
	KTEST_EXPECT(newest_text_is("ktest joined in two"));
	KTEST_EXPECT_EQ(log_record_level(newest_record()), 7);
}

KTEST(log_ring, wraps_and_drops_the_oldest_records)
{
	u64 first_before = log_ring.first_seq;
	u64 next_before = log_ring.next_seq;
	char line[120];
	memset(line, 'x', sizeof line - 1);
	line[sizeof line - 1] = 0;
	unsigned count = 2 * log_ring.len / sizeof line;
	for (unsigned i = 0; i < count; i++)
		printk(KERN_DEBUG "%05u %s\n", i, line);
	KTEST_EXPECT_EQ(log_ring.next_seq, next_before + count);
	KTEST_EXPECT(log_ring.first_seq > first_before);
	KTEST_EXPECT(log_ring.next_seq - log_ring.first_seq < count);
	// The records still held are whole and in order.
	u32 idx = log_ring.first_idx;
	u64 held = 0;
	for (u64 seq = log_ring.first_seq; seq < log_ring.next_seq; seq++, held++) {
		const log_record *r = log_record_at(idx);
		KTEST_EXPECT(r->len >= sizeof(log_record) + r->text_len);
		idx = log_record_next_index(idx);
	}
	KTEST_EXPECT_EQ(idx, log_ring.next_idx);
	KTEST_EXPECT(held > 0);
}

} // namespace

} // namespace kernel
