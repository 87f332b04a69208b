// relay_open's refusals leave nothing behind, and the sub-buffer ring's edges: a full ring
// refuses the next switch until something is consumed, a record larger than a sub-buffer is
// remembered, and consuming more than was produced stops at what was produced.
#include <kernel/ktest.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/relay/relay.h>

namespace kernel {

namespace {

unsigned long
vmalloc_in_use()
{
	unsigned long used = 0, largest = 0;
	vmalloc_usage_summary(&used, &largest);
	return used;
}

dentry *
no_file(const char *, dentry *, u16, relay_buffer *, int *)
{
	return nullptr;
}

} // namespace

KTEST(relay, open_refuses_bad_sizes_and_a_missing_file)
{
	const relay_callbacks without_create = {};
	const relay_callbacks refusing = {.create_buffer_file = no_file};
	struct {
		const char *name;
		size_t size, n;
		const relay_callbacks *cb;
	} cases[] = {
		{nullptr, 0, 4, nullptr},
		{nullptr, 4096, 0, nullptr},
		{nullptr, 65536, 65536, nullptr},
		// Under 2^32, but not once rounded to whole pages.
		{nullptr, 0xfffff001u, 1, nullptr},
		{"chan", 4096, 4, &without_create},
		{"chan", 4096, 4, &refusing},
	};
	const unsigned long before = vmalloc_in_use();
	for (const auto &c : cases)
		KTEST_EXPECT(!relay_open(c.name, nullptr, c.size, c.n, c.cb, nullptr));
	KTEST_EXPECT_EQ(vmalloc_in_use(), before);
	relay_channel *chan = relay_open(nullptr, nullptr, 100, 3, nullptr, nullptr);
	KTEST_ASSERT(chan);
	KTEST_EXPECT_EQ(chan->alloc_size, size_t(4096));
	relay_close(chan);
	KTEST_EXPECT_EQ(vmalloc_in_use(), before);
}

KTEST(relay, a_full_ring_refuses_switches_until_consumed)
{
	relay_channel *chan = relay_open(nullptr, nullptr, 4096, 4, nullptr, nullptr);
	KTEST_ASSERT(chan);
	relay_buffer *buf = chan->buf[0];
	for (int i = 0; i < 3; i++)
		KTEST_EXPECT_EQ(relay_switch_subbuf(buf, 10), size_t(10));
	KTEST_EXPECT_EQ(relay_switch_subbuf(buf, 10), size_t(0));
	KTEST_EXPECT_EQ(buf->offset, size_t(4097));
	KTEST_EXPECT(relay_buf_full(buf));
	// Refused again: the count of produced sub-buffers stays.
	KTEST_EXPECT_EQ(relay_switch_subbuf(buf, 10), size_t(0));
	KTEST_EXPECT_EQ(buf->subbufs_produced, size_t(4));
	relay_subbufs_consumed(chan, 0, 1);
	KTEST_EXPECT_EQ(relay_switch_subbuf(buf, 10), size_t(10));
	KTEST_EXPECT_EQ(relay_switch_subbuf(buf, 4097), size_t(0));
	KTEST_EXPECT_EQ(chan->last_toobig, size_t(4097));
	relay_subbufs_consumed(chan, 0, 5);	// more than the ring: ignored
	KTEST_EXPECT_EQ(buf->subbufs_consumed, size_t(1));
	relay_subbufs_consumed(chan, 1, 1);	// no such processor
	KTEST_EXPECT_EQ(buf->subbufs_consumed, size_t(1));
	relay_subbufs_consumed(chan, 0, 4);	// beyond what was produced: stops there
	KTEST_EXPECT_EQ(buf->subbufs_consumed, buf->subbufs_produced);
	chan->last_toobig = 0;
	relay_close(chan);
}

} // namespace kernel
