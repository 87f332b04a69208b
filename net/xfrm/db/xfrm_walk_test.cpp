// Walks of policies and states that stop, see the tables change, and resume where they
// stopped; scans of the lists that meet a parked cursor; the table maintenance works
// (growth and the threshold rebuild keeping priority order); and the count queries.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_namespace.h>
#include <kernel/scope_exit.h>
#include <lib/byteorder.h>
#include <uapi/net/in.h>

namespace kernel {

namespace {

// An allow policy from src/slen to dst/dlen, inserted into dir; the tables keep it.
xfrm_policy *
inserted_policy(xfrm_net *net, int dir, u32 dst, u8 dlen, u32 src, u8 slen, u32 priority)
{
	xfrm_policy *p = xfrm_policy_alloc(net);
	if (!p)
		return nullptr;
	p->family = p->selector.family = 2;
	p->selector.daddr.a4 = cpu_to_be32(dst);
	p->selector.prefixlen_d = dlen;
	p->selector.saddr.a4 = cpu_to_be32(src);
	p->selector.prefixlen_s = slen;
	p->priority = priority;
	const int err = xfrm_policy_insert(net, dir, p, false);
	if (err)
		p->dead = 1;
	xfrm_policy_put(p);
	return err ? nullptr : p;
}

struct delivered {
	u32 ids[16];
	unsigned n;
	unsigned stop_at;	// refuse the entry of this number (counting from 1), 0 never
	unsigned seen;
};

int
take_policy(xfrm_policy *pol, int dir, int count, void *data)
{
	auto *d = static_cast<delivered *>(data);
	if (++d->seen == d->stop_at)
		return -EMSGSIZE;	// as a dump whose buffer is full
	if (static_cast<u32>(count) != d->n || dir != static_cast<int>(pol->index & 7))
		return -EINVAL;
	d->ids[d->n++ % 16] = pol->index;
	return 0;
}

int
take_state(xfrm_state *x, int count, void *data)
{
	auto *d = static_cast<delivered *>(data);
	if (++d->seen == d->stop_at)
		return -EMSGSIZE;
	if (static_cast<u32>(count) != d->n)
		return -EINVAL;
	d->ids[d->n++ % 16] = be32_to_cpu(x->spi);
	return 0;
}

xfrm_state *
added_state(xfrm_net *net, u8 proto, u32 spi, u32 daddr)
{
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	x->daddr.a4 = cpu_to_be32(daddr);
	x->saddr.a4 = cpu_to_be32(0xc0000201);
	x->family = 2;
	x->proto = proto;
	x->spi = cpu_to_be32(spi);
	x->km_state = XFRM_STATE_VALID;
	if (xfrm_state_add(x)) {
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return nullptr;
	}
	return x;
}

} // namespace

// Five policies, newest first: the walk stops on the third, which is then deleted while a
// sixth is added (in front of the cursor, so not seen); the resumed walk delivers the
// fourth and fifth and the sequence goes on from 2. A flush meets the parked cursor.
KTEST(xfrm_walk, a_policy_walk_resumes_across_changes)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	xfrm_policy_walker walk;
	xfrm_policy_walk_init(&walk, 7);
	delivered d{};
	KTEST_EXPECT_EQ(xfrm_policy_walk(&net, &walk, take_policy, &d), -EINVAL);
	xfrm_policy_walk_init(&walk, XFRM_POLICY_TYPE_ANY);
	KTEST_EXPECT_EQ(xfrm_policy_walk(&net, &walk, take_policy, &d), -ENOENT);
	xfrm_policy *p[6];
	for (u32 i = 0; i < 5; i++) {
		p[i] = inserted_policy(&net, i % 2 ? XFRM_POLICY_IN : XFRM_POLICY_OUT,
				       0xc0000210 + i, 32, 0xc0000201, 32, 10);
		KTEST_ASSERT(p[i]);
	}
	xfrm_policy_walk_init(&walk, XFRM_POLICY_TYPE_MAIN);
	d = {{}, 0, 3, 0};
	KTEST_EXPECT_EQ(xfrm_policy_walk(&net, &walk, take_policy, &d), -EMSGSIZE);
	KTEST_EXPECT_EQ(d.n, 2u);
	KTEST_EXPECT_EQ(walk.seq, 2u);
	const u32 third = p[2]->index;
	KTEST_EXPECT_EQ(xfrm_policy_delete(&net, p[2], XFRM_POLICY_OUT), 0);
	p[5] = inserted_policy(&net, XFRM_POLICY_OUT, 0xc0000220, 32, 0xc0000201, 32, 10);
	KTEST_ASSERT(p[5]);
	d.stop_at = 0;
	KTEST_EXPECT_EQ(xfrm_policy_walk(&net, &walk, take_policy, &d), 0);
	const u32 want[] = {p[4]->index, p[3]->index, p[1]->index, p[0]->index};
	KTEST_EXPECT_EQ(d.n, 4u);
	for (unsigned i = 0; i < 4 && i < d.n; i++)
		KTEST_EXPECT_EQ(d.ids[i], want[i]);
	KTEST_EXPECT(d.ids[2] != third);
	// Finished: the next call delivers nothing and says so with 0.
	KTEST_EXPECT_EQ(xfrm_policy_walk(&net, &walk, take_policy, &d), 0);
	KTEST_EXPECT_EQ(d.n, 4u);
	xfrm_policy_walk_done(&net, &walk);
	// A cursor parked in the list is no policy to a flush or a rebuild.
	xfrm_policy_walk_init(&walk, XFRM_POLICY_TYPE_ANY);
	d = {{}, 0, 2, 0};
	KTEST_EXPECT_EQ(xfrm_policy_walk(&net, &walk, take_policy, &d), -EMSGSIZE);
	xfrm_policy_hash_rebuild(&net);
	flush_work(&net.policy_hthresh.work);
	KTEST_EXPECT_EQ(xfrm_policy_flush(&net, XFRM_POLICY_TYPE_MAIN), 0);
	d.stop_at = 0;
	KTEST_EXPECT_EQ(xfrm_policy_walk(&net, &walk, take_policy, &d), 0);
	KTEST_EXPECT_EQ(d.n, 1u);
	xfrm_policy_walk_done(&net, &walk);
	xfrm_spd_counts si;
	xfrm_spd_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.outcnt + si.incnt, 0u);
}

// States of ESP, AH, IPcomp and protocol 17 under a filter: the walk
// by protocol 255 and destination 198.51.100.0/24 stops on the second match; the state in
// front of the cursor is deleted and one more is added; the resumed walk finishes the rest.
// Scans of the all-states list (a larval replacement, a flush) pass the parked cursor.
KTEST(xfrm_walk, a_state_walk_filters_and_resumes_across_changes)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	struct {
		u8 proto;
		u32 spi, daddr;
	} const rows[] = {
		{IPPROTO_ESP, 0x101, 0xc6336401}, {IPPROTO_AH, 0x102, 0xc6336402},
		{IPPROTO_COMP, 0x103, 0xc6336403}, {IPPROTO_ESP, 0x104, 0xcb007101},
		{IPPROTO_ESP, 0x105, 0xc6336405}, {17, 0x106, 0xc6336406},
	};
	xfrm_state *x[6];
	for (unsigned i = 0; i < 6; i++) {
		x[i] = added_state(&net, rows[i].proto, rows[i].spi, rows[i].daddr);
		KTEST_ASSERT(x[i]);
	}
	auto *filter = static_cast<xfrm_state_filter *>(kzalloc(sizeof(xfrm_state_filter),
								 GFP_KERNEL));
	KTEST_ASSERT(filter);
	filter->family = 2;
	filter->daddr.a4 = cpu_to_be32(0xc6336400);
	filter->dplen = 24;
	xfrm_state_walker walk;
	xfrm_state_walk_init(&walk, IPSEC_PROTO_ANY, filter);
	scope_exit done([&] { xfrm_state_walk_done(&net, &walk); });
	delivered d{{}, 0, 2, 0};
	// Newest first: 0x105 is delivered, 0x103 refused.
	KTEST_EXPECT_EQ(xfrm_state_walk(&net, &walk, take_state, &d), -EMSGSIZE);
	KTEST_EXPECT_EQ(d.n, 1u);
	KTEST_EXPECT_EQ(d.ids[0], 0x105u);
	KTEST_EXPECT_EQ(xfrm_state_delete(x[2]), 0);
	xfrm_state *late = added_state(&net, IPPROTO_ESP, 0x107, 0xc6336407);
	KTEST_ASSERT(late);
	// An add that looks for a larval predecessor scans past the cursor.
	xfrm_state *seq = xfrm_state_alloc(&net);
	KTEST_ASSERT(seq);
	seq->daddr.a4 = cpu_to_be32(0xcb007102);
	seq->family = 2;
	seq->proto = IPPROTO_ESP;
	seq->spi = cpu_to_be32(0x108);
	seq->km_seq = 99;
	seq->km_state = XFRM_STATE_VALID;
	KTEST_EXPECT_EQ(xfrm_state_add(seq), 0);
	d.stop_at = 0;
	KTEST_EXPECT_EQ(xfrm_state_walk(&net, &walk, take_state, &d), 0);
	KTEST_EXPECT_EQ(d.n, 3u);
	KTEST_EXPECT_EQ(d.ids[1], 0x102u);
	KTEST_EXPECT_EQ(d.ids[2], 0x101u);
	KTEST_EXPECT_EQ(walk.seq, 3u);
	// Protocol 0 without a filter takes every state; a flush leaves the cursor alone.
	xfrm_state_walker all;
	xfrm_state_walk_init(&all, 0, nullptr);
	d = {{}, 0, 3, 0};
	KTEST_EXPECT_EQ(xfrm_state_walk(&net, &all, take_state, &d), -EMSGSIZE);
	KTEST_EXPECT_EQ(xfrm_state_flush(&net, 0), 0);
	d.stop_at = 0;
	KTEST_EXPECT_EQ(xfrm_state_walk(&net, &all, take_state, &d), 0);
	KTEST_EXPECT_EQ(d.n, 2u);
	xfrm_state_walk_done(&net, &all);
	xfrm_sad_counts si;
	xfrm_sad_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.sadcnt, 0u);
	KTEST_EXPECT_EQ(si.sadhmcnt, 1048576u);
}

// The eighth outbound policy queues the resize work, which doubles the outbound buckets;
// the by-index table follows the sum of all directions.
KTEST(xfrm_walk, the_resize_work_grows_the_tables_past_their_bucket_count)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	for (u32 i = 0; i < 8; i++) {
		KTEST_EXPECT(!work_pending(&net.policy_hash_work));
		KTEST_ASSERT(inserted_policy(&net, XFRM_POLICY_OUT, 0x0a000000 + i, 32, 0x0b000000,
					     32, i));
	}
	KTEST_EXPECT(work_pending(&net.policy_hash_work));
	KTEST_EXPECT_EQ(read_unlocked(&net.policy_bydst[XFRM_POLICY_OUT].hmask), 7u);
	flush_work(&net.policy_hash_work);
	KTEST_EXPECT_EQ(read_unlocked(&net.policy_bydst[XFRM_POLICY_OUT].hmask), 15u);
	KTEST_EXPECT_EQ(read_unlocked(&net.policy_bydst[XFRM_POLICY_IN].hmask), 7u);
	xfrm_spd_counts si;
	xfrm_spd_getinfo(&net, &si);
	KTEST_EXPECT_EQ(si.outcnt, 8u);
	KTEST_EXPECT_EQ(si.spdhcnt, 15u);
	KTEST_EXPECT_EQ(si.spdhmcnt, 1048576u);
}

// Three /24-to-/24 outbound policies of priorities 20, 20 and 10, inserted in that order,
// sit in the inexact list as 10, 20 (first), 20 (second); once the IPv4 thresholds are 24
// the rebuild moves them into one exact bucket in the same order.
KTEST(xfrm_walk, the_threshold_rebuild_moves_policies_keeping_priority_order)
{
	xfrm_net net{};
	KTEST_ASSERT_EQ(xfrm_net_init(&net), 0);
	scope_exit fini([&] { xfrm_net_fini(&net); });
	xfrm_policy *first = inserted_policy(&net, XFRM_POLICY_OUT, 0xc6336400, 24, 0xcb007101,
					     24, 20);
	xfrm_policy *second = inserted_policy(&net, XFRM_POLICY_OUT, 0xc6336400, 24, 0xcb007102,
					      24, 20);
	xfrm_policy *best = inserted_policy(&net, XFRM_POLICY_OUT, 0xc6336400, 24, 0xcb007103,
					    24, 10);
	xfrm_policy *other = inserted_policy(&net, XFRM_POLICY_OUT, 0xc6336400, 24, 0xcb007000,
					     23, 20);
	KTEST_ASSERT(first && second && best && other);
	list_link *inexact = &net.policy_inexact[XFRM_POLICY_OUT];
	KTEST_EXPECT(inexact->next == &best->bydst && best->bydst.next == &first->bydst &&
		     first->bydst.next == &second->bydst);
	{
		xfrm_policy_hthresh *h = &net.policy_hthresh;
		seqcount_write_guard w(&h->lock);
		h->lbits4 = 24;
		h->rbits4 = 24;
	}
	xfrm_policy_hash_rebuild(&net);
	flush_work(&net.policy_hthresh.work);
	const xfrm_policy_hash *ph = &net.policy_bydst[XFRM_POLICY_OUT];
	KTEST_EXPECT_EQ(ph->dbits4, 24u);
	KTEST_EXPECT_EQ(ph->sbits4, 24u);
	// The /23 source stays inexact; the two /24 ones share a bucket, best first.
	KTEST_EXPECT(inexact->next == &other->bydst && other->bydst.next == inexact);
	list_link *chain = xfrm_policy_chain_for_selector(&net, &best->selector, 2,
							  XFRM_POLICY_OUT);
	KTEST_EXPECT(chain != inexact);
	KTEST_EXPECT(chain->next == &best->bydst);
	KTEST_EXPECT(best->bydst.next == &first->bydst);
	KTEST_EXPECT(first->bydst.next == &second->bydst);
	KTEST_EXPECT(second->bydst.next == chain);
}

} // namespace kernel
