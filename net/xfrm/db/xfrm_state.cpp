// The state database: states hashed by destination, by source and by SPI, with add, find,
// delete, flush and SPI allocation.
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/time/timekeeping.h>
#include <lib/byteorder.h>
#include <lib/prandom.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <kernel/net/xfrm/xfrm_lifetime.h>
#include <kernel/net/xfrm/xfrm_namespace.h>
#include <kernel/net/xfrm/xfrm_type.h>
#include <uapi/net/sockaddr.h>

#include "../xfrm_private.h"

namespace kernel {

namespace {

// Keeps each state on a list of all states and in hash chains by destination and by source, plus
// one by SPI once it has an SPI. The namespace's state_lock guards the tables, and where a state's
// own lock is needed too it is taken first. Linking hands the caller's reference to the tables,
// and xfrm_state_delete drops it again. The last put queues the state for the garbage work, which
// frees it in process context. Acquiring (larval) states stand in until a key manager adds or
// updates the real one.
constexpr u32 initial_buckets = 8;

// Shared by all namespaces and advanced atomically, without a lock.
u32 acqseq;

// Swapping the two addresses gives the same value, and IPv6 uses only the last 64 bits of each.
// Different pairs can therefore share a bucket, and a chain walk must compare full addresses.
u32
addr_fold(const xfrm_ip_address *d, const xfrm_ip_address *s, u16 family)
{
	if (family == AF_INET)
		return be32_to_cpu(d->a4 + s->a4);
	if (family == AF_INET6)
		return be32_to_cpu(d->a6[2] ^ d->a6[3] ^ s->a6[2] ^ s->a6[3]);
	return 0;
}

// Folding the upper half in lets high bits affect small tables: 0x00050003 becomes 0x00050006, and
// mask 7 picks bucket 6. The mask must be the table size less one, with the size a power of two.
u32
hash_bydst(const xfrm_state *x, u32 hmask)
{
	const u32 h = x->family ^ x->reqid ^ addr_fold(&x->daddr, &x->saddr, x->family);
	return (h ^ (h >> 16)) & hmask;
}

// Leaves reqid out, unlike the destination hash, so that a lookup by addresses alone can find the
// chain.
u32
hash_bysrc(const xfrm_ip_address *d, const xfrm_ip_address *s, u16 family, u32 hmask)
{
	const u32 h = family ^ addr_fold(d, s, family);
	return (h ^ (h >> 16)) & hmask;
}

bool
uses_spi(u8 proto)
{
	return proto == IPPROTO_ESP || proto == IPPROTO_AH || proto == IPPROTO_COMP ||
	       proto == IPSEC_PROTO_ANY;
}

// Zero matches every protocol and IPSEC_PROTO_ANY matches ESP, AH and COMP; other values must be
// equal.
bool
proto_matches(u8 want, u8 proto)
{
	if (want == 0)
		return true;
	if (want == IPSEC_PROTO_ANY)
		return uses_spi(proto) && proto != IPSEC_PROTO_ANY;
	return want == proto;
}

// The state's mask is applied to the caller's mark: mark 0x12 under mask 0xf matches value 2. The
// result carries no reference, so it must be held before state_lock is dropped.
xfrm_state *
find_byaddr_locked(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr,
		   const xfrm_ip_address *saddr, u8 proto, u16 family) REQUIRES(net->state_lock)
{
	xfrm_state *x;
	hlist_for_each_entry(x, &net->state_bysrc[hash_bysrc(daddr, saddr, family,
							      net->state_hmask)], bysrc)
		if (x->family == family && x->proto == proto &&
		    xfrm_addr_equal(&x->daddr, daddr, family) && xfrm_addr_equal(&x->saddr, saddr, family) &&
		    (mark & x->mark.m) == x->mark.v)
			return x;
	return nullptr;
}

hlist_head *
zeroed_heads(u32 n)
{
	return static_cast<hlist_head *>(xfrm_hash_table_alloc(n * sizeof(hlist_head)));
}

} // namespace

// The resize work's body: doubles the three tables together; when any allocation fails
// nothing changes.
void
xfrm_state_grow_tables(xfrm_net *net)
{
	// Only this work resizes the tables: the size read before the lock is the one under it.
	const u32 nsize = (read_unlocked(&net->state_hmask) + 1) * 2, nmask = nsize - 1;
	// Allocation happens before the lock is taken, which keeps the locked section to relinking. A
	// mask of 7 leads to 16 buckets and a new mask of 15.
	hlist_head *ndst = zeroed_heads(nsize), *nsrc = zeroed_heads(nsize),
		   *nspi = zeroed_heads(nsize);
	if (!ndst || !nsrc || !nspi) {
		xfrm_hash_table_free(ndst);
		xfrm_hash_table_free(nsrc);
		xfrm_hash_table_free(nspi);
		return;
	}
	spin_bh_guard guard(&net->state_lock);
	// Every linked state is on a destination chain, so walking that one table reaches all entries
	// of the other two. The safe iterator is needed because each node moves to a new chain during
	// the walk.
	for (u32 i = net->state_hmask + 1; i-- > 0;) {
		xfrm_state *x;
		hlist_node *tmp;
		hlist_for_each_entry_safe(x, tmp, &net->state_bydst[i], bydst) {
			hlist_del(&x->bydst);
			hlist_add_head(&x->bydst, &ndst[hash_bydst(x, nmask)]);
			hlist_del(&x->bysrc);
			hlist_add_head(&x->bysrc,
				       &nsrc[hash_bysrc(&x->daddr, &x->saddr, x->family, nmask)]);
			if (!hlist_unhashed(&x->byspi)) {
				hlist_del(&x->byspi);
				hlist_add_head(&x->byspi, &nspi[xfrm_hash_byspi(&x->daddr, x->spi,
									   x->proto, x->family,
									   nmask)]);
			}
		}
	}
	xfrm_hash_table_free(net->state_bydst);
	xfrm_hash_table_free(net->state_bysrc);
	xfrm_hash_table_free(net->state_byspi);
	// The pointers and the mask must change within one locked section: mask 15 used with an
	// 8-bucket table would index past its end.
	net->state_bydst = ndst;
	net->state_bysrc = nsrc;
	net->state_byspi = nspi;
	net->state_hmask = nmask;
}

namespace {

// Raises genid on the states that share the new one's family, reqid, addresses and mark, so that
// anyone who noted the old number can see the change. It runs before the new state is linked,
// which keeps that state's own genid untouched.
void
bump_genids_locked(xfrm_net *net, const xfrm_state *xnew) REQUIRES(net->state_lock)
{
	xfrm_state *x;
	hlist_for_each_entry(x, &net->state_bydst[hash_bydst(xnew, net->state_hmask)], bydst)
		if (x->family == xnew->family && x->reqid == xnew->reqid &&
		    xfrm_addr_equal(&x->daddr, &xnew->daddr, x->family) &&
		    xfrm_addr_equal(&x->saddr, &xnew->saddr, x->family) &&
		    (xnew->mark.v & xnew->mark.m & x->mark.m) == x->mark.v)
			x->genid++;
}

// Takes no reference of its own: the one the caller passes in becomes the tables' reference.
void
link_locked(xfrm_net *net, xfrm_state *x) REQUIRES(x->lock, net->state_lock)
{
	hlist_head *dst = &net->state_bydst[hash_bydst(x, net->state_hmask)];
	// Must be read before the insertion, after which the chain is never empty.
	const bool collided = !hlist_empty(dst);
	list_add(&x->all, &net->state_all);
	hlist_add_head(&x->bydst, dst);
	hlist_add_head(&x->bysrc,
		       &net->state_bysrc[hash_bysrc(&x->daddr, &x->saddr, x->family,
						    net->state_hmask)]);
	// An allocated SPI already put the state in its by-SPI bucket.
	if (x->spi && hlist_unhashed(&x->byspi))
		hlist_add_head(&x->byspi, &net->state_byspi[xfrm_hash_byspi(&x->daddr, x->spi, x->proto,
									x->family,
									net->state_hmask)]);
	net->state_num++;
	xfrm_state_timers_linked(x);
	// Growth needs both a collision and at least as many states as buckets: with 8 buckets, the
	// eighth state triggers it if its chain was occupied. The work allocates and relinks later,
	// outside this lock.
	if (collided && net->state_hmask + 1 < xfrm_policy_table_limit &&
	    net->state_num > net->state_hmask)
		schedule_work(&net->state_hash_work);
}

// The sequence is not part of any hash, so every bucket is searched.
xfrm_state *
find_acq_byseq_locked(xfrm_net *net, u32 mark, u32 seq) REQUIRES(net->state_lock)
{
	for (u32 i = 0; i <= net->state_hmask; i++) {
		xfrm_state *x;
		hlist_for_each_entry(x, &net->state_bydst[i], bydst)
			if (x->km_seq == seq && x->km_state == XFRM_STATE_ACQ &&
			    (mark & x->mark.m) == x->mark.v)
				return x;
	}
	return nullptr;
}

// The acquiring state an add replaces: the one of its acquire sequence when that one has
// the same protocol and destination, else one matching its addresses and request.
xfrm_state *
find_larval_locked(xfrm_net *net, const xfrm_state *x) REQUIRES(net->state_lock)
{
	xfrm_state *y;
	if (x->km_seq) {
		y = find_acq_byseq_locked(net, x->mark.v & x->mark.m, x->km_seq);
		if (y && y->proto == x->proto && xfrm_addr_equal(&y->daddr, &x->daddr, x->family))
			return y;
	}
	// This fallback skips acquiring states that already have an SPI; those can be found only
	// through their sequence above.
	list_for_each_entry(y, &net->state_all, all)
		if (y->km_state == XFRM_STATE_ACQ && y->family == x->family &&
		    y->reqid == x->reqid && y->mode == x->mode && y->proto == x->proto &&
		    !y->spi && y->mark.v == x->mark.v && y->mark.m == x->mark.m &&
		    xfrm_addr_equal(&y->daddr, &x->daddr, x->family) &&
		    xfrm_addr_equal(&y->saddr, &x->saddr, x->family))
			return y;
	return nullptr;
}

// An SPI is taken only in combination with destination, protocol and mark, so the same number may
// serve another destination.
bool
spi_taken_locked(xfrm_net *net, const xfrm_state *x, u32 spi_host) REQUIRES(net->state_lock)
{
	return xfrm_state_find_byspi_locked(net, x->mark.v & x->mark.m, &x->daddr, cpu_to_be32(spi_host),
				 x->proto, x->family) != nullptr;
}

} // namespace

// Repeats the formula of hash_bydst for callers without a state. The two must change together, or
// lookups would search the wrong chain.
hlist_head *
xfrm_state_bydst_chain(xfrm_net *net, const xfrm_ip_address *daddr,
		       const xfrm_ip_address *saddr, u32 reqid, u16 family)
	REQUIRES(net->state_lock)
{
	const u32 h = family ^ reqid ^ addr_fold(daddr, saddr, family);
	return &net->state_bydst[(h ^ (h >> 16)) & net->state_hmask];
}

// Returns the state without a reference; it may be used only while state_lock is held, unless the
// caller takes one.
xfrm_state *
xfrm_state_lookup_locked(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr, u32 spi,
			 u8 proto, u16 family) REQUIRES(net->state_lock)
{
	return xfrm_state_find_byspi_locked(net, mark, daddr, spi, proto, family);
}

void
xfrm_state_link_locked(xfrm_net *net, xfrm_state *x) REQUIRES(x->lock, net->state_lock)
{
	link_locked(net, x);
}

int
xfrm_state_net_init(xfrm_net *net)
{
	xfrm_net_assume_unshared(net);
	list_init(&net->state_all);
	net->state_bydst = zeroed_heads(initial_buckets);
	net->state_bysrc = zeroed_heads(initial_buckets);
	net->state_byspi = zeroed_heads(initial_buckets);
	net->state_hmask = initial_buckets - 1;
	net->state_num = 0;
	if (net->state_bydst && net->state_bysrc && net->state_byspi)
		return 0;
	// The teardown copes with a partial set: if the destination table exists it is still empty, so
	// the flush finds nothing.
	xfrm_state_net_fini(net);
	return -ENOMEM;
}

void
xfrm_state_net_fini(xfrm_net *net)
{
	// The order matters. Stopping the resize work fixes the table size, the flush then queues
	// states for the garbage work, and waiting for that work lets them be freed before the tables
	// go. States marked kern are skipped by the flush and cause the warning below if still linked.
	cancel_work_sync(&net->state_hash_work);
	// Null when the tables could not be made: nothing was ever added.
	if (read_unlocked(&net->state_bydst))
		(void)xfrm_state_flush(net, 0);
	flush_work(&net->state_gc_work);
	xfrm_net_assume_unshared(net);
	if (!list_empty(&net->state_all))
		printk(KERN_WARNING "xfrm: states left in a namespace going away\n");
	xfrm_hash_table_free(net->state_bydst);
	xfrm_hash_table_free(net->state_bysrc);
	xfrm_hash_table_free(net->state_byspi);
	net->state_bydst = net->state_bysrc = net->state_byspi = nullptr;
}

xfrm_state *
xfrm_state_alloc(xfrm_net *net)
{
	// Atomic allocation is required because new_larval_locked calls this with state_lock held.
	auto *x = static_cast<xfrm_state *>(kzalloc(sizeof(xfrm_state), GFP_ATOMIC));
	if (!x)
		return nullptr;
	xfrm_state_assume_unshared(x);
	x->net = net;
	atomic_set(&x->refcnt, 1);
	list_init(&x->all);
	hlist_node_init(&x->bydst);
	hlist_node_init(&x->bysrc);
	hlist_node_init(&x->byspi);
	// All ones stands for no limit until the caller sets real lifetimes.
	x->lft.soft_byte_limit = ~0ull;
	x->lft.hard_byte_limit = ~0ull;
	x->lft.soft_packet_limit = ~0ull;
	x->lft.hard_packet_limit = ~0ull;
	x->curlft.add_time = get_seconds();
	xfrm_state_timers_init(x);
	return x;
}

void
xfrm_state_put_last(xfrm_state *x)
{
	if (x->km_state != XFRM_STATE_DEAD)
		printk(KERN_WARNING "xfrm: freeing a live state\n");
	// Its timers may still be pending, or this may be the tick itself: the garbage work
	// stops them and frees the state in process context.
	xfrm_net *net = x->net;
	spin_bh_guard guard(&net->state_gc_lock);
	// The destination link is free for reuse here, since xfrm_state_delete has already taken a
	// dead state off its chain.
	hlist_add_head(&x->bydst, &net->state_gc_list);
	schedule_work(&net->state_gc_work);
}

// Takes the whole garbage list at once; states queued meanwhile wait for the next run.
void
xfrm_state_gc_work_run(work_struct *work)
{
	xfrm_net *net = container_of(work, xfrm_net, state_gc_work);
	hlist_head gc;
	{
		// The lock covers only the move, so the frees that follow run without it.
		spin_bh_guard guard(&net->state_gc_lock);
		hlist_move_list(&net->state_gc_list, &gc);
	}
	xfrm_state *x;
	hlist_node *tmp;
	hlist_for_each_entry_safe(x, tmp, &gc, bydst)
		xfrm_state_free(x);
}

void
xfrm_state_free(xfrm_state *x)
{
	xfrm_state_assume_unshared(x);
	// The timers go first because their handlers use the fields released below.
	xfrm_state_timers_stop(x);
	kfree(x->replay_esn);
	kfree(x->preplay_esn);
	xfrm_put_transform_mode(x->inner_mode);
	xfrm_put_transform_mode(x->inner_mode_iaf);
	xfrm_put_transform_mode(x->outer_mode);
	// A state may be freed before it was given a type, as larval ones are. The destructor runs
	// while the type is still held.
	if (x->type) {
		if (x->type->destructor)
			x->type->destructor(x);
		xfrm_put_transform_type(x->type);
	}
	kfree(x);
}

// Does no duplicate check, unlike xfrm_state_add, and cannot fail; the caller's reference passes
// to the tables.
void
xfrm_state_insert(xfrm_state *x)
{
	xfrm_state_assume_unshared(x);
	xfrm_net *net = x->net;
	spin_bh_guard guard(&net->state_lock);
	bump_genids_locked(net, x);
	link_locked(net, x);
}

// On success the caller's reference belongs to the tables; on -EEXIST nothing was linked and the
// caller still owns x.
int
xfrm_state_add(xfrm_state *x)
{
	xfrm_state_assume_unshared(x);
	xfrm_net *net = x->net;
	xfrm_state *larval = nullptr;
	{
		spin_bh_guard guard(&net->state_lock);
		const u32 mark = x->mark.v & x->mark.m;
		const bool spi = uses_spi(x->proto);
		xfrm_state *old = spi ? xfrm_state_find_byspi_locked(net, mark, &x->daddr, x->spi, x->proto,
							  x->family, x)
				      : find_byaddr_locked(net, mark, &x->daddr, &x->saddr,
							   x->proto, x->family);
		if (old)
			return -EEXIST;
		if (spi)
			larval = find_larval_locked(net, x);
		// The reference keeps the larval state alive after the lock is dropped. Its deletion has
		// to wait until then because xfrm_state_delete takes state_lock itself.
		if (larval)
			xfrm_state_hold(larval);
		bump_genids_locked(net, x);
		link_locked(net, x);
	}
	if (larval) {
		(void)xfrm_state_delete(larval);
		xfrm_state_put(larval);
	}
	return 0;
}

namespace {

// Value and mask must both be equal here, rather than the caller's mark being tested under the
// state's mask. The value is masked first because new_larval_locked stores it that way.
bool
acq_matches(const xfrm_state *x, const xfrm_mark_pair *mark, u8 mode, u32 reqid, u8 proto,
	    const xfrm_ip_address *daddr, const xfrm_ip_address *saddr, u16 family)
{
	return x->reqid == reqid && x->mode == mode && x->family == family &&
	       x->km_state == XFRM_STATE_ACQ && !x->spi && x->proto == proto &&
	       x->mark.v == (mark->v & mark->m) && x->mark.m == mark->m &&
	       xfrm_addr_equal(&x->daddr, daddr, family) && xfrm_addr_equal(&x->saddr, saddr, family);
}

xfrm_state *
new_larval_locked(xfrm_net *net, const xfrm_mark_pair *mark, u8 mode, u32 reqid, u8 proto,
		  const xfrm_ip_address *daddr, const xfrm_ip_address *saddr, u16 family)
	REQUIRES(net->state_lock)
{
	xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	xfrm_state_assume_unshared(x);
	const u8 full = family == AF_INET ? 32 : 128;
	x->sel.daddr = *daddr;
	x->sel.saddr = *saddr;
	x->sel.prefixlen_d = full;
	x->sel.prefixlen_s = full;
	x->daddr = *daddr;
	x->saddr = *saddr;
	x->km_state = XFRM_STATE_ACQ;
	x->proto = proto;
	x->family = family;
	x->mode = mode;
	x->reqid = reqid;
	x->mark.v = mark->v & mark->m;
	x->mark.m = mark->m;
	x->lft.hard_add_expires_seconds = net->sysctl_acq_expires;
	// Two references result: the one from allocation goes to the tables, this one to the caller.
	xfrm_state_hold(x);
	link_locked(net, x);
	xfrm_state_timer_arm(x, net->sysctl_acq_expires);
	return x;
}

// The installed state x would replace, with a reference.
xfrm_state *
find_twin_locked(xfrm_net *net, const xfrm_state *x) REQUIRES(net->state_lock)
{
	const u32 mark = x->mark.v & x->mark.m;
	xfrm_state *old = uses_spi(x->proto)
				  ? xfrm_state_find_byspi_locked(net, mark, &x->daddr, x->spi, x->proto,
						      x->family, x)
				  : find_byaddr_locked(net, mark, &x->daddr, &x->saddr, x->proto,
						       x->family);
	if (old)
		xfrm_state_hold(old);
	return old;
}

// Moves x's parameters into the valid state old; false when old is no longer valid.
bool
update_in_place(xfrm_state *old, xfrm_state *x)
{
	// Only the lifetimes, and for protocols without an SPI the selector, are taken from x;
	// everything else in old stays as it was.
	spin_bh_guard own(&old->lock);
	if (old->km_state != XFRM_STATE_VALID)
		return false;
	if (!uses_spi(x->proto) && memcmp(&old->sel, &x->sel, sizeof(x->sel)))
		old->sel = x->sel;
	old->lft = x->lft;
	old->dying = 0;
	// A short timer makes the new limits count soon instead of at the old expiry; a state already
	// in use is also checked at once.
	xfrm_state_timer_arm(old, 1);
	if (old->curlft.use_time)
		(void)xfrm_state_check_expire(old, get_seconds());
	return true;
}

} // namespace

xfrm_state *
xfrm_find_acq(xfrm_net *net, const xfrm_mark_pair *mark, u8 mode, u32 reqid, u8 proto,
	      const xfrm_ip_address *daddr, const xfrm_ip_address *saddr, bool create, u16 family)
{
	// A stack state that carries just the fields hash_bydst reads; it is never linked.
	xfrm_state tmp{};
	tmp.daddr = *daddr;
	tmp.saddr = *saddr;
	tmp.reqid = reqid;
	tmp.family = family;
	// One locked section covers both search and creation, so two callers cannot each create a
	// larval state for the same request.
	spin_bh_guard guard(&net->state_lock);
	xfrm_state *x;
	hlist_for_each_entry(x, &net->state_bydst[hash_bydst(&tmp, net->state_hmask)], bydst)
		if (acq_matches(x, mark, mode, reqid, proto, daddr, saddr, family)) {
			xfrm_state_hold(x);
			return x;
		}
	if (!create)
		return nullptr;
	return new_larval_locked(net, mark, mode, reqid, proto, daddr, saddr, family);
}

// Success consumes the caller's reference to x, either by linking it in place of an acquiring
// state or by putting it after its values are copied. With -ESRCH or -EEXIST, x remains the
// caller's.
int
xfrm_state_update(xfrm_state *x)
{
	xfrm_state_assume_unshared(x);
	xfrm_net *net = x->net;
	xfrm_state *old;
	{
		spin_bh_guard guard(&net->state_lock);
		old = find_twin_locked(net, x);
		if (!old)
			return -ESRCH;
		if (old->kern) {
			xfrm_state_put(old);
			return -EEXIST;
		}
		if (old->km_state == XFRM_STATE_ACQ)
			link_locked(net, x);
	}
	int err = 0;
	if (old->km_state == XFRM_STATE_ACQ) {
		(void)xfrm_state_delete(old);
	} else if (update_in_place(old, x)) {
		// x was never linked, so xfrm_state_delete does not apply; marking it dead keeps the final
		// put from warning about a live state.
		x->km_state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
	} else {
		err = -EINVAL;
	}
	xfrm_state_put(old);
	return err;
}

xfrm_state *
xfrm_stateonly_find(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr,
		    const xfrm_ip_address *saddr, u16 family, u8 mode, u8 proto, u32 reqid)
{
	spin_bh_guard guard(&net->state_lock);
	xfrm_state *x;
	hlist_for_each_entry(x, xfrm_state_bydst_chain(net, daddr, saddr, reqid, family), bydst)
		if (xfrm_state_serves(x, mark, daddr, saddr, family, reqid, mode, proto) &&
		    x->km_state == XFRM_STATE_VALID) {
			xfrm_state_hold(x);
			return x;
		}
	return nullptr;
}

xfrm_state *
xfrm_find_acq_byseq(xfrm_net *net, u32 mark, u32 seq)
{
	spin_bh_guard guard(&net->state_lock);
	xfrm_state *x = find_acq_byseq_locked(net, mark, seq);
	if (x)
		xfrm_state_hold(x);
	return x;
}

void
xfrm_state_delete_tunnel(xfrm_state *x)
{
	xfrm_state *t = x->tunnel;
	if (!t)
		return;
	// A count of 2 means that one user remains after this drop, and the tunnel state is then
	// deleted. At 3 only the count and x's reference go. The put comes last so that t stays valid
	// throughout.
	if (t->tunnel_users == 2)
		(void)xfrm_state_delete(t);
	t->tunnel_users--;
	xfrm_state_put(t);
	x->tunnel = nullptr;
}

int
xfrm_state_delete(xfrm_state *x)
{
	{
		spin_bh_guard own(&x->lock);
		// The dead mark is tested and set under the state's own lock, so just one caller unlinks
		// the state and drops the tables' reference; later callers get -ESRCH.
		if (x->km_state == XFRM_STATE_DEAD)
			return -ESRCH;
		x->km_state = XFRM_STATE_DEAD;
		xfrm_net *net = x->net;
		spin_bh_guard guard(&net->state_lock);
		list_del_init(&x->all);
		hlist_del_init(&x->bydst);
		hlist_del_init(&x->bysrc);
		if (!hlist_unhashed(&x->byspi))
			hlist_del_init(&x->byspi);
		net->state_num--;
	}
	// The tables' reference, dropped once the state's lock is no longer held.
	xfrm_state_put(x);
	return 0;
}

int
xfrm_state_flush(xfrm_net *net, u8 proto)
{
	int deleted = 0, err = -ESRCH;
	// The walk sleeps nowhere, so the resize work cannot change the size it reads.
	for (u32 i = 0; i <= read_unlocked(&net->state_hmask); i++) {
		// The search restarts at the head of the chain after each deletion, because the lock was
		// released and the chain may have changed.
		for (;;) {
			xfrm_state *victim = nullptr, *x;
			{
				spin_bh_guard guard(&net->state_lock);
				hlist_for_each_entry(x, &net->state_bydst[i], bydst)
					if (!x->kern && proto_matches(proto, x->proto)) {
						victim = x;
						break;
					}
				if (victim)
					xfrm_state_hold(victim);
			}
			if (!victim)
				break;
			// Fails when another caller has already marked the victim dead. Leaving the bucket
			// then avoids picking the same state again while it is still being unlinked.
			err = xfrm_state_delete(victim);
			xfrm_state_put(victim);
			if (!err)
				deleted++;
			else
				break;
		}
	}
	// One deletion is enough for success; -ESRCH means that nothing was deleted.
	return deleted ? 0 : err;
}

xfrm_state *
xfrm_state_lookup(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr, u32 spi, u8 proto,
		  u16 family)
{
	if (preempt_count() & SOFTIRQ_COUNT_MASK)
		return xfrm_state_lookup_bh_off(net, mark, daddr, spi, proto, family);
	spin_bh_guard guard(&net->state_lock);
	xfrm_state *x = xfrm_state_find_byspi_locked(net, mark, daddr, spi, proto, family);
	if (x)
		xfrm_state_hold(x);
	return x;
}

xfrm_state *
xfrm_state_lookup_byaddr(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr,
			 const xfrm_ip_address *saddr, u8 proto, u16 family)
{
	spin_bh_guard guard(&net->state_lock);
	xfrm_state *x = find_byaddr_locked(net, mark, daddr, saddr, proto, family);
	if (x)
		xfrm_state_hold(x);
	return x;
}

int
verify_spi_info(u8 proto, u32 min, u32 max)
{
	switch (proto) {
	case IPPROTO_AH:
	case IPPROTO_ESP:
		break;
	case IPPROTO_COMP:
		// COMP identifiers have 16 bits, so 0xffff is the highest maximum accepted.
		if (max >= 0x10000)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	return min > max ? -EINVAL : 0;
}

// The range is counted in 64 bits so that the whole 32-bit space is n = 2^32 and not 0;
// when the random draws all hit taken values, a linear walk of a small range finds any
// free one left. 0 is never an SPI.
int
xfrm_alloc_spi(xfrm_state *x, u32 low, u32 high)
{
	constexpr u64 linear_limit = 1u << 16;
	xfrm_net *net = x->net;
	spin_bh_guard own(&x->lock);
	if (x->km_state == XFRM_STATE_DEAD)
		return -ENOENT;
	// A state that already has an SPI keeps it, even outside the requested range, and the call
	// succeeds.
	if (x->spi)
		return 0;
	if (low > high)
		return -ENOENT;
	u32 spi = 0;
	{
		// The lock is held from the first check to the insertion, so two states cannot choose the
		// same value.
		spin_bh_guard guard(&net->state_lock);
		const u64 n = static_cast<u64>(high) - low + 1;
		const u64 draws = n < linear_limit ? n : linear_limit;
		for (u64 i = 0; i < draws && !spi; i++) {
			const u32 r = prandom_u32();
			// For 256 to 511, n is 256 and a draw of 1000 gives 256 + 232 = 488. For the full
			// space n cast to 32 bits would be 0, so the draw is used as it is.
			const u32 c = low + (n >> 32 ? r : r % static_cast<u32>(n));
			if (c && !spi_taken_locked(net, x, c))
				spi = c;
		}
		// The 64-bit counter lets the walk end when high is 0xffffffff, where a 32-bit one would
		// wrap. Ranges above 65536 values can fail with free values left.
		if (!spi && n <= linear_limit)
			for (u64 c = low; c <= high && !spi; c++)
				if (c && !spi_taken_locked(net, x, static_cast<u32>(c)))
					spi = static_cast<u32>(c);
		if (!spi)
			return -ENOENT;
		x->spi = cpu_to_be32(spi);
		hlist_add_head(&x->byspi, &net->state_byspi[xfrm_hash_byspi(&x->daddr, x->spi, x->proto,
									x->family,
									net->state_hmask)]);
	}
	return 0;
}

u32
xfrm_get_acqseq()
{
	u32 seq;
	// Zero is skipped on wraparound because find_larval_locked takes a zero km_seq to mean no
	// sequence.
	do
		seq = __atomic_add_fetch(&acqseq, 1, __ATOMIC_SEQ_CST);
	while (!seq);
	return seq;
}

void
xfrm_sad_getinfo(xfrm_net *net, xfrm_sad_counts *si)
{
	spin_bh_guard guard(&net->state_lock);
	// This is the mask, one less than the number of buckets: 7 for a new table.
	si->sadhcnt = net->state_hmask;
	si->sadhmcnt = xfrm_policy_table_limit;
	si->sadcnt = net->state_num;
}

} // namespace kernel
