// The prefix tree: the node shapes insertion makes, the longest match against a naive scan
// over random destination and source prefixes while half of them go again (with the tree's
// invariants checked after every phase), the list rules of one prefix (metric order,
// duplicates, exclusive and replace requests, siblings), and walkers suspended while the
// nodes and routes they stand on are deleted.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/time/jiffies.h>
#include <lib/prandom.h>
#include <uapi/netlink/netlink.h>

#include "route_test_fixture.h"

namespace kernel {

namespace {

// Parent links, growing bits, keys that agree with the parent's, holders that are live
// routes, and no route-less node that repair should have removed. The number of nodes.
int
check_subtree(fib6_tree_node *fn, bool src, int *bad)
{
	int nodes = 1;
	if (!fn->leaf || atomic_read(&fn->leaf->tree_refs) <= 0) {
		(*bad)++;
		return nodes;
	}
	const ipv6_prefix_key *key = src ? &fn->leaf->src_key : &fn->leaf->dst_key;
	if (!(fn->flags & (RTN_RTINFO | RTN_ROOT))) {
		const int children = (fn->left != nullptr) + (fn->right != nullptr);
		if (children < 2 && !fn->subtree)
			(*bad)++;
	}
	fib6_tree_node *const children[] = {fn->left, fn->right};
	for (int side = 0; side < 2; side++) {
		fib6_tree_node *c = children[side];
		if (!c)
			continue;
		const ipv6_prefix_key *ck = src ? &c->leaf->src_key : &c->leaf->dst_key;
		if (c->parent != fn || c->bit <= fn->bit ||
		    !ipv6_prefix_equal(&ck->addr, &key->addr, fn->bit) ||
		    ipv6_addr_bit(&ck->addr, fn->bit) != side)
			(*bad)++;
		nodes += check_subtree(c, src, bad);
	}
	if (fn->subtree) {
		if (fn->subtree->parent != fn || !(fn->subtree->flags & RTN_ROOT) || src)
			(*bad)++;
		nodes += check_subtree(fn->subtree, true, bad);
	}
	return nodes;
}

struct live_route {
	in6_addr dst, src;
	int dlen, slen;
	ipv6_route *rt;		// null once deleted
};

constexpr int ROUTES = 600;

in6_addr
random_address(prandom_state *rnd)
{
	in6_addr a;
	for (u32 &w : a.s6_addr32)
		w = prandom_u32_state(rnd);
	// Most under one /32, so the tree gets deep and splits often.
	if (prandom_u32_state(rnd) % 4)
		a.s6_addr32[0] = cpu_to_be32(0x20010db8);
	if (prandom_u32_state(rnd) % 2)
		a.s6_addr32[1] &= cpu_to_be32(0xffff0000);
	return a;
}

// The best (dst, src) lengths that cover the pair, -1 when none.
int
naive_best(const live_route *routes, const in6_addr *d, const in6_addr *s)
{
	int best = -1;
	for (int i = 0; i < ROUTES; i++) {
		const live_route &r = routes[i];
		if (!r.rt || !ipv6_prefix_equal(&r.dst, d, unsigned(r.dlen)))
			continue;
		if (r.slen && !ipv6_prefix_equal(&r.src, s, unsigned(r.slen)))
			continue;
		const int score = r.dlen * 256 + r.slen;
		if (score > best)
			best = score;
	}
	return best;
}

int
tree_best(fib6_route_table *t, const in6_addr *d, const in6_addr *s)
{
	fib6_tree_node *fn = fib6_longest_match(&t->root, d, s);
	const ipv6_route *leaf = fn->leaf;
	if (leaf == fib6_null_entry(&init_net))
		return -1;
	return leaf->dst_key.plen * 256 + leaf->src_key.plen;
}

// Queries near stored prefixes (inside and just outside) and anywhere.
int
compare_lookups(fib6_route_table *t, const live_route *routes, prandom_state *rnd)
{
	int wrong = 0;
	for (int q = 0; q < 400; q++) {
		const live_route &near = routes[prandom_u32_state(rnd) % ROUTES];
		in6_addr d = random_address(rnd), s = random_address(rnd);
		if (q % 3) {
			const int keep = near.dlen - int(prandom_u32_state(rnd) % 3);
			for (int b = 0; b < keep; b++) {
				const u8 mask = u8(0x80 >> (b & 7));
				d.s6_addr[b >> 3] = u8((d.s6_addr[b >> 3] & ~mask) |
						       (near.dst.s6_addr[b >> 3] & mask));
			}
			if (q % 2)
				s = near.src;
		}
		spin_bh_guard guard(&t->lock);
		wrong += naive_best(routes, &d, &s) != tree_best(t, &d, &s);
	}
	return wrong;
}

int
tree_check(fib6_route_table *t, int *nodes)
{
	int bad = 0;
	spin_bh_guard guard(&t->lock);
	*nodes = check_subtree(&t->root, false, &bad);
	return bad;
}

} // namespace

KTEST(ip6fib, insertion_splits_above_a_node_where_prefixes_branch)
{
	route_table_fixture f;
	KTEST_ASSERT(f.table != nullptr);
	fib6_tree_node *root = &f.table->root;
	KTEST_EXPECT_EQ(f.add(a6(0x2001, 0xdb8), 32), 0);
	KTEST_ASSERT(root->left && !root->right);
	fib6_tree_node *n32 = root->left;
	KTEST_EXPECT_EQ(n32->bit, 32);
	KTEST_EXPECT_EQ(f.add(a6(0x2001, 0xdb8, 1), 48), 0);
	KTEST_ASSERT(n32->left != nullptr);
	KTEST_EXPECT_EQ(n32->left->bit, 48);
	KTEST_EXPECT(n32->left->parent == n32);
	// 2001:db9::/32 first differs from 2001:db8::/32 at bit 31: an intermediate node
	// there lends itself the older route's key.
	KTEST_EXPECT_EQ(f.add(a6(0x2001, 0xdb9), 32), 0);
	fib6_tree_node *in = root->left;
	KTEST_ASSERT(in != n32);
	KTEST_EXPECT_EQ(in->bit, 31);
	KTEST_EXPECT(!(in->flags & RTN_RTINFO));
	KTEST_EXPECT(in->leaf == n32->leaf);
	KTEST_EXPECT(in->left == n32 && n32->parent == in);
	KTEST_EXPECT(in->right && in->right->bit == 32);
	// Held by its list and by the intermediate node.
	KTEST_EXPECT_EQ(atomic_read(&n32->leaf->tree_refs), 2);
	// The holder moves when the route it lent goes.
	ipv6_route *old = n32->leaf;
	dst_hold(&old->base);
	KTEST_EXPECT_EQ(ipv6_route_delete(old), 0);
	KTEST_EXPECT(root->left == in && in->leaf != old);
	KTEST_EXPECT(in->left && in->left->bit == 48 && in->left->parent == in);
	// A lookup nothing covers ends at the root and its null entry.
	const in6_addr far = a6(0xfc00, 1);
	KTEST_EXPECT(fib6_longest_match(root, &far, nullptr) == root);
	KTEST_EXPECT(root->leaf == fib6_null_entry(&init_net));
}

KTEST(ip6fib, longest_match_agrees_with_a_scan_as_prefixes_come_and_go)
{
	route_table_fixture f;
	KTEST_ASSERT(f.table != nullptr);
	auto *routes = static_cast<live_route *>(kzalloc(sizeof(live_route) * ROUTES, GFP_KERNEL));
	KTEST_ASSERT(routes != nullptr);
	prandom_state rnd = {0x1b6f, 0xdb8, 0x5eed, 0x7ab1e};
	prandom_state_warmup(&rnd);
	in6_addr sources[8];
	for (in6_addr &s : sources)
		s = random_address(&rnd);
	const u32 entries_before = fib6_state(&init_net)->stats.entries;
	int inserted = 0;
	for (int i = 0; i < ROUTES; i++) {
		live_route &r = routes[i];
		r.dlen = int(prandom_u32_state(&rnd) % 129);
		const in6_addr d = random_address(&rnd);
		ipv6_addr_prefix(&r.dst, &d, unsigned(r.dlen));
		if (prandom_u32_state(&rnd) % 4 == 0) {
			r.slen = 1 + int(prandom_u32_state(&rnd) % 128);
			ipv6_addr_prefix(&r.src, &sources[prandom_u32_state(&rnd) % 8], unsigned(r.slen));
		}
		// Distinct metrics: several routes may share a prefix pair.
		r.rt = f.make(r.dst, r.dlen, r.src, r.slen, u32(i + 1));
		if (f.insert(r.rt) == 0)
			inserted++;
		else
			r.rt = nullptr;
	}
	KTEST_EXPECT_EQ(inserted, ROUTES);
	KTEST_EXPECT_EQ(fib6_state(&init_net)->stats.entries - entries_before, u32(ROUTES));
	int nodes = 0;
	KTEST_EXPECT_EQ(tree_check(f.table, &nodes), 0);
	KTEST_EXPECT_EQ(compare_lookups(f.table, routes, &rnd), 0);
	// Half go, in random order; then the rest.
	for (int phase = 0; phase < 2; phase++) {
		for (int i = 0; i < ROUTES; i++) {
			live_route &r = routes[i];
			if (!r.rt || (phase == 0 && prandom_u32_state(&rnd) % 2))
				continue;
			dst_hold(&r.rt->base);
			KTEST_EXPECT_EQ(ipv6_route_delete(r.rt), 0);
			r.rt = nullptr;
		}
		KTEST_EXPECT_EQ(tree_check(f.table, &nodes), 0);
		KTEST_EXPECT_EQ(compare_lookups(f.table, routes, &rnd), 0);
	}
	// Nothing is left of the tree but its root.
	KTEST_EXPECT_EQ(nodes, 1);
	KTEST_EXPECT_EQ(fib6_state(&init_net)->stats.entries, entries_before);
	kfree(routes);
}

KTEST(ip6fib, routes_of_one_prefix_follow_metric_duplicate_and_request_rules)
{
	route_table_fixture f;
	KTEST_ASSERT(f.table != nullptr);
	const in6_addr p = a6(0x2001, 0xdb8, 7), gw1 = a6(0xfe80, 0, 0, 0, 0, 0, 0, 1),
		       gw2 = a6(0xfe80, 0, 0, 0, 0, 0, 0, 2), gw3 = a6(0xfe80, 0, 0, 0, 0, 0, 0, 3);
	KTEST_EXPECT_EQ(f.add(p, 64, {}, 0, 1024, &gw1), 0);
	KTEST_EXPECT_EQ(f.add(p, 64, {}, 0, 512, &gw3), 0);
	KTEST_EXPECT_EQ(f.add(p, 64, {}, 0, 1024, &gw2), 0);
	fib6_tree_node *fn;
	{
		spin_bh_guard guard(&f.table->lock);
		fn = fib6_exact_node(&f.table->root, &p, 64, nullptr, 0);
	}
	KTEST_ASSERT(fn != nullptr);
	ipv6_route *first = fn->leaf, *second = ipv6_route_next(first);
	KTEST_ASSERT(second && ipv6_route_next(second));
	ipv6_route *third = ipv6_route_next(second);
	// Ascending metric; equal metrics in insertion order, as siblings of each other.
	KTEST_EXPECT_EQ(first->metric, 512u);
	KTEST_EXPECT(ipv6_addr_equal(&second->gateway, &gw1));
	KTEST_EXPECT(ipv6_addr_equal(&third->gateway, &gw2));
	KTEST_EXPECT_EQ(second->sibling_count, 1u);
	KTEST_EXPECT_EQ(third->sibling_count, 1u);
	KTEST_EXPECT_EQ(first->sibling_count, 0u);

	// The same next hop again: refused; the existing route takes the new one's expiry
	// (none here, so it stops expiring).
	second->flags |= RTF_EXPIRES;
	second->base.expires = jiffies + 1000;
	KTEST_EXPECT_EQ(f.add(p, 64, {}, 0, 1024, &gw1), -EEXIST);
	KTEST_EXPECT(!(second->flags & RTF_EXPIRES));
	KTEST_EXPECT_EQ(second->sibling_count, 1u);

	struct {
		u16 nlflags;
		const in6_addr *prefix;
		const in6_addr *gw;
		int expect;
		const char *logged;
	} requests[] = {
		// Exclusive on a taken metric.
		{NLM_F_CREATE | NLM_F_EXCL, &p, &gw3, -EEXIST, nullptr},
		// Replace of a prefix with no node, without create.
		{NLM_F_REPLACE, &gw3, &gw1, -ENOENT, "IPv6: Can't replace route, no match found"},
		// Replace with create on a new prefix inserts.
		{NLM_F_REPLACE | NLM_F_CREATE, &gw3, &gw1, 0, nullptr},
		// Neither flag: made anyway, with the warnings.
		{0, &gw2, &gw1, 0, "IPv6: RTM_NEWROUTE with no NLM_F_CREATE or NLM_F_REPLACE"},
	};
	for (const auto &r : requests) {
		const u32 mark = ktest_log_mark();
		const int prefix_len = r.prefix == &p ? 64 : 128;
		KTEST_EXPECT_EQ(f.insert(f.make(*r.prefix, prefix_len, {}, 0, 1024, r.gw), r.nlflags,
					 true),
				r.expect);
		if (r.logged)
			KTEST_EXPECT(ktest_logged_since(mark, r.logged));
	}
	// Replace of the 512 route: same place, the old one out of the tree.
	dst_hold(&first->base);
	KTEST_EXPECT_EQ(f.insert(f.make(p, 64, {}, 0, 512, &gw2), NLM_F_REPLACE, true), 0);
	KTEST_EXPECT(fn->leaf != first && fn->leaf->metric == 512);
	KTEST_EXPECT(ipv6_addr_equal(&fn->leaf->gateway, &gw2));
	KTEST_EXPECT(first->node == nullptr);
	dst_release(&first->base);
	// One sibling goes: the other counts none.
	dst_hold(&third->base);
	KTEST_EXPECT_EQ(ipv6_route_delete(third), 0);
	KTEST_EXPECT_EQ(second->sibling_count, 0u);
	// Deleting twice, or the null entry, finds nothing.
	dst_hold(&third->base);
	KTEST_EXPECT_EQ(ipv6_route_delete(third), -ENOENT);
	ipv6_route *null_entry = fib6_null_entry(&init_net);
	KTEST_EXPECT_EQ(fib6_remove_route(null_entry, nullptr), -ENOENT);
}

namespace {

// A walker that stops after every `every` routes, recording what it saw.
struct recording_walker {
	fib6_tree_walker w = {};
	ipv6_route *seen[256];
	int count = 0;
	int every = 3;
	int since = 0;
};

int
record_step(fib6_tree_walker *w)
{
	auto *r = reinterpret_cast<recording_walker *>(w);
	for (ipv6_route *rt = w->leaf; rt; rt = ipv6_route_next(rt)) {
		if (r->since == r->every) {
			r->since = 0;
			w->leaf = rt;
			return 1;
		}
		r->since++;
		if (r->count < 256)
			r->seen[r->count++] = rt;
	}
	w->leaf = nullptr;
	return 0;
}

} // namespace

KTEST(ip6fib, walkers_suspended_on_deleted_nodes_and_routes_miss_nothing)
{
	route_table_fixture f;
	KTEST_ASSERT(f.table != nullptr);
	// 60 prefixes, a third of them with a second route, some with sources.
	ipv6_route *all[120] = {};
	int n = 0;
	for (u16 i = 0; i < 60; i++) {
		const in6_addr p = a6(0x2001, 0xdb8, u16(i * 0x0101), u16(i));
		const int len = 40 + (i % 5) * 16;
		const in6_addr src = a6(0xfd00, i);
		const int slen = i % 7 == 0 ? 32 : 0;
		all[n] = f.make(p, len, src, slen, 1024);
		if (f.insert(all[n]) == 0)
			n++;
		if (i % 3 == 0) {
			all[n] = f.make(p, len, src, slen, 2048);
			if (f.insert(all[n]) == 0)
				n++;
		}
	}
	KTEST_ASSERT_EQ(n, 80);
	recording_walker r;
	r.w.root = &f.table->root;
	r.w.step = record_step;
	list_init(&r.w.link);
	// Between pieces, delete the route the walker stands on and one far ahead and one
	// already seen, which empties nodes around it.
	bool gone[120] = {};
	int res;
	{
		spin_bh_guard guard(&f.table->lock);
		res = fib6_walk_start(&r.w);
	}
	for (int piece = 0; res > 0 && piece < 200; piece++) {
		for (int i = 0; i < n; i++) {
			const bool here = all[i] == r.w.leaf && piece % 2 == 0;
			const bool seen = r.count && all[i] == r.seen[r.count - 1] && piece % 3 == 0;
			const bool ahead = i == (piece * 7) % n && piece % 4 == 1;
			if (gone[i] || !(here || seen || ahead))
				continue;
			gone[i] = true;
			dst_hold(&all[i]->base);
			KTEST_EXPECT_EQ(ipv6_route_delete(all[i]), 0);
		}
		spin_bh_guard guard(&f.table->lock);
		res = fib6_walk_resume(&r.w);
	}
	KTEST_EXPECT_EQ(res, 0);
	fib6_walker_unregister(&r.w);
	// Every route that stayed was seen once; nothing twice; the null entry once.
	int dup = 0, missed = 0, null_seen = 0;
	for (int a = 0; a < r.count; a++) {
		null_seen += r.seen[a] == fib6_null_entry(&init_net);
		for (int b = a + 1; b < r.count; b++)
			dup += r.seen[a] == r.seen[b];
	}
	for (int i = 0; i < n; i++) {
		if (gone[i])
			continue;
		bool found = false;
		for (int a = 0; a < r.count; a++)
			found |= r.seen[a] == all[i];
		missed += !found;
	}
	KTEST_EXPECT_EQ(dup, 0);
	KTEST_EXPECT_EQ(missed, 0);
	KTEST_EXPECT_EQ(null_seen, 1);
	int deleted = 0;
	for (bool g : gone)
		deleted += g;
	KTEST_EXPECT(deleted > 10);
	int nodes;
	KTEST_EXPECT_EQ(tree_check(f.table, &nodes), 0);
}

} // namespace kernel
