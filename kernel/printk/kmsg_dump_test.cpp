// Dumpers as a client sees them: registration rules, which reasons reach a client with a
// maximum reason, the records a dump function reads line by line and as the newest that fit
// a buffer, and rewinding.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/printk/kmsg_dump.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

struct recording {
	int calls;
	kmsg_dump_reason reason;
	bool saw_marker_line;
	size_t buffer_len;
	char buffer_tail[64];
	bool rewound_line;
	bool end_len_zero;
};
recording seen;

void
recording_dump(kmsg_dump_client *client, kmsg_dump_reason reason)
{
	seen.calls++;
	seen.reason = reason;
	static char line[1100];
	size_t len;
	while (kmsg_dump_get_line(client, false, line, sizeof line, &len)) {
		line[len < sizeof line ? len : sizeof line - 1] = '\0';
		if (strstr(line, "ktest dump marker"))
			seen.saw_marker_line = true;
	}
	seen.end_len_zero = len == 0;
	// The lines took everything: the buffer read starts over.
	kmsg_dump_rewind(client);
	static char buf[256];
	if (kmsg_dump_get_buffer(client, true, buf, sizeof buf, &len)) {
		seen.buffer_len = len;
		const size_t tail = len < sizeof seen.buffer_tail - 1 ? len : sizeof seen.buffer_tail - 1;
		memcpy(seen.buffer_tail, buf + len - tail, tail);
		seen.buffer_tail[tail] = '\0';
	}
	kmsg_dump_rewind(client);
	seen.rewound_line = kmsg_dump_get_line(client, false, line, sizeof line, &len);
}

} // namespace

KTEST(kmsg_dump, registration_rules_and_reasons)
{
	kmsg_dump_client empty = {};
	KTEST_EXPECT_EQ(kmsg_dump_register(&empty), -EINVAL);
	kmsg_dump_client client = {};
	client.dump = recording_dump;
	client.max_reason = KMSG_DUMP_OOPS;
	KTEST_EXPECT_EQ(kmsg_dump_register(&client), 0);
	KTEST_EXPECT_EQ(kmsg_dump_register(&client), -EBUSY);

	printk(KERN_DEBUG "ktest dump marker\n");
	seen = {};
	kmsg_dumpers_run(KMSG_DUMP_OOPS);
	KTEST_EXPECT_EQ(seen.calls, 1);
	KTEST_EXPECT_EQ(int(seen.reason), int(KMSG_DUMP_OOPS));
	KTEST_EXPECT(seen.saw_marker_line);
	KTEST_EXPECT(seen.end_len_zero);
	KTEST_EXPECT(seen.buffer_len > 0 && seen.buffer_len <= 256);
	KTEST_EXPECT(strstr(seen.buffer_tail, "ktest dump marker\n") != nullptr);
	KTEST_EXPECT(seen.rewound_line);
	KTEST_EXPECT(!client.active);

	// A restart passes the oops limit; without always_kmsg_dump it reaches no client anyway.
	seen = {};
	always_kmsg_dump = true;
	kmsg_dumpers_run(KMSG_DUMP_RESTART);
	KTEST_EXPECT_EQ(seen.calls, 0);
	kmsg_dumpers_run(KMSG_DUMP_PANIC);
	KTEST_EXPECT_EQ(seen.calls, 1);
	always_kmsg_dump = false;

	KTEST_EXPECT_EQ(kmsg_dump_unregister(&client), 0);
	KTEST_EXPECT_EQ(kmsg_dump_unregister(&client), -EINVAL);
	seen = {};
	kmsg_dumpers_run(KMSG_DUMP_PANIC);
	KTEST_EXPECT_EQ(seen.calls, 0);
}

} // namespace kernel
