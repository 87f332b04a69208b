// Reassembly from the outside of its queues: fragments built as the receive path hands
// them on go to ip_defrag in the orders and overlaps of a table, and the packet that comes
// out is checked byte by byte; the ECN rules, the end rules, the oversize check, the
// chain limit and the memory thresholds with eviction. Every case leaves no queue behind.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/hash.h>
#include <uapi/net/icmp.h>

#include "frag_internal.h"
#include "frag_test_link.h"

namespace kernel {

namespace {

using frag_test::fragment;
using frag_test::pattern;

u64
ip_stat(ipv4_stat field)
{
	return snmp_fold_field64(net_ipv4_mib(&init_net)->ip, field);
}

// Evicts every queue left, keeping the thresholds.
void
drain_queues()
{
	netns_frags *nf = &init_net.ipv4.frags;
	const int low = nf->low_thresh;
	inet_frags_exit_net(nf, &ip4_frags);
	nf->low_thresh = low;
}

int
feed(net_device *dev, const fragment &f, sk_buff **whole)
{
	sk_buff *skb = frag_test::received_fragment(dev, f);
	if (!skb)
		return -ENOMEM;
	local_bh_disable();
	const int err = ip_defrag(skb, IP_DEFRAG_LOCAL_DELIVER);
	local_bh_enable();
	if (!err)
		*whole = skb;
	return err;
}

// Whether skb is the whole packet of payload bytes: one header, fresh checksum, no
// fragment bits, every byte from the pattern.
bool
is_whole_packet(sk_buff *skb, unsigned payload)
{
	u8 hdr[20];
	if (skb_copy_bits(skb, 0, hdr, 20) || skb->len != 20 + payload)
		return false;
	const iphdr *iph = reinterpret_cast<const iphdr *>(hdr);
	if (ip_fast_csum(hdr, 5) || (iph->frag_off & cpu_to_be16(IP_MF | IP_OFFSET)) ||
	    be16_to_cpu(iph->tot_len) != 20 + payload)
		return false;
	for (unsigned i = 0; i < payload; i++) {
		u8 b;
		if (skb_copy_bits(skb, int(20 + i), &b, 1) || b != pattern(i))
			return false;
	}
	return true;
}

struct order_row {
	const char *name;
	fragment pieces[5];
	int results[5];		// ip_defrag's result for each
	int count;
};

constexpr int held = -EINPROGRESS;

const order_row order_rows[] = {
	{"in order", {{0, 24, true}, {24, 24, true}, {48, 16, false}}, {held, held, 0}, 3},
	{"reversed", {{48, 16, false}, {24, 24, true}, {0, 24, true}}, {held, held, 0}, 3},
	{"duplicated", {{0, 24, true}, {0, 24, true}, {24, 24, true}, {24, 24, true}, {48, 16, false}},
	 {held, held, held, held, 0}, 5},
	{"overlapping head", {{8, 40, true}, {0, 24, true}, {48, 16, false}}, {held, held, 0}, 3},
	{"overlapping tail", {{0, 32, true}, {24, 24, true}, {48, 16, false}}, {held, held, 0}, 3},
	{"one inside another", {{0, 48, true}, {8, 16, true}, {48, 16, false}},
	 {held, -EINVAL, 0}, 3},
	{"spanning two held", {{0, 16, true}, {32, 16, true}, {8, 32, true}, {48, 16, false}},
	 {held, held, held, 0}, 4},
	{"last first, middle covered twice", {{48, 16, false}, {16, 16, true}, {8, 40, true},
	 {0, 16, true}}, {held, held, held, 0}, 4},
};

} // namespace

KTEST(ipfrag, every_order_and_overlap_gives_one_identical_packet)
{
	frag_test::link_fixture f;
	KTEST_ASSERT(f.ok);
	for (const order_row &row : order_rows) {
		const u64 oks = ip_stat(IPSTATS_MIB_REASMOKS);
		sk_buff *whole = nullptr;
		bool as_expected = true;
		for (int i = 0; i < row.count; i++)
			as_expected = feed(f.dev, row.pieces[i], &whole) == row.results[i] &&
				      as_expected;
		if (!as_expected || !whole || !is_whole_packet(whole, 64))
			ktest_fail(ktest_self, __FILE__, __LINE__, "row \"%s\"", row.name);
		KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMOKS), oks + 1);
		KTEST_EXPECT(!whole || whole->dev == f.dev);
		kfree_skb(whole);
	}
	KTEST_EXPECT_EQ(init_net.ipv4.frags.mem, 0);
}

KTEST(ipfrag, end_rules_shorten_refuse_and_keep_the_queue)
{
	frag_test::link_fixture f;
	KTEST_ASSERT(f.ok);
	sk_buff *whole = nullptr;
	// A non-last fragment of 30 bytes keeps 24; the last one completes at 64.
	KTEST_EXPECT_EQ(feed(f.dev, {0, 30, true}, &whole), held);
	// A second last fragment with another end is refused; the queue lives on.
	KTEST_EXPECT_EQ(feed(f.dev, {48, 16, false}, &whole), held);
	KTEST_EXPECT_EQ(feed(f.dev, {48, 24, false}, &whole), -EINVAL);
	// Data past a known end, and a fragment without data, are refused.
	KTEST_EXPECT_EQ(feed(f.dev, {64, 8, true}, &whole), -EINVAL);
	KTEST_EXPECT_EQ(feed(f.dev, {24, 0, true}, &whole), -EINVAL);
	KTEST_EXPECT_EQ(feed(f.dev, {24, 24, true}, &whole), 0);
	KTEST_EXPECT(whole && is_whole_packet(whole, 64));
	kfree_skb(whole);
	KTEST_EXPECT_EQ(init_net.ipv4.frags.mem, 0);
}

KTEST(ipfrag, ecn_mixes_follow_the_table_and_df_is_kept)
{
	frag_test::link_fixture f;
	KTEST_ASSERT(f.ok);
	struct ecn_row {
		u8 first, second;
		int result;
		u8 tos;		// of the whole packet
	};
	// Not-ECT 0, ECT(1) 1, ECT(0) 2, CE 3.
	const ecn_row rows[] = {
		{0, 0, 0, 0}, {0, 3, -EINVAL, 0}, {2, 0, -EINVAL, 0}, {0, 1, -EINVAL, 0},
		{2, 3, 0, 3}, {3, 1, 0, 3}, {1, 2, 0, 1}, {3, 3, 0, 3}, {0x10, 0x10, 0, 0x10},
	};
	for (const ecn_row &r : rows) {
		const u64 fails = ip_stat(IPSTATS_MIB_REASMFAILS);
		sk_buff *whole = nullptr;
		KTEST_EXPECT_EQ(feed(f.dev, {0, 32, true, r.first, true}, &whole), held);
		KTEST_EXPECT_EQ(feed(f.dev, {32, 32, false, r.second, true}, &whole), r.result);
		if (r.result) {
			KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMFAILS), fails + 1);
			continue;
		}
		KTEST_EXPECT(whole && is_whole_packet(whole, 64));
		if (!whole)
			continue;
		// DF fragments leave a DF packet that remembers its largest piece.
		KTEST_EXPECT_EQ(ip_hdr(whole)->tos, r.tos);
		KTEST_EXPECT(ip_hdr(whole)->frag_off == cpu_to_be16(IP_DF));
		KTEST_EXPECT_EQ(IPCB(whole)->frag_max_size, 52);
		kfree_skb(whole);
	}
	KTEST_EXPECT_EQ(init_net.ipv4.frags.mem, 0);
}

KTEST(ipfrag, a_packet_longer_than_65535_is_refused_at_gluing)
{
	frag_test::link_fixture f;
	KTEST_ASSERT(f.ok);
	const u64 fails = ip_stat(IPSTATS_MIB_REASMFAILS);
	sk_buff *whole = nullptr;
	KTEST_EXPECT_EQ(feed(f.dev, {0, 32760, true}, &whole), held);
	KTEST_EXPECT_EQ(feed(f.dev, {32760, 32760, false}, &whole), -E2BIG);
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMFAILS), fails + 1);
	KTEST_EXPECT_EQ(init_net.ipv4.frags.mem, 0);
}

KTEST(ipfrag, a_chain_takes_129_queues_and_refuses_the_130th)
{
	frag_test::link_fixture f;
	KTEST_ASSERT(f.ok);
	// Keys whose queues share chain 0 under the current seed; making the first queue
	// draws the seed.
	sk_buff *whole = nullptr;
	KTEST_EXPECT_EQ(feed(f.dev, {0, 8, true, 0, false, 1, frag_test::v4(198, 51, 100, 1)},
			     &whole), held);
	drain_queues();
	fragment keys[130];
	int found = 0;
	for (u32 host = 1; host < 255 && found < 130; host++) {
		for (u32 id = 0; id < 65536 && found < 130; id++) {
			const u32 saddr = frag_test::v4(198, 51, 100, static_cast<u8>(host));
			const u32 hash = hash_lookup3_3words(
				(cpu_to_be16(static_cast<u16>(id)) << 16) | IPPROTO_UDP, saddr,
				frag_test::local_addr, ip4_frags.rnd);
			if ((hash & (INETFRAGS_HASHSZ - 1)) == 0)
				keys[found++] = {0, 8, true, 0, false, static_cast<u16>(id), saddr};
		}
	}
	KTEST_EXPECT_EQ(found, 130);
	const u64 fails = ip_stat(IPSTATS_MIB_REASMFAILS);
	for (int i = 0; i < found; i++) {
		const int expect = i < 129 ? held : -ENOMEM;
		KTEST_EXPECT_EQ(feed(f.dev, keys[i], &whole), expect);
	}
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMFAILS), fails + 1);
	drain_queues();
	KTEST_EXPECT_EQ(init_net.ipv4.frags.mem, 0);
	ip4_frags.rebuild = false;
}

KTEST(ipfrag, memory_stays_under_the_high_threshold_and_eviction_frees_to_the_low)
{
	frag_test::link_fixture f;
	KTEST_ASSERT(f.ok);
	netns_frags *nf = &init_net.ipv4.frags;
	const int high = nf->high_thresh, low = nf->low_thresh;
	nf->high_thresh = 96 * 1024;
	nf->low_thresh = 64 * 1024;
	const u64 fails = ip_stat(IPSTATS_MIB_REASMFAILS);
	const u64 timeouts = ip_stat(IPSTATS_MIB_REASMTIMEOUT);
	// 1024 incomplete chains: once memory passes the high threshold new ones are refused
	// until the worker has evicted below the low one.
	s64 most = 0;
	int refused = 0;
	sk_buff *whole = nullptr;
	for (int i = 0; i < 1024; i++) {
		if (feed(f.dev, {0, 512, true, 0, false, static_cast<u16>(i + 1)}, &whole) == -ENOMEM)
			refused++;
		if (nf->mem > most)
			most = nf->mem;
		if (i % 64 == 63)
			flush_work(&ip4_frags.frags_work);
	}
	// One run evicts from 128 chains; arrivals above the low threshold queue the next.
	for (int run = 0; run < 8 && nf->mem >= nf->low_thresh; run++) {
		schedule_work(&ip4_frags.frags_work);
		flush_work(&ip4_frags.frags_work);
	}
	KTEST_EXPECT(refused > 0);
	KTEST_EXPECT(most <= nf->high_thresh + 2048);
	KTEST_EXPECT(nf->mem < nf->low_thresh);
	// Evicted queues fail without a time-out.
	KTEST_EXPECT(ip_stat(IPSTATS_MIB_REASMFAILS) >= fails + 1024 - 200);
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMTIMEOUT), timeouts);
	drain_queues();
	KTEST_EXPECT_EQ(nf->mem, 0);
	nf->high_thresh = high;
	nf->low_thresh = low;
}

KTEST(ipfrag, expiry_answers_time_exceeded_only_when_the_first_fragment_came)
{
	frag_test::link_fixture f;
	KTEST_ASSERT(f.ok);
	netns_frags *nf = &init_net.ipv4.frags;
	const int timeout = nf->timeout;
	nf->timeout = 5;
	const u64 timeouts = ip_stat(IPSTATS_MIB_REASMTIMEOUT);
	sk_buff *whole = nullptr;
	KTEST_EXPECT_EQ(feed(f.dev, {8, 16, true, 0, false, 7}, &whole), held);
	schedule_timeout_uninterruptible(20);
	KTEST_EXPECT_EQ(frag_test::sent.count, 0);
	KTEST_EXPECT_EQ(feed(f.dev, {0, 16, true, 0, false, 8}, &whole), held);
	schedule_timeout_uninterruptible(20);
	KTEST_EXPECT_EQ(frag_test::sent.count, 1);
	const frag_test::sent_frame &icmp = frag_test::sent.frames[0];
	KTEST_EXPECT(icmp.first[9] == IPPROTO_ICMP && icmp.first[20] == ICMP_TIME_EXCEEDED &&
		     icmp.first[21] == ICMP_EXC_FRAGTIME);
	KTEST_EXPECT_EQ(ip_stat(IPSTATS_MIB_REASMTIMEOUT), timeouts + 2);
	KTEST_EXPECT_EQ(nf->mem, 0);
	nf->timeout = timeout;
}

} // namespace kernel
