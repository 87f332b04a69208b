// The policy database: per direction an exact hash of selectors with long enough prefixes
// and an inexact list of the rest, both kept in priority order, plus a table by index.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/flow.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>
#include <lib/byteorder.h>
#include <lib/hash.h>
#include <lib/string.h>
#include <kernel/net/xfrm/xfrm_bundle.h>
#include <kernel/net/xfrm/xfrm_namespace.h>
#include <uapi/net/sockaddr.h>

#include "../xfrm_private.h"

namespace kernel {

namespace {

// Stores IPsec policies so that a flow finds the matching one with the lowest priority number.
// Under policy_lock, xfrm_policy_insert links a policy three ways: on a selector chain for flows,
// in the table by index, and on the list that flushing walks; socket policies get only the last
// two. The links together own one reference, which policy_kill drops after policy_unhash has
// undone them, while lookups return a reference of their own. Insertions that fill a direction's
// buckets queue the work that doubles the tables.
constexpr u32 initial_buckets = 8;

// The global index generator; the direction goes in the low 3 bits.
u32 idx_generator;

u32
keep_top_bits(u32 host, u8 bits)
{
	// Zero bits need their own case, as shifting a 32-bit value by 32 is undefined. With 24 bits,
	// 0xc6336407 becomes 0xc6336400.
	return bits ? host & (0xffffffffu << (32 - bits)) : 0;
}

u32
ipv6_prefix_hash(const u8 *addr, u8 bits)
{
	u32 words[4];
	memcpy(words, addr, 16);
	const unsigned whole = bits / 32;
	u32 initval = 0;
	// Whole words are hashed and a partial word becomes the seed: 48 bits give whole = 1 and a
	// seed from the first 16 bits of words[1]. The mask is converted because the words hold the
	// address in network order. At 128 bits there is no remainder, so words[4] is never read.
	if (bits % 32 && whole < 4)
		initval = words[whole] & cpu_to_be32(0xffffffffu << (32 - bits % 32));
	return hash_lookup3_words(words, whole, initval);
}

u32
pair_hash(const xfrm_ip_address *d, const xfrm_ip_address *s, u16 family, u8 dbits,
	  u8 sbits, u32 hmask)
{
	u32 h = 0;
	if (family == AF_INET) {
		// Bits beyond the thresholds are dropped on both sides, so a policy and the flows it
		// covers meet in one bucket. With a threshold of 24, a /28 policy and a flow to a host
		// inside it both hash the same top 24 bits.
		const u32 w[2] = {keep_top_bits(be32_to_cpu(d->a4), dbits),
				  keep_top_bits(be32_to_cpu(s->a4), sbits)};
		h = hash_lookup3_words(w, 2, 0);
	} else if (family == AF_INET6) {
		h = ipv6_prefix_hash(d->bytes, dbits) ^ ipv6_prefix_hash(s->bytes, sbits);
	}
	return (h ^ (h >> 16)) & hmask;
}

u32
idx_hash(u32 index, u32 hmask)
{
	// The low 3 bits hold the direction and are equal for all policies of one direction, so higher
	// bits are folded in. Index 8002 (0x1f42) with hmask 7 gives (0x1f42 ^ 0x1f) & 7 = 5.
	return (index ^ (index >> 8)) & hmask;
}

void
thresholds(const xfrm_policy_hash *ph, u16 family, u8 *d, u8 *s)
{
	if (family == AF_INET) {
		*d = ph->dbits4;
		*s = ph->sbits4;
	} else {
		*d = ph->dbits6;
		*s = ph->sbits6;
	}
}

list_link *
chain_for_selector(xfrm_net *net, const xfrm_traffic_selector *sel, u16 family, int dir)
{
	xfrm_policy_hash *ph = &net->policy_bydst[dir];
	if (family != AF_INET && family != AF_INET6)
		return &ph->table[0];
	u8 d, s;
	thresholds(ph, family, &d, &s);
	// The flows under a prefix shorter than the threshold would spread over many buckets, so such
	// a policy can't be hashed. One short side is enough: with thresholds of 32, a /24 to a /32
	// goes to the inexact list.
	if (sel->prefixlen_d < d || sel->prefixlen_s < s)
		return &net->policy_inexact[dir];
	return &ph->table[pair_hash(&sel->daddr, &sel->saddr, family, d, s, ph->hmask)];
}

bool
selector_equal(const xfrm_traffic_selector *a, const xfrm_traffic_selector *b)
{
	// All 16 address bytes count even for IPv4, so the bytes beyond a4 must be equal in both
	// selectors, for example zero.
	return !memcmp(&a->daddr, &b->daddr, 16) && !memcmp(&a->saddr, &b->saddr, 16) &&
	       a->dport == b->dport && a->dport_mask == b->dport_mask &&
	       a->sport == b->sport && a->sport_mask == b->sport_mask &&
	       a->family == b->family && a->prefixlen_d == b->prefixlen_d &&
	       a->prefixlen_s == b->prefixlen_s && a->proto == b->proto &&
	       a->ifindex == b->ifindex && a->user == b->user;
}

bool
mark_duplicate(const xfrm_policy *newp, const xfrm_policy *old)
{
	if (newp->mark.v == old->mark.v && newp->mark.m == old->mark.m)
		return true;
	// At equal priority, a new mark that falls within the old one is a duplicate too: new
	// 0x11/0xff against old 0x1/0xf gives 0x11 & 0xff & 0xf = 0x1. The test isn't symmetric; with
	// the two swapped, 0x1 differs from 0x11.
	return (newp->mark.v & newp->mark.m & old->mark.m) == old->mark.v &&
	       newp->priority == old->priority;
}

bool
policy_index_taken(xfrm_net *net, u32 index) REQUIRES(net->policy_lock)
{
	xfrm_policy *p;
	hlist_for_each_entry(p, &net->policy_byidx[idx_hash(index, net->policy_idx_hmask)], byidx)
		if (p->index == index)
			return true;
	return false;
}

u32
policy_new_index(xfrm_net *net, int dir, u32 requested) REQUIRES(net->policy_lock)
{
	for (;;) {
		u32 idx;
		// A requested index is tried once; if it is taken, the generator supplies the next
		// candidates. With the generator at 16, direction 1 gets 17 and the generator moves to 24.
		if (requested) {
			idx = requested;
			requested = 0;
		} else {
			idx = idx_generator | static_cast<u32>(dir);
			idx_generator += 8;
		}
		// Index 0 stands for "no request", so it is never given out. The value 8 keeps direction
		// 0, and if it is taken the loop goes on.
		if (idx == 0)
			idx = 8;
		if (!policy_index_taken(net, idx))
			return idx;
	}
}

void
policy_unhash(xfrm_net *net, xfrm_policy *pol, int dir) REQUIRES(net->policy_lock)
{
	// The init variants leave the nodes in the unlinked state that hlist_unhashed tests later, and
	// make this harmless for a socket policy, whose bydst was never on a chain. The links'
	// reference is not dropped here; policy_kill does that.
	list_del_init(&pol->bydst);
	hlist_del_init(&pol->byidx);
	list_del_init(&pol->all);
	net->policy_count[dir]--;
}

// A chain moved to a new bucket array in its order: entries keep their relative order.
void
rehash_chain(xfrm_net *net, list_link *old, list_link *ntable, u32 nmask, int dir)
{
	const xfrm_policy_hash *ph = &net->policy_bydst[dir];
	while (!list_empty(old)) {
		xfrm_policy *p = list_first_entry(old, xfrm_policy, bydst);
		u8 d, s;
		thresholds(ph, p->family, &d, &s);
		u32 h = 0;
		if (p->family == AF_INET || p->family == AF_INET6)
			h = pair_hash(&p->selector.daddr, &p->selector.saddr, p->family, d, s,
				      nmask);
		// Doubling adds one bit to the mask, so each new bucket is filled from a single old chain.
		// Appending at the tail then keeps the priority order on which insertion and first_match
		// rely.
		list_move_tail(&p->bydst, &ntable[h]);
	}
}

list_link *
bucket_array(u32 n)
{
	auto *t = static_cast<list_link *>(xfrm_hash_table_alloc(n * sizeof(list_link)));
	if (t)
		for (u32 i = 0; i < n; i++)
			list_init(&t[i]);
	return t;
}

// The resize work asks these without the policy lock: only it changes a table's size, and a
// count that moves meanwhile only moves the next resize.
bool
bydst_should_grow(const xfrm_net *net, int dir)
{
	const u32 hmask = read_unlocked(&net->policy_bydst[dir].hmask);
	// With 8 buckets hmask is 7, so the eighth policy already asks for growth. The count takes in
	// the direction's inexact policies as well.
	return hmask + 1 < xfrm_policy_table_limit && xfrm_policy_count_unlocked(net, dir) > hmask;
}

bool
byidx_should_grow(const xfrm_net *net)
{
	u32 total = 0;
	for (int dir = 0; dir < XFRM_POLICY_DIRS; dir++)
		total += xfrm_policy_count_unlocked(net, dir);
	const u32 hmask = read_unlocked(&net->policy_idx_hmask);
	return hmask + 1 < xfrm_policy_table_limit && total > hmask;
}

// Doubles a direction's exact buckets; a failed allocation keeps the old ones. The new
// array is made before the lock is taken, for the size seen then.
void
policy_grow_bydst(xfrm_net *net, int dir)
{
	xfrm_policy_hash *ph = &net->policy_bydst[dir];
	const u32 nsize = (ph->hmask + 1) * 2;
	list_link *ntable = bucket_array(nsize);
	if (!ntable)
		return;
	spin_bh_guard guard(&net->policy_lock);
	for (u32 i = 0; i <= ph->hmask; i++)
		rehash_chain(net, &ph->table[i], ntable, nsize - 1, dir);
	// Lookups hold policy_lock while they walk a chain, so nobody is still reading the old array.
	xfrm_hash_table_free(ph->table);
	ph->table = ntable;
	ph->hmask = nsize - 1;
}

void
policy_grow_byidx(xfrm_net *net)
{
	const u32 nsize = (read_unlocked(&net->policy_idx_hmask) + 1) * 2;
	auto *ntable = static_cast<hlist_head *>(xfrm_hash_table_alloc(nsize * sizeof(hlist_head)));
	if (!ntable)
		return;
	spin_bh_guard guard(&net->policy_lock);
	for (u32 i = 0; i <= net->policy_idx_hmask; i++) {
		xfrm_policy *p;
		hlist_node *tmp;
		hlist_for_each_entry_safe(p, tmp, &net->policy_byidx[i], byidx) {
			hlist_del(&p->byidx);
			// Adding at the head may reverse a chain, which is fine here: lookups by index compare
			// the index itself and don't depend on order.
			hlist_add_head(&p->byidx, &ntable[idx_hash(p->index, nsize - 1)]);
		}
	}
	xfrm_hash_table_free(net->policy_byidx);
	net->policy_byidx = ntable;
	net->policy_idx_hmask = nsize - 1;
}

void
policy_kill(xfrm_policy *pol)
{
	// Expects a policy that is already unlinked. It is marked dead before the put, because
	// xfrm_policy_put warns about freeing a live one, and the put may free it, so nothing may
	// touch pol afterwards unless the caller holds a reference.
	pol->dead = 1;
	pol->genid++;
	xfrm_policy_timer_stop(pol);
	xfrm_policy_queue_purge(pol);
	xfrm_policy_put(pol);
}

bool
policy_fits(const xfrm_policy *p, u32 mark, u8 type, const xfrm_traffic_selector *sel)
{
	// The mark is masked by the policy: value 0x10 with mask 0xff accepts 0x310. A value and mask
	// of 0 accept every mark. A null sel skips the selector test, as the lookup by index needs.
	return p->type == type && (mark & p->mark.m) == p->mark.v &&
	       (!sel || selector_equal(sel, &p->selector));
}

// The first policy of a chain, in its order, that the flow matches.
xfrm_policy *
first_match(list_link *chain, u8 type, const flow_key *fl, u16 family)
{
	xfrm_policy *p;
	// Chains are sorted by ascending priority number, so the first match is also the best one in
	// this chain.
	list_for_each_entry(p, chain, bydst) {
		if (p->type != type || p->family != family)
			continue;
		if ((fl->common.mark & p->mark.m) != p->mark.v)
			continue;
		if (xfrm_selector_matches_flow(&p->selector, fl, family))
			return p;
	}
	return nullptr;
}

} // namespace

// The resize work's body: every direction that has more policies than buckets doubles,
// then the by-index table by the sum of all six.
void
xfrm_policy_grow_tables(xfrm_net *net)
{
	// Each table doubles at most once per run; one that is still too full waits for the work to be
	// queued again.
	for (int dir = 0; dir < XFRM_POLICY_DIRS; dir++)
		if (bydst_should_grow(net, dir))
			policy_grow_bydst(net, dir);
	if (byidx_should_grow(net))
		policy_grow_byidx(net);
}

list_link *
xfrm_policy_chain_for_selector(xfrm_net *net, const xfrm_traffic_selector *sel, u16 family,
			       int dir)
{
	return chain_for_selector(net, sel, family, dir);
}

int
xfrm_policy_net_init(xfrm_net *net)
{
	xfrm_net_assume_unshared(net);
	list_init(&net->policy_all);
	net->policy_byidx = static_cast<hlist_head *>(
		xfrm_hash_table_alloc(initial_buckets * sizeof(hlist_head)));
	if (!net->policy_byidx)
		return -ENOMEM;
	net->policy_idx_hmask = initial_buckets - 1;
	for (int dir = 0; dir < XFRM_POLICY_DIRS; dir++) {
		list_init(&net->policy_inexact[dir]);
		xfrm_policy_hash *ph = &net->policy_bydst[dir];
		ph->table = bucket_array(initial_buckets);
		if (!ph->table) {
			// The teardown thus also runs on a half-built namespace, where later directions have
			// no table yet.
			xfrm_policy_net_fini(net);
			return -ENOMEM;
		}
		ph->hmask = initial_buckets - 1;
		// Full-length thresholds mean that at first only selectors with two complete host
		// addresses are hashed; the rest go to the inexact list.
		ph->dbits4 = 32;
		ph->sbits4 = 32;
		ph->dbits6 = 128;
		ph->sbits6 = 128;
		net->policy_count[dir] = 0;
	}
	atomic_set(&net->flow_cache_genid, 0);
	return 0;
}

void
xfrm_policy_net_fini(xfrm_net *net)
{
	// Pending work is stopped before the tables are freed, or a resize could run on freed arrays.
	cancel_work_sync(&net->policy_hash_work);
	cancel_work_sync(&net->policy_hthresh.work);
	xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN);
	xfrm_policy_flush(net, XFRM_POLICY_TYPE_SUB);
	xfrm_net_assume_unshared(net);
	// Flushing skips socket policies, so any that are still linked show up here.
	if (!list_empty(&net->policy_all))
		printk(KERN_WARNING "xfrm: policies left in a namespace going away\n");
	for (auto &ph : net->policy_bydst) {
		xfrm_hash_table_free(ph.table);
		ph.table = nullptr;
	}
	xfrm_hash_table_free(net->policy_byidx);
	net->policy_byidx = nullptr;
}

xfrm_policy *
xfrm_policy_alloc(xfrm_net *net)
{
	auto *pol = static_cast<xfrm_policy *>(kzalloc(sizeof(xfrm_policy), GFP_KERNEL));
	if (!pol)
		return nullptr;
	// This reference is the caller's. Insertion takes a second one for the links, so the caller
	// still has to put its own.
	atomic_set(&pol->refcnt, 1);
	pol->net = net;
	setup_timer(&pol->timer, xfrm_policy_timer_fire, reinterpret_cast<unsigned long>(pol));
	list_init(&pol->bydst);
	hlist_node_init(&pol->byidx);
	list_init(&pol->all);
	xfrm_policy_queue_init(pol);
	return pol;
}

void
xfrm_policy_put(xfrm_policy *pol)
{
	// Only the put that brings the count to 0 goes on to free the policy.
	if (atomic_add_return(-1, &pol->refcnt) != 0)
		return;
	if (!pol->dead)
		printk(KERN_WARNING "xfrm: freeing a live policy\n");
	kfree(pol);
}

int
xfrm_policy_insert(xfrm_net *net, int dir, xfrm_policy *pol, bool excl)
{
	if (dir < 0 || dir >= XFRM_POLICY_DIRS)
		return -EINVAL;
	spin_bh_guard guard(&net->policy_lock);
	list_link *chain = chain_for_selector(net, &pol->selector, pol->family, dir);
	xfrm_policy *delpol = nullptr;
	list_link *after = nullptr;
	xfrm_policy *p;
	// Finds the place after the last entry whose priority is not above the new one, and the
	// duplicate to replace, in one pass. In a chain of 10 (duplicate), 20, 50, a new policy of 40
	// notes the 10, passes 20 and stops at 50, so it lands between 20 and 50. Until a duplicate
	// turns up, the walk goes on past the insertion point, since one may follow with a higher
	// number.
	list_for_each_entry(p, chain, bydst) {
		const bool dup = p->type == pol->type && selector_equal(&pol->selector, &p->selector) &&
				 mark_duplicate(pol, p);
		if (dup && !delpol) {
			// Refused before anything is changed; the caller keeps its policy and its reference.
			if (excl)
				return -EEXIST;
			delpol = p;
			if (pol->priority > p->priority)
				continue;
			break;
		}
		if (dup)
			printk(KERN_WARNING "xfrm: a second duplicate policy in one chain\n");
		if (p->priority <= pol->priority)
			after = &p->bydst;
		else if (delpol)
			break;
	}
	// Going after entries of equal priority keeps the older policy first, so it wins a tie within
	// the chain.
	if (after)
		list_add(&pol->bydst, after);
	else
		list_add(&pol->bydst, chain);
	atomic_add_return(1, &pol->refcnt);
	net->policy_count[dir]++;
	atomic_add_return(1, &net->flow_cache_genid);
	if (delpol)
		policy_unhash(net, delpol, dir);
	// A replacement takes over the old index and ignores a requested one. The old policy is
	// already out of the table, so the index stays unique, and it is read before policy_kill may
	// free delpol.
	pol->index = delpol ? delpol->index : policy_new_index(net, dir, pol->index);
	hlist_add_head(&pol->byidx,
		       &net->policy_byidx[idx_hash(pol->index, net->policy_idx_hmask)]);
	pol->curlft.add_time = get_seconds();
	pol->curlft.use_time = 0;
	xfrm_policy_timer_arm(pol, HZ);
	list_add(&pol->all, &net->policy_all);
	// A replacement leaves the count as it was, so only a real addition can call for growth.
	if (delpol)
		policy_kill(delpol);
	else if (bydst_should_grow(net, dir))
		schedule_work(&net->policy_hash_work);
	return 0;
}

xfrm_policy *
xfrm_policy_bysel(xfrm_net *net, u32 mark, u8 type, int dir,
		  const xfrm_traffic_selector *sel, bool del, int *err)
{
	*err = 0;
	if (dir < 0 || dir >= XFRM_POLICY_DIRS)
		return nullptr;
	spin_bh_guard guard(&net->policy_lock);
	// Insertion picked the chain by the policy's own family, so sel->family must agree with it for
	// the policy to be found. A miss returns null with *err still 0.
	list_link *chain = chain_for_selector(net, sel, sel->family, dir);
	xfrm_policy *p;
	list_for_each_entry(p, chain, bydst) {
		if (!policy_fits(p, mark, type, sel))
			continue;
		// Taken before any deletion, so the returned policy outlives the links' reference. The
		// caller must put it.
		atomic_add_return(1, &p->refcnt);
		if (del) {
			policy_unhash(net, p, dir);
			policy_kill(p);
			atomic_add_return(1, &net->flow_cache_genid);
		}
		return p;
	}
	return nullptr;
}

xfrm_policy *
xfrm_policy_byid(xfrm_net *net, u32 mark, u8 type, int dir, u32 id, bool del, int *err)
{
	*err = -ENOENT;
	// The direction is part of the index: 8002 & 7 is 2, so asking for it in direction 1 fails
	// with -ENOENT. A miss after this check returns null with *err at 0.
	if (static_cast<int>(id & 7) != dir)
		return nullptr;
	*err = 0;
	spin_bh_guard guard(&net->policy_lock);
	xfrm_policy *p;
	hlist_for_each_entry(p, &net->policy_byidx[idx_hash(id, net->policy_idx_hmask)], byidx) {
		if (p->index != id || !policy_fits(p, mark, type, nullptr))
			continue;
		atomic_add_return(1, &p->refcnt);
		if (del) {
			policy_unhash(net, p, dir);
			policy_kill(p);
			atomic_add_return(1, &net->flow_cache_genid);
		}
		return p;
	}
	return nullptr;
}

int
xfrm_policy_delete(xfrm_net *net, xfrm_policy *pol, int dir)
{
	spin_bh_guard guard(&net->policy_lock);
	// Whoever unlinks the policy first gets to kill it; a second caller stops here, so the links'
	// reference is dropped once.
	if (hlist_unhashed(&pol->byidx))
		return -ENOENT;
	policy_unhash(net, pol, dir);
	atomic_add_return(1, &net->flow_cache_genid);
	policy_kill(pol);
	return 0;
}

int
xfrm_policy_flush(xfrm_net *net, u8 type)
{
	int deleted = 0;
	spin_bh_guard guard(&net->policy_lock);
	xfrm_policy *p, *tmp;
	// The safe walk saves the next entry first, as policy_kill may free the current one.
	list_for_each_entry_safe(p, tmp, &net->policy_all, all) {
		// Socket policies belong to their sockets, which release them.
		if (p->dead || p->type != type || (p->index & 7) >= XFRM_POLICY_MAX)
			continue;
		policy_unhash(net, p, static_cast<int>(p->index & 7));
		policy_kill(p);
		deleted++;
	}
	if (deleted)
		atomic_add_return(1, &net->flow_cache_genid);
	return deleted ? 0 : -ESRCH;
}

void
xfrm_policy_link_socket(xfrm_net *net, xfrm_policy *pol, int dir) REQUIRES(net->policy_lock)
{
	atomic_add_return(1, &pol->refcnt);
	// No selector chain is joined, so flow lookups here never return a socket policy. The index
	// still carries dir, which is how flushing recognises it.
	pol->index = policy_new_index(net, dir, 0);
	hlist_add_head(&pol->byidx,
		       &net->policy_byidx[idx_hash(pol->index, net->policy_idx_hmask)]);
	list_add(&pol->all, &net->policy_all);
	net->policy_count[dir]++;
	if (bydst_should_grow(net, dir))
		schedule_work(&net->policy_hash_work);
}

bool
xfrm_policy_unlink_socket(xfrm_net *net, xfrm_policy *pol, int dir) REQUIRES(net->policy_lock)
{
	// False means the policy was already unlinked, so the caller must not go on to
	// xfrm_policy_kill for these links.
	if (hlist_unhashed(&pol->byidx))
		return false;
	policy_unhash(net, pol, dir);
	return true;
}

void
xfrm_policy_kill(xfrm_policy *pol)
{
	policy_kill(pol);
}

xfrm_policy *
xfrm_policy_lookup_bytype(xfrm_net *net, u8 type, const flow_key *fl, u16 family, int dir)
{
	if (family != AF_INET && family != AF_INET6)
		return nullptr;
	spin_bh_guard guard(&net->policy_lock);
	xfrm_policy_hash *ph = &net->policy_bydst[dir];
	u8 d, s;
	thresholds(ph, family, &d, &s);
	xfrm_ip_address da{}, sa{};
	if (family == AF_INET) {
		da.a4 = fl->u.ip4.daddr;
		sa.a4 = fl->u.ip4.saddr;
	} else {
		memcpy(da.bytes, fl->u.ip6.daddr, 16);
		memcpy(sa.bytes, fl->u.ip6.saddr, 16);
	}
	// The flow's full addresses are cut to the same thresholds as the selectors, so one bucket
	// holds every exact candidate.
	xfrm_policy *ret = first_match(&ph->table[pair_hash(&da, &sa, family, d, s, ph->hmask)],
				       type, fl, family);
	xfrm_policy *inexact = first_match(&net->policy_inexact[dir], type, fl, family);
	// The comparison is strict, so at equal priority the exact match wins, whichever policy is
	// older.
	if (inexact && (!ret || inexact->priority < ret->priority))
		ret = inexact;
	// Taken while the lock is still held, so the policy can't be freed before the caller has its
	// reference.
	if (ret)
		atomic_add_return(1, &ret->refcnt);
	return ret;
}

void
xfrm_spd_getinfo(xfrm_net *net, xfrm_spd_counts *si)
{
	spin_bh_guard guard(&net->policy_lock);
	// Directions 0 to 2 are the ordinary policies; 3 to 5 are those linked by sockets.
	si->incnt = net->policy_count[0];
	si->outcnt = net->policy_count[1];
	si->fwdcnt = net->policy_count[2];
	si->inscnt = net->policy_count[3];
	si->outscnt = net->policy_count[4];
	si->fwdscnt = net->policy_count[5];
	// This is the mask, not the number of buckets: a table of 8 reports 7.
	si->spdhcnt = net->policy_idx_hmask;
	si->spdhmcnt = xfrm_policy_table_limit;
}

} // namespace kernel
