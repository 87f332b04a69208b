// Replay windows: what each manager accepts, refuses and counts, and the outbound counters
// at their limits.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_namespace.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

struct replay_fixture {
	xfrm_state x{};
	sk_buff *skb = nullptr;

	replay_fixture()
	{
		skb = alloc_skb(64, GFP_KERNEL);
		xfrm_state_timers_init(&x);
	}
	~replay_fixture()
	{
		xfrm_state_timers_stop(&x);
		kfree(x.replay_esn);
		kfree(x.preplay_esn);
		if (skb)
			kfree_skb(skb);
	}
	// An extended record of words bitmap words and window packets.
	bool esn(u32 words, u32 window, bool extended)
	{
		xfrm_state_assume_unshared(&x);
		const size_t len = sizeof(xfrm_replay_esn_window) + 4 * words;
		x.replay_esn = static_cast<xfrm_replay_esn_window *>(kzalloc(len, GFP_KERNEL));
		x.preplay_esn = static_cast<xfrm_replay_esn_window *>(kzalloc(len, GFP_KERNEL));
		if (!x.replay_esn || !x.preplay_esn)
			return false;
		x.replay_esn->bmp_len = words;
		x.replay_esn->replay_window = window;
		if (extended)
			x.flags |= XFRM_STATE_ESN;
		return xfrm_init_replay(&x) == 0;
	}
	int check(u32 s) { return x.repl->check(&x, skb, cpu_to_be32(s)); }
	// Checks, and advances when the check passes, as input does.
	int accept(u32 s)
	{
		int err = check(s);
		if (!err)
			x.repl->advance(&x, cpu_to_be32(s));
		return err;
	}
};

} // namespace

KTEST(xfrm_replay, the_basic_window_accepts_once_and_refuses_replays_and_old_numbers)
{
	replay_fixture f;
	xfrm_state_assume_unshared(&f.x);
	KTEST_ASSERT(f.skb);
	f.x.replay_window = 32;
	KTEST_ASSERT_EQ(xfrm_init_replay(&f.x), 0);
	f.x.replay.seq = 100;
	f.x.replay.bitmap = 1;
	struct {
		u32 seq;
		int result;
		u32 outside, replays;
	} const cases[] = {
		{100, -EINVAL, 0, 1},	// the highest number, already seen
		{69, 0, 0, 1},		// the oldest number the window holds
		{69, -EINVAL, 0, 2},	// and only once
		{68, -EINVAL, 1, 2},	// beyond the window
		{0, -EINVAL, 1, 2},	// never valid, not counted
		{101, 0, 1, 2},
	};
	for (const auto &c : cases) {
		KTEST_EXPECT_EQ(f.accept(c.seq), c.result);
		KTEST_EXPECT_EQ(f.x.stats.replay_window, c.outside);
		KTEST_EXPECT_EQ(f.x.stats.replay, c.replays);
	}
	// 101 shifted the bitmap by one: 69 left the window and 100 is bit 1.
	KTEST_EXPECT_EQ(f.x.replay.seq, 101u);
	KTEST_EXPECT_EQ(f.x.replay.bitmap, 0x3u);
	// A jump of 40 leaves only the new number in the window.
	KTEST_EXPECT_EQ(f.accept(141), 0);
	KTEST_EXPECT_EQ(f.x.replay.bitmap, 1u);
	KTEST_EXPECT_EQ(f.accept(110), 0);
	KTEST_EXPECT_EQ(f.accept(109), -EINVAL);
}

KTEST(xfrm_replay, a_bitmap_window_of_two_words_tracks_64_numbers)
{
	replay_fixture f;
	xfrm_state_assume_unshared(&f.x);
	KTEST_ASSERT(f.skb);
	KTEST_ASSERT(f.esn(2, 64, false));
	for (u32 s = 1; s <= 64; s++)
		KTEST_EXPECT_EQ(f.accept(s), 0);
	KTEST_EXPECT_EQ(f.check(1), -EINVAL);
	KTEST_EXPECT_EQ(f.x.stats.replay, 1u);
	KTEST_EXPECT_EQ(f.check(0), -EINVAL);
	KTEST_EXPECT_EQ(f.accept(66), 0);	// 65 left out
	KTEST_EXPECT_EQ(f.check(1), -EINVAL);
	KTEST_EXPECT_EQ(f.x.stats.replay_window, 1u);
	KTEST_EXPECT_EQ(f.check(3), -EINVAL);	// the oldest still held, seen
	KTEST_EXPECT_EQ(f.x.stats.replay, 2u);
	KTEST_EXPECT_EQ(f.accept(65), 0);
	KTEST_EXPECT_EQ(f.check(65), -EINVAL);
	// A jump past the window clears it.
	KTEST_EXPECT_EQ(f.accept(500), 0);
	KTEST_EXPECT_EQ(f.accept(499), 0);
	KTEST_EXPECT_EQ(f.accept(437), 0);
	KTEST_EXPECT_EQ(f.check(436), -EINVAL);
}

KTEST(xfrm_replay, extended_numbers_cross_the_32_bit_boundary_both_ways)
{
	replay_fixture f;
	KTEST_ASSERT(f.skb);
	KTEST_ASSERT(f.esn(2, 64, true));
	xfrm_replay_esn_window *r = f.x.replay_esn;
	// The window spans two blocks: a number just below 2^32 is of the previous block.
	r->seq = 10;
	r->seq_hi = 5;
	r->bmp[0] = 1u << 9;	// 10 sits at position 9
	KTEST_EXPECT_EQ(xfrm_replay_high_bits(&f.x, cpu_to_be32(4294967290u)), 4u);
	KTEST_EXPECT_EQ(f.accept(4294967290u), 0);
	KTEST_EXPECT_EQ(f.check(4294967290u), -EINVAL);
	KTEST_EXPECT_EQ(r->seq, 10u);
	KTEST_EXPECT_EQ(r->seq_hi, 5u);
	// Near the top of a block, a small number belongs to the next one and moves it on.
	r->seq = 4294967290u;
	KTEST_EXPECT_EQ(xfrm_replay_high_bits(&f.x, cpu_to_be32(3)), 6u);
	KTEST_EXPECT_EQ(f.accept(3), 0);
	KTEST_EXPECT_EQ(r->seq, 3u);
	KTEST_EXPECT_EQ(r->seq_hi, 6u);
	KTEST_EXPECT_EQ(f.check(3), -EINVAL);
	// A zero window is refused for extended numbers.
	replay_fixture g;
	KTEST_EXPECT(!g.esn(2, 0, true));
	replay_fixture h;
	KTEST_EXPECT(!h.esn(1, 33, false));
}

KTEST(xfrm_replay, outbound_counters_stop_at_their_limit)
{
	replay_fixture basic;
	xfrm_state_assume_unshared(&basic.x);
	KTEST_ASSERT(basic.skb);
	KTEST_ASSERT_EQ(xfrm_init_replay(&basic.x), 0);
	// A type without sequence numbers never counts.
	KTEST_EXPECT_EQ(basic.x.repl->overflow(&basic.x, basic.skb), 0);
	KTEST_EXPECT_EQ(basic.x.replay.oseq, 0u);
	basic.x.type_flags = XFRM_TYPE_REPLAY_PROT;
	KTEST_EXPECT_EQ(basic.x.repl->overflow(&basic.x, basic.skb), 0);
	KTEST_EXPECT_EQ(xfrm_skb_output_seq(basic.skb)->low, 1u);
	basic.x.replay.oseq = 4294967294u;
	KTEST_EXPECT_EQ(basic.x.repl->overflow(&basic.x, basic.skb), 0);
	for (int i = 0; i < 2; i++) {
		KTEST_EXPECT_EQ(basic.x.repl->overflow(&basic.x, basic.skb), -EOVERFLOW);
		KTEST_EXPECT_EQ(basic.x.replay.oseq, 4294967295u);
	}

	replay_fixture esn;
	KTEST_ASSERT(esn.skb);
	KTEST_ASSERT(esn.esn(1, 32, true));
	esn.x.type_flags = XFRM_TYPE_REPLAY_PROT;
	xfrm_replay_esn_window *r = esn.x.replay_esn;
	r->oseq = 4294967295u;
	KTEST_EXPECT_EQ(esn.x.repl->overflow(&esn.x, esn.skb), 0);
	KTEST_EXPECT_EQ(r->oseq, 0u);
	KTEST_EXPECT_EQ(r->oseq_hi, 1u);
	KTEST_EXPECT_EQ(xfrm_skb_output_seq(esn.skb)->hi, 1u);
	r->oseq = 4294967295u;
	r->oseq_hi = 4294967295u;
	KTEST_EXPECT_EQ(esn.x.repl->overflow(&esn.x, esn.skb), -EOVERFLOW);
	KTEST_EXPECT_EQ(r->oseq, 4294967295u);
	KTEST_EXPECT_EQ(r->oseq_hi, 4294967295u);
}

KTEST(xfrm_replay, without_listeners_the_timer_only_defers)
{
	replay_fixture f;
	xfrm_state_assume_unshared(&f.x);
	KTEST_ASSERT_EQ(xfrm_init_replay(&f.x), 0);
	f.x.km_state = XFRM_STATE_VALID;
	f.x.replay.seq = 7;
	xfrm_replay_timer_fire(&f.x);
	KTEST_EXPECT(f.x.xflags & XFRM_TIME_DEFER);
	KTEST_EXPECT_EQ(f.x.preplay.seq, 0u);
	// A deferred notification goes out on the next update, and the copy catches up; with
	// no maximum age the deferral stays.
	f.x.repl->notify(&f.x, 16);
	KTEST_EXPECT_EQ(f.x.preplay.seq, 7u);
	KTEST_EXPECT(f.x.xflags & XFRM_TIME_DEFER);
	// Unchanged since the copy: a timer notification only defers.
	f.x.replay_maxage = 100;
	f.x.repl->notify(&f.x, 32);
	KTEST_EXPECT(f.x.xflags & XFRM_TIME_DEFER);
	f.x.replay.seq = 8;
	f.x.repl->notify(&f.x, 32);
	KTEST_EXPECT_EQ(f.x.preplay.seq, 8u);
	KTEST_EXPECT(!(f.x.xflags & XFRM_TIME_DEFER));
}

} // namespace kernel
