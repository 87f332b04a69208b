// The peer store: records are found again and stay an ordered, balanced tree through many
// inserts and reclaims; idle unreferenced records go once their time to live is over (at
// once when the tree is full) while held and marked ones do not come back; the token bucket
// starts full, allows bursts of six and refills with time.
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/timer.h>
#include <kernel/time/jiffies.h>
#include <lib/prandom.h>

namespace kernel {

namespace {

// Height of the subtree, or -1 when it is out of order or out of balance.
int
checked_height(const inet_peer *p, u32 low, u32 high)
{
	if (p->avl_height == 0)
		return 0;
	if (p->daddr.a[0] < low || p->daddr.a[0] > high)
		return -1;
	const int lh = checked_height(p->left, low, p->daddr.a[0] - 1);
	const int rh = checked_height(p->right, p->daddr.a[0] + 1, high);
	if (lh < 0 || rh < 0 || lh - rh > 1 || rh - lh > 1)
		return -1;
	const int h = (lh > rh ? lh : rh) + 1;
	return static_cast<u32>(h) == p->avl_height ? h : -1;
}

int
tree_count(const inet_peer *p)
{
	return p->avl_height == 0 ? 0 : 1 + tree_count(p->left) + tree_count(p->right);
}

// A base of its own, dropped at the end (the collection work frees its records).
class peer_fixture {
public:
	peer_fixture() { inet_peer_base_init(&base); }
	~peer_fixture()
	{
		inetpeer_invalidate_tree(&base);
		rcu_barrier();
	}

	inet_peer *get(u32 addr, int create = 1) { return inet_getpeer_v4(&base, addr, create); }

	inet_peer_base base;
};

} // namespace

KTEST(inet_peer, records_are_found_again_in_an_ordered_balanced_tree)
{
	peer_fixture f;
	prandom_state rnd{0x1234, 0x5678, 0x9abc, 0xdef0};
	prandom_state_warmup(&rnd);
	constexpr int n = 600;
	u32 addrs[n];
	for (int i = 0; i < n; i++) {
		addrs[i] = prandom_u32_state(&rnd) | 1;
		inet_peer *p = f.get(addrs[i]);
		KTEST_EXPECT(p != nullptr);
		if (p)
			inet_putpeer(p);
	}
	KTEST_EXPECT(checked_height(f.base.root, 0, ~0u) > 0);
	KTEST_EXPECT_EQ(tree_count(f.base.root), f.base.total);
	// 600 random keys: at most 1.44 log2(n) levels.
	KTEST_EXPECT(f.base.root->avl_height <= 13);
	for (int i = 0; i < n; i += 37) {
		inet_peer *p = f.get(addrs[i], 0);
		KTEST_EXPECT(p && p->daddr.a[0] == addrs[i]);
		if (p)
			inet_putpeer(p);
	}
	KTEST_EXPECT(f.get(2, 0) == nullptr);	// even addresses were never made
	// An ascending run rebalances along one side.
	for (u32 a = 2; a < 400; a += 2) {
		inet_peer *p = f.get(a);
		if (p)
			inet_putpeer(p);
	}
	KTEST_EXPECT(checked_height(f.base.root, 0, ~0u) > 0);
	KTEST_EXPECT_EQ(tree_count(f.base.root), f.base.total);
}

KTEST(inet_peer, idle_records_are_reclaimed_on_lookup_paths_and_held_ones_stay)
{
	peer_fixture f;
	inet_peer *held = f.get(500);
	for (u32 a = 1; a <= 64; a++) {
		inet_peer *p = f.get(a * 16);
		if (p)
			inet_putpeer(p);
	}
	const int before = f.base.total;
	KTEST_EXPECT_EQ(before, 65);
	// Young records survive a creating lookup's path below the threshold; a lookup that
	// only looks takes no lock and reclaims nothing.
	inet_peer *made = f.get(3);
	KTEST_EXPECT(made != nullptr);
	if (made)
		inet_putpeer(made);
	KTEST_EXPECT_EQ(f.base.total, before + 1);

	// At the threshold the time to live is 0: unreferenced records on the path go.
	int &threshold = init_net.ipv4.inet_peer_threshold;
	const int saved = threshold;
	threshold = before;
	KTEST_EXPECT(f.get(5, 0) == nullptr);
	KTEST_EXPECT_EQ(f.base.total, before + 1);
	made = f.get(5);
	if (made)
		inet_putpeer(made);
	KTEST_EXPECT(f.base.total < before + 1);
	KTEST_EXPECT(checked_height(f.base.root, 0, ~0u) > 0);
	KTEST_EXPECT_EQ(tree_count(f.base.root), f.base.total);
	threshold = saved;

	// The held record is still the one found.
	inet_peer *again = f.get(500, 0);
	KTEST_EXPECT(again == held);
	if (again)
		inet_putpeer(again);

	// A record marked for removal is absent to lookups; a creating one makes a new record.
	atomic_set(&held->refcnt, -1);
	KTEST_EXPECT(f.get(500, 0) == nullptr);
	atomic_set(&held->refcnt, 1);
	inet_putpeer(held);

	// Past maxttl of idleness even a tree far below the threshold lets them go.
	const int total = f.base.total;
	init_net.ipv4.inet_peer_maxttl = 10;
	init_net.ipv4.inet_peer_minttl = 10;
	msleep(200);
	made = f.get(501);
	if (made)
		inet_putpeer(made);
	KTEST_EXPECT(f.base.total < total);
	init_net.ipv4.inet_peer_maxttl = 600 * 100;
	init_net.ipv4.inet_peer_minttl = 120 * 100;
}

KTEST(inet_peer, the_token_bucket_starts_full_bursts_six_and_refills)
{
	peer_fixture f;
	inet_peer *p = f.get(0x0200000a);
	KTEST_ASSERT(p != nullptr);
	KTEST_EXPECT(inet_peer_xrlim_allow(p, 100));
	KTEST_EXPECT_EQ(p->rate_tokens, 500u);
	int allowed = 1;
	while (inet_peer_xrlim_allow(p, 100) && allowed < 20)
		allowed++;
	KTEST_EXPECT_EQ(allowed, 6);
	msleep(1000);	// one more message's worth
	KTEST_EXPECT(inet_peer_xrlim_allow(p, 100));
	KTEST_EXPECT(!inet_peer_xrlim_allow(p, 100));
	KTEST_EXPECT(inet_peer_xrlim_allow(nullptr, 100));
	inet_putpeer(p);
}

KTEST(inet_peer, a_dropped_tree_keeps_held_records_until_their_release)
{
	inet_peer_base base;
	inet_peer_base_init(&base);
	inet_peer *held = inet_getpeer_v4(&base, 0x0100000a, 1);
	for (u32 a = 2; a < 40; a++) {
		inet_peer *p = inet_getpeer_v4(&base, a << 24 | 10, 1);
		if (p)
			inet_putpeer(p);
	}
	inetpeer_invalidate_tree(&base);
	KTEST_EXPECT_EQ(base.total, 0);
	KTEST_EXPECT(inet_getpeer_v4(&base, 0x0100000a, 0) == nullptr);
	msleep(61 * 1000);	// the collection runs and keeps the held record
	KTEST_EXPECT(held && held->daddr.a[0] == 0x0100000a && atomic_read(&held->refcnt) == 1);
	if (held)
		inet_putpeer(held);
	msleep(61 * 1000);
}

} // namespace kernel
