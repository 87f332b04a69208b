// MLDv2 record packing and tombstones on a test link: reports are built into a queue and
// read back without being sent.
#include <kernel/ktest.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/byteorder.h>

#include "../ipv6_test_frames.h"
#include "../route/route_link_fixture.h"
#include "mld_internal.h"

namespace kernel {

namespace {

using namespace ipv6_test;

// Joins groups on a test link, runs the MLDv2 builders under the MLD lock and parses the queued
// packets with read_report. One test covers packing against the MTU, the other the tombstone list
// across a leave and a rejoin. The joins and leaves need the RTNL lock, and the tests leave their
// groups again before the link fixture goes.
constexpr in6_addr first_group = addr6(0xff0e, 0, 0, 0, 0, 0, 4, 1);
constexpr in6_addr big_group = addr6(0xff0e, 0, 0, 0, 0, 0, 4, 2);

struct record_view {
	u8 type;
	in6_addr group;
	unsigned sources;
};

// The records of one queued report; its IPv6 length in *len.
unsigned
read_report(sk_buff *skb, record_view *out, unsigned room, unsigned *len)
{
	const u8 *msg = skb->head + skb->l4_off;
	*len = unsigned(skb->tail - (skb->head + skb->l3_off));
	// The record count sits at offset 6 of the report, and the first record starts at offset 8.
	const unsigned n = be16_to_cpu(*reinterpret_cast<const u16 *>(msg + 6));
	const u8 *at = msg + 8;
	for (unsigned i = 0; i < n && i < room; i++) {
		out[i].type = at[0];
		memcpy(&out[i].group, at + 4, 16);
		out[i].sources = be16_to_cpu(*reinterpret_cast<const u16 *>(at + 2));
		// A record is 20 bytes plus 16 per source, so one with 3 sources takes 68. The builder
		// writes no auxiliary data, so none is skipped.
		at += 20 + 16 * out[i].sources;
	}
	// This is the count in the packet and may exceed room, so callers bound their own loops as
	// well.
	return n;
}

in6_addr
source(unsigned i)
{
	return addr6(0x2001, 0xdb8, 0, 0, 0, 0, 9, u16(i));
}

} // namespace

KTEST(mld, exclude_records_start_a_packet_and_drop_what_does_not_fit)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev && link.state());
	inet6_device *idev = link.state();
	// Newest first on the list: first_group's record comes before big_group's.
	rtnl_lock();
	KTEST_EXPECT_EQ(mc6_dev_join(link.dev, &big_group), 0);
	KTEST_EXPECT_EQ(mc6_dev_join(link.dev, &first_group), 0);
	rtnl_unlock();
	// Static, because 120 addresses take 1920 bytes, a lot for a kernel stack.
	static in6_addr many[120];
	for (unsigned i = 0; i < 120; i++)
		many[i] = source(i);
	skb_queue q;
	skb_queue_init(&q);
	{
		spin_bh_guard guard(&idev->mld.lock);
		// A second EXCLUDE listener of 120 sources, then the join's own EXCLUDE {} goes:
		// the group excludes all 120.
		KTEST_EXPECT_EQ(mc6_group_add_sources(idev, &big_group, MC6_EXCLUDE, 120, many, false),
				0);
		// After the add, the group has 2 EXCLUDE listeners and each source counts 1, so none is in
		// the filter set. Dropping the listener without sources brings the group to 1, and all 120
		// match.
		KTEST_EXPECT_EQ(mc6_group_del_sources(idev, &big_group, MC6_EXCLUDE, 0, nullptr,
						      false), 0);
		mld2_report_current_state(idev, nullptr, &q);
	}
	const unsigned mtu = in6_dev_mtu(idev);
	// What remains after the IPv6 header, hop-by-hop header, report header and one record header.
	// An MTU of 1500 leaves 1424 bytes, so 89 sources fit and 31 are left out.
	const unsigned fit = (mtu - 40 - 8 - 8 - 20) / 16;
	int first_in = -1, big_in = -1, packets = 0;
	unsigned big_sources = 0, big_records = 0;
	bool within_mtu = true, owned = true;
	while (sk_buff *skb = __skb_dequeue(&q)) {
		record_view recs[8];
		unsigned len;
		const unsigned n = read_report(skb, recs, 8, &len);
		within_mtu &= len <= mtu;
		// Charged to the namespace's MLD control socket, with its hop limit of 1.
		owned &= skb->sock && skb->sock == init_net.ipv6.igmp_sk &&
			 ipv6_hdr(skb)->hop_limit == 1;
		for (unsigned i = 0; i < n && i < 8; i++) {
			if (ipv6_addr_equal(&recs[i].group, &first_group))
				first_in = packets;
			if (ipv6_addr_equal(&recs[i].group, &big_group)) {
				big_in = packets;
				big_records++;
				big_sources = recs[i].sources;
				KTEST_EXPECT_EQ(recs[i].type, MLD2_MODE_IS_EXCLUDE);
			}
		}
		packets++;
		kfree_skb(skb);
	}
	// A strictly later packet shows that the big record did not share one with the record before
	// it.
	KTEST_EXPECT(first_in >= 0 && big_in > first_in);
	KTEST_EXPECT(owned);
	// A single record shows that the sources that did not fit were dropped and not continued
	// elsewhere.
	KTEST_EXPECT_EQ(big_records, 1u);
	KTEST_EXPECT_EQ(big_sources, fit < 120 ? fit : 120u);
	KTEST_EXPECT(within_mtu);
	rtnl_lock();
	(void)__mc6_dev_leave(idev, &first_group);
	(void)__mc6_dev_leave(idev, &big_group);
	rtnl_unlock();
}

KTEST(mld, a_rejoin_forgets_the_tombstone_of_its_leave)
{
	ipv6_link_fixture link;
	KTEST_ASSERT(link.dev && link.state());
	inet6_device *idev = link.state();
	// In MLDv1 compatibility the state-change records tested here are not used, so there is
	// nothing to check.
	if (mld_v1_compat_active(idev))
		return;
	rtnl_lock();
	KTEST_EXPECT_EQ(mc6_dev_join(link.dev, &first_group), 0);
	KTEST_EXPECT_EQ(__mc6_dev_leave(idev, &first_group), 0);
	KTEST_EXPECT(idev->mld.tombstones != nullptr);
	KTEST_EXPECT_EQ(mc6_dev_join(link.dev, &first_group), 0);
	KTEST_EXPECT(idev->mld.tombstones == nullptr);
	rtnl_unlock();
	skb_queue q;
	skb_queue_init(&q);
	{
		spin_bh_guard guard(&idev->mld.lock);
		// Otherwise a timer could send the change report first and use up retransmissions that the
		// check below relies on.
		mld_stop_query_timers(idev);	// the report below stands for the timer's
		mld2_report_changes(idev, &q);
	}
	bool to_include = false, to_exclude = false;
	while (sk_buff *skb = __skb_dequeue(&q)) {
		record_view recs[8];
		unsigned len;
		const unsigned n = read_report(skb, recs, 8, &len);
		for (unsigned i = 0; i < n && i < 8; i++) {
			if (!ipv6_addr_equal(&recs[i].group, &first_group))
				continue;
			to_include |= recs[i].type == MLD2_CHANGE_TO_INCLUDE;
			to_exclude |= recs[i].type == MLD2_CHANGE_TO_EXCLUDE;
		}
		kfree_skb(skb);
	}
	// A leftover tombstone would add a change to INCLUDE for the same group, telling routers of a
	// leave alongside the new join.
	KTEST_EXPECT(to_exclude && !to_include);
	rtnl_lock();
	(void)__mc6_dev_leave(idev, &first_group);
	rtnl_unlock();
}

} // namespace kernel
