// The trie against a naive longest-prefix match over thousands of random inserts and
// deletes (which double, halve and collapse nodes), with every node's suffix length exact
// on the way, route-type errors shadowing shorter prefixes, and the request flags of
// insertion and removal. Each case works on a table of its own and empties it again.
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/printk/printk.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <lib/byteorder.h>
#include <lib/netlink.h>
#include <lib/prandom.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>

#include "fib_trie.h"

namespace kernel {

namespace {

constexpr u32 TEST_TABLE = 100;

// Routes of one table: local-type host routes on the loopback device (they share one
// fib_info) and unreachable ones. RTNL is held for the fixture's life.
struct SCOPED_CAPABILITY trie_fixture {
	fib_table *table;
	explicit trie_fixture(u32 id = TEST_TABLE) ACQUIRE(rtnl_mutex)
	{
		rtnl_lock();
		table = fib_table_new(id);
	}
	~trie_fixture() RELEASE()
	{
		if (table) {
			fib_table_flush_all(table);
			fib_table_release(table);
		}
		rtnl_unlock();
	}

	route_config config(u32 key, int len, u8 type, u32 nlflags, u32 priority = 0)
	{
		route_config cfg = {};
		cfg.dst = cpu_to_be32(key);
		cfg.dst_len = u8(len);
		cfg.type = type;
		cfg.priority = priority;
		cfg.table = TEST_TABLE;
		cfg.nlflags = nlflags;
		cfg.net = &init_net;
		if (type == RTN_LOCAL) {
			cfg.scope = RT_SCOPE_HOST;
			cfg.oif = init_net.loopback_dev->ifindex;
		}
		return cfg;
	}
	int add(u32 key, int len, u8 type = RTN_LOCAL, u32 nlflags = NLM_F_CREATE,
		u32 priority = 0) REQUIRES(rtnl_mutex)
	{
		route_config cfg = config(key, len, type, nlflags, priority);
		return fib_table_add_route(table, &cfg);
	}
	int remove(u32 key, int len, u8 type = 0) REQUIRES(rtnl_mutex)
	{
		route_config cfg = config(key, len, type, 0);
		cfg.oif = 0;
		cfg.scope = RT_SCOPE_NOWHERE;
		return fib_table_remove_route(table, &cfg);
	}
	// The lookup's answer, with the matched prefix length in *len.
	int lookup(u32 address, int *len = nullptr)
	{
		flow_key fl = {};
		fl.u.ip4.daddr = cpu_to_be32(address);
		fib_lookup_result res = {};
		rcu_read_lock();
		const int err = fib_table_lookup(table, &fl, &res, FIB_LOOKUP_NO_REFERENCE);
		rcu_read_unlock();
		if (len)
			*len = err ? -1 : res.prefix_len;
		return err;
	}
};

struct naive_prefix {
	u32 key;
	s8 len;		// -1: not in the table
};

u32
mask_of(int len)
{
	return len ? ~0u << (32 - len) : 0;
}

int
naive_longest(const naive_prefix *p, int n, u32 address)
{
	int best = -1;
	for (int i = 0; i < n; i++) {
		if (p[i].len > best && !((address ^ p[i].key) & mask_of(p[i].len)))
			best = p[i].len;
	}
	return best;
}

// Lengths weighted towards the ones real tables hold, with some of every length.
int
random_length(prandom_state *rnd)
{
	const u32 r = prandom_u32_state(rnd) % 16;
	if (r < 8)
		return 16 + int(prandom_u32_state(rnd) % 9);
	return int(prandom_u32_state(rnd) % 33);
}

// Addresses near the stored prefixes (inside, at both ends, just outside) and random ones.
u32
probe_address(prandom_state *rnd, const naive_prefix *p, int n)
{
	const naive_prefix &q = p[prandom_u32_state(rnd) % n];
	switch (prandom_u32_state(rnd) % 5) {
	case 0:
		return q.key;
	case 1:
		return q.key | ~mask_of(q.len < 0 ? 0 : q.len);
	case 2:
		return q.key - 1;
	case 3:
		return q.key ^ (prandom_u32_state(rnd) & ~mask_of(q.len < 0 ? 0 : q.len));
	default:
		return prandom_u32_state(rnd);
	}
}

int
lookups_disagreeing(trie_fixture &f, prandom_state *rnd, const naive_prefix *p, int n,
		    int probes)
{
	int wrong = 0;
	for (int i = 0; i < probes; i++) {
		const u32 address = probe_address(rnd, p, n);
		int got;
		const int err = f.lookup(address, &got);
		const int want = naive_longest(p, n, address);
		if ((err && err != -EAGAIN) || got != want) {
			if (!wrong)
				printk(KERN_INFO "fib: %08x matched /%d, want /%d (%d)\n", address, got,
				       want, err);
			wrong++;
		}
	}
	return wrong;
}

int
leaves_in_order(fib_table *table)
{
	int count = 0;
	u32 last = 0;
	for (trie_leaf *leaf = trie_leaf_from(table->root, 0); leaf;
	     leaf = trie_leaf_next(table->root, leaf)) {
		if (count && leaf->head.key <= last)
			return -1;
		last = leaf->head.key;
		count++;
	}
	return count;
}

// The nodes whose suffix length is not the longest of their children's (or their
// position): one too short makes lookups miss a covering prefix, one too long costs every
// lookup that passes the node a climb back.
int
suffixes_wrong(const trie_head *n)
{
	if (!n || trie_is_leaf(n))
		return 0;
	const auto *tn = reinterpret_cast<const trie_node *>(n);
	unsigned want = n->pos;
	int wrong = 0;
	for (u32 i = 0; i < u32{1} << n->bits; i++) {
		if (const trie_head *c = tn->child[i]) {
			want = c->suffix_len > want ? c->suffix_len : want;
			wrong += suffixes_wrong(c);
		}
	}
	return wrong + (n->suffix_len != want);
}

} // namespace

KTEST(fib, lookups_match_a_naive_longest_prefix_through_inserts_and_deletes)
{
	// Enough for the trie to grow and shrink through several levels, small enough to fit the
	// suite's 16 MiB beside everything the earlier suites keep.
	constexpr int N = 3000;
	auto *p = static_cast<naive_prefix *>(kzalloc(sizeof(naive_prefix) * N, GFP_KERNEL));
	KTEST_ASSERT(p != nullptr);
	trie_fixture f;
	// Fixed seeds: a failure repeats exactly.
	prandom_state rnd = {0x5eed, 0x12345678, 0x9abcdef0, 0x0fedcba9};
	prandom_state_warmup(&rnd);
	int stored = 0;
	for (int i = 0; i < N; i++) {
		const int len = random_length(&rnd);
		p[i].key = prandom_u32_state(&rnd) & mask_of(len);
		p[i].len = s8(len);
		const int err = f.add(p[i].key, len);
		if (err == -EEXIST) {
			p[i].len = -1;	// the same prefix came before
			continue;
		}
		KTEST_EXPECT_EQ(err, 0);
		stored++;
		if (i % 1000 == 999) {
			// Let the replaced nodes go between the checks.
			synchronize_rcu();
			KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, i + 1, 400), 0);
			KTEST_EXPECT_EQ(suffixes_wrong(f.table->root), 0);
		}
	}
	KTEST_EXPECT(stored > N * 3 / 4);	// short prefixes repeat
	KTEST_EXPECT(leaves_in_order(f.table) > 0);

	// Deleting nine in ten shrinks the nodes back; lookups must agree all the way.
	for (int i = 0; i < N; i++) {
		if (p[i].len < 0 || i % 10 == 3)
			continue;
		KTEST_EXPECT_EQ(f.remove(p[i].key, p[i].len), 0);
		p[i].len = -1;
		if (i % 1000 == 0) {
			synchronize_rcu();
			KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, N, 400), 0);
		}
		if (i % 100 == 0)
			KTEST_EXPECT_EQ(suffixes_wrong(f.table->root), 0);
	}
	KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, N, 2000), 0);

	// Deleting what is left empties the trie entirely.
	for (int i = 0; i < N; i++) {
		if (p[i].len >= 0)
			KTEST_EXPECT_EQ(f.remove(p[i].key, p[i].len), 0);
	}
	KTEST_EXPECT(f.table->root == nullptr);
	KTEST_EXPECT_EQ(f.table->default_count, 0);
	kfree(p);
}

// The local table's prefix filter answers misses without the trie; it must never hide a
// prefix: with few lengths in use, past the most it probes with, back under it, through
// removals, with a default route, and in a bucket so full that it stops counting.
KTEST(fib, the_local_tables_prefix_filter_never_hides_a_prefix)
{
	constexpr int N = 600;
	auto *p = static_cast<naive_prefix *>(kzalloc(sizeof(naive_prefix) * N, GFP_KERNEL));
	KTEST_ASSERT(p != nullptr);
	trie_fixture f(RT_TABLE_LOCAL);
	KTEST_ASSERT(f.table != nullptr);
	prandom_state rnd = {0xf117, 0x3e57, 0x10ca1, 0xb10c};
	prandom_state_warmup(&rnd);
	// Host routes and a few subnets and broadcasts first; later ones add more lengths.
	static constexpr int lengths[] = {32, 32, 32, 24, 8, 32, 16, 28, 30};
	int n = 0;
	auto fill = [&](int count, int kinds) REQUIRES(rtnl_mutex) {
		for (int i = 0; i < count && n < N; i++, n++) {
			const int len = lengths[prandom_u32_state(&rnd) % kinds];
			p[n].key = prandom_u32_state(&rnd) & mask_of(len);
			p[n].len = s8(len);
			const int err = f.add(p[n].key, len);
			if (err == -EEXIST)
				p[n].len = -1;
			else
				KTEST_EXPECT_EQ(err, 0);
		}
	};
	fill(200, 5);
	KTEST_EXPECT(f.table->filter.usable);
	KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, n, 2000), 0);
	fill(200, 9);
	KTEST_EXPECT(!f.table->filter.usable);
	KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, n, 1000), 0);
	// Removing the extra lengths makes the filter usable again.
	for (int i = 200; i < n; i++) {
		if (p[i].len >= 0 && p[i].len != 32 && p[i].len != 24 && p[i].len != 8) {
			KTEST_EXPECT_EQ(f.remove(p[i].key, p[i].len), 0);
			p[i].len = -1;
		}
	}
	KTEST_EXPECT(f.table->filter.usable);
	KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, n, 2000), 0);
	// A default route covers everything.
	KTEST_EXPECT_EQ(f.add(0, 0), 0);
	p[n++] = {0, 0};
	KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, n, 500), 0);
	KTEST_EXPECT_EQ(f.remove(0, 0), 0);
	p[n - 1].len = -1;
	KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, n, 500), 0);

	// 256 host routes in one bucket fill it: it must stay set while any one is left.
	constexpr unsigned crowded = 5;
	auto *same_bucket = static_cast<u32 *>(kzalloc(256 * sizeof(u32), GFP_KERNEL));
	KTEST_EXPECT(same_bucket != nullptr);
	if (!same_bucket) {
		kfree(p);
		return;
	}
	unsigned found = 0;
	for (u32 key = 0x0a000000; found < 256; key++) {
		if (fib_prefix_filter_bucket(key) == crowded && f.add(key, 32) == 0)
			same_bucket[found++] = key;
	}
	for (unsigned i = 0; i < 256; i++)
		KTEST_EXPECT_EQ(f.lookup(same_bucket[i]), 0);
	for (unsigned i = 0; i + 1 < 256; i++)
		KTEST_EXPECT_EQ(f.remove(same_bucket[i], 32), 0);
	KTEST_EXPECT_EQ(f.lookup(same_bucket[255]), 0);
	KTEST_EXPECT_EQ(f.remove(same_bucket[255], 32), 0);
	KTEST_EXPECT_EQ(lookups_disagreeing(f, &rnd, p, n, 500), 0);
	kfree(same_bucket);
	kfree(p);
}

KTEST(fib, route_type_errors_shadow_shorter_prefixes)
{
	trie_fixture f;
	const u32 net10 = 0x0a000000, net10_1_2 = 0x0a010200;
	KTEST_EXPECT_EQ(f.add(0, 0), 0);
	KTEST_EXPECT_EQ(f.add(net10, 8), 0);
	KTEST_EXPECT_EQ(f.add(net10_1_2, 24, RTN_UNREACHABLE), 0);
	int len;
	KTEST_EXPECT_EQ(f.lookup(0x0a010203, &len), -EHOSTUNREACH);
	KTEST_EXPECT_EQ(f.lookup(0x0a010303, &len), 0);
	KTEST_EXPECT_EQ(len, 8);
	KTEST_EXPECT_EQ(f.lookup(0xc0000201, &len), 0);
	KTEST_EXPECT_EQ(len, 0);
	KTEST_EXPECT_EQ(f.table->default_count, 1);
	// A prohibit route and a blackhole give their own errors.
	KTEST_EXPECT_EQ(f.add(0x0a010300, 24, RTN_PROHIBIT), 0);
	KTEST_EXPECT_EQ(f.lookup(0x0a010303), -EACCES);
	KTEST_EXPECT_EQ(f.add(0x0a010400, 24, RTN_BLACKHOLE), 0);
	KTEST_EXPECT_EQ(f.lookup(0x0a010401), -EINVAL);
	KTEST_EXPECT_EQ(f.remove(net10_1_2, 24), 0);
	KTEST_EXPECT_EQ(f.lookup(0x0a010203, &len), 0);
	KTEST_EXPECT_EQ(len, 8);
}

// One request against the table as the previous rows left it.
struct flag_row {
	const char *what;
	char op;		// 'a' add, 'd' delete
	u32 key;
	int len;
	u8 type;
	u32 nlflags;
	u32 priority;
	int expect;
	int lookup;		// the lookup of key | 1 afterwards
};

KTEST(fib, request_flags_give_their_errors)
{
	constexpr u32 C = NLM_F_CREATE, X = NLM_F_EXCL, R = NLM_F_REPLACE, A = NLM_F_APPEND;
	constexpr u32 P = 0x0a000000;
	const flag_row rows[] = {
		{"a new prefix without create", 'a', P, 8, RTN_LOCAL, 0, 0, -ENOENT, -EAGAIN},
		{"a new prefix", 'a', P, 8, RTN_LOCAL, C, 0, 0, 0},
		{"the same route again", 'a', P, 8, RTN_LOCAL, C, 0, -EEXIST, 0},
		{"exclusive over an existing one", 'a', P, 8, RTN_UNREACHABLE, C | X, 0, -EEXIST, 0},
		{"replace with the very same route", 'a', P, 8, RTN_LOCAL, C | R, 0, 0, 0},
		{"replace by an unreachable route", 'a', P, 8, RTN_UNREACHABLE, R, 0, 0,
		 -EHOSTUNREACH},
		{"a local route put before it", 'a', P, 8, RTN_LOCAL, C, 0, 0, 0},
		{"an unreachable route appended", 'a', P, 8, RTN_PROHIBIT, C | A, 0, 0, 0},
		{"a higher priority number goes after", 'a', P, 8, RTN_BLACKHOLE, C, 5, 0, 0},
		{"delete by type takes the local one", 'd', P, 8, RTN_LOCAL, 0, 0, 0,
		 -EHOSTUNREACH},
		{"delete of a type no longer there", 'd', P, 8, RTN_LOCAL, 0, 0, -ESRCH,
		 -EHOSTUNREACH},
		{"delete of another length", 'd', P, 16, 0, 0, 0, -ESRCH, -EHOSTUNREACH},
		{"delete of the first route", 'd', P, 8, 0, 0, 0, 0, -EACCES},
		{"host bits set", 'a', P | 1, 8, RTN_LOCAL, C, 0, -EINVAL, -EACCES},
		{"prefix length 33", 'a', P, 33, RTN_LOCAL, C, 0, -EINVAL, -EACCES},
		{"an unknown route type", 'a', 0x0b000000, 8, 13, C, 0, -EINVAL, -EACCES},
	};
	trie_fixture f;
	for (const flag_row &row : rows) {
		route_config cfg = f.config(row.key, row.len, row.type, row.nlflags, row.priority);
		int err;
		if (row.op == 'a') {
			err = fib_table_add_route(f.table, &cfg);
		} else {
			cfg.oif = 0;
			cfg.scope = RT_SCOPE_NOWHERE;
			err = fib_table_remove_route(f.table, &cfg);
		}
		const int found = f.lookup(P | 1);
		if (err != row.expect || found != row.lookup)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d then %d, want %d then %d",
				   row.what, err, found, row.expect, row.lookup);
	}
}

KTEST(fib, route_information_is_checked_and_shared)
{
	trie_fixture f;
	route_config cfg = f.config(0x0a000000, 8, RTN_LOCAL, NLM_F_CREATE);
	cfg.gateway = cpu_to_be32(0x0a000001);
	KTEST_EXPECT_EQ(fib_table_add_route(f.table, &cfg), -EINVAL);	// host scope, gateway
	cfg = f.config(0x0a000000, 8, RTN_LOCAL, NLM_F_CREATE);
	cfg.scope = RT_SCOPE_UNIVERSE;
	KTEST_EXPECT_EQ(fib_table_add_route(f.table, &cfg), -EINVAL);	// local needs host
	cfg = f.config(0x0a000000, 8, RTN_UNICAST, NLM_F_CREATE);
	cfg.oif = 999;
	cfg.scope = RT_SCOPE_LINK;
	KTEST_EXPECT_EQ(fib_table_add_route(f.table, &cfg), -ENODEV);	// no such device
	cfg = f.config(0x0a000000, 8, RTN_UNREACHABLE, NLM_F_CREATE);
	cfg.oif = init_net.loopback_dev->ifindex;
	KTEST_EXPECT_EQ(fib_table_add_route(f.table, &cfg), -EINVAL);	// error types go nowhere

	// Metrics: 70000 is capped per metric, a type above 15 refused.
	alignas(4) u8 metrics[16];
	auto put = [&](int at, u16 type, u32 value) {
		netlink_attr a = {8, type};
		memcpy(metrics + at, &a, 4);
		memcpy(metrics + at + 4, &value, 4);
	};
	put(0, RTAX_ADVMSS, 70000);
	put(8, RTAX_MTU, 70000);
	cfg = f.config(0x0c000000, 8, RTN_LOCAL, NLM_F_CREATE);
	cfg.metrics = metrics;
	cfg.metrics_len = 16;
	fib_info *fi = fib_info_create(&cfg);
	KTEST_EXPECT(!IS_ERR(fi));
	if (!IS_ERR(fi)) {
		KTEST_EXPECT_EQ(fi->metrics[RTAX_ADVMSS - 1], 65495u);
		KTEST_EXPECT_EQ(fi->metrics[RTAX_MTU - 1], 65520u);
		fib_info_release(fi);
	}
	put(8, 16, 1);
	KTEST_EXPECT(fib_info_create(&cfg) == ERR_PTR(-EINVAL));

	// Identical routes to two prefixes share one record; deleting one keeps the other.
	KTEST_EXPECT_EQ(f.add(0x0d000000, 8), 0);
	KTEST_EXPECT_EQ(f.add(0x0e000000, 8), 0);
	fib_lookup_result a = {}, b = {};
	flow_key fl = {};
	fl.u.ip4.daddr = cpu_to_be32(0x0d000001);
	rcu_read_lock();
	KTEST_EXPECT_EQ(fib_table_lookup(f.table, &fl, &a, FIB_LOOKUP_NO_REFERENCE), 0);
	fl.u.ip4.daddr = cpu_to_be32(0x0e000001);
	KTEST_EXPECT_EQ(fib_table_lookup(f.table, &fl, &b, FIB_LOOKUP_NO_REFERENCE), 0);
	rcu_read_unlock();
	KTEST_EXPECT(a.fi == b.fi);
	const int refs = a.fi ? a.fi->tree_refs : 0;
	KTEST_EXPECT_EQ(f.remove(0x0d000000, 8), 0);
	KTEST_EXPECT_EQ(refs - 1, b.fi ? b.fi->tree_refs : -1);
	KTEST_EXPECT_EQ(f.lookup(0x0e000001), 0);
}

} // namespace kernel
