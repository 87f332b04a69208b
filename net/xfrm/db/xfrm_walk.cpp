// Resumable walks over a namespace's policies and states, for dumps that fill one buffer
// at a time. Between calls the cursor sits in the all-policies or all-states list, newest
// first, just in front of the next entry to deliver; entries added or removed meanwhile
// never move it. A cursor reads as a dead entry to every scan of those lists.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/container_of.h>
#include <lib/string.h>
#include <kernel/net/xfrm/xfrm_namespace.h>

#include "../xfrm_private.h"

namespace kernel {

// Delivers entries to a callback under the table's lock, starting at the list head or where the
// cursor was parked. A non-zero return from the callback parks the cursor and ends the call. The
// count of deliveries, seq, also tells a fresh walk from a finished one: both have an unlinked
// cursor, but only the finished one has a count. Init must come before the first walk, and done
// after the last.
static_assert(__builtin_offsetof(xfrm_policy, dead) - __builtin_offsetof(xfrm_policy, all) ==
		      __builtin_offsetof(xfrm_policy_walker, dead),
	      "a policy cursor's dead flag lies where a policy's does");
// Scans apply container_of to every link, cursors included, so reading km_state on a cursor really
// reads the walker's state field. The two must lie equally far from the link.
static_assert(__builtin_offsetof(xfrm_state, km_state) - __builtin_offsetof(xfrm_state, all) ==
		      __builtin_offsetof(xfrm_state_walker, state),
	      "a state cursor's state lies where a state's does");

namespace {

bool
prefix_match(const xfrm_ip_address *a, const xfrm_ip_address *b, u8 plen)
{
	// A length of 20 gives 2 whole bytes and 4 bits, so mask 0xf0 checks the top half of the third
	// byte. Length 0 matches everything, and 128 returns before a 17th byte is read.
	const unsigned whole = plen / 8, bits = plen % 8;
	if (whole > 16 || memcmp(a->bytes, b->bytes, whole))
		return false;
	if (!bits || whole == 16)
		return true;
	const u8 mask = static_cast<u8>(0xff << (8 - bits));
	return !((a->bytes[whole] ^ b->bytes[whole]) & mask);
}

bool
filter_passes(const xfrm_state *x, const xfrm_state_filter *f)
{
	if (!f)
		return true;
	// Only IPv4 (2) and IPv6 (10) narrow the walk; any other family value lets both through.
	if ((f->family == 2 || f->family == 10) && f->family != x->family)
		return false;
	return prefix_match(&x->saddr, &f->saddr, f->splen) &&
	       prefix_match(&x->daddr, &f->daddr, f->dplen);
}

bool
proto_selected(u8 want, u8 proto)
{
	if (want == 0)
		return true;
	if (want == IPSEC_PROTO_ANY)
		return proto == 50 || proto == 51 || proto == 108;
	return want == proto;
}

} // namespace

void
xfrm_policy_walk_init(xfrm_policy_walker *walk, u8 type)
{
	list_init(&walk->all);
	walk->dead = 1;
	walk->type = type;
	walk->seq = 0;
}

int
xfrm_policy_walk(xfrm_net *net, xfrm_policy_walker *walk,
		 int (*func)(xfrm_policy *pol, int dir, int count, void *data), void *data)
{
	if (walk->type != XFRM_POLICY_TYPE_MAIN && walk->type != XFRM_POLICY_TYPE_SUB &&
	    walk->type != XFRM_POLICY_TYPE_ANY)
		return -EINVAL;
	spin_bh_guard guard(&net->policy_lock);
	if (list_empty(&walk->all) && walk->seq)
		return 0;	// finished before
	// Read before the unlinking below, which points the cursor's link back at itself.
	list_link *from = list_empty(&walk->all) ? net->policy_all.next : walk->all.next;
	list_del_init(&walk->all);
	for (list_link *l = from; l != &net->policy_all; l = l->next) {
		xfrm_policy *pol = container_of(l, xfrm_policy, all);
		// Must come before any other field is read: the entry may be another walk's cursor, which
		// has no policy around it.
		if (pol->dead)
			continue;
		if (walk->type != XFRM_POLICY_TYPE_ANY && walk->type != pol->type)
			continue;
		const int err = func(pol, static_cast<int>(pol->index & 7),
				     static_cast<int>(walk->seq), data);
		if (err) {
			// Parked in front of this policy: the next call retries it.
			list_add_tail(&walk->all, &pol->all);
			return err;
		}
		walk->seq++;
	}
	// -ENOENT means the whole walk delivered nothing. A resumed call that finds no more entries
	// still returns 0.
	return walk->seq ? 0 : -ENOENT;
}

void
xfrm_policy_walk_done(xfrm_net *net, xfrm_policy_walker *walk)
{
	// A walk given up halfway leaves its cursor linked, and the list would keep pointing at it
	// after its memory is gone. For an unlinked cursor this changes nothing.
	spin_bh_guard guard(&net->policy_lock);
	list_del_init(&walk->all);
}

void
xfrm_state_walk_init(xfrm_state_walker *walk, u8 proto, xfrm_state_filter *filter)
{
	list_init(&walk->all);
	walk->state = XFRM_STATE_DEAD;
	walk->proto = proto;
	walk->seq = 0;
	// The walker takes over the filter and xfrm_state_walk_done frees it, so it must be null or
	// come from the kernel allocator.
	walk->filter = filter;
}

int
xfrm_state_walk(xfrm_net *net, xfrm_state_walker *walk,
		int (*func)(xfrm_state *x, int count, void *data), void *data)
{
	spin_bh_guard guard(&net->state_lock);
	if (list_empty(&walk->all) && walk->seq)
		return 0;
	list_link *from = list_empty(&walk->all) ? net->state_all.next : walk->all.next;
	list_del_init(&walk->all);
	for (list_link *l = from; l != &net->state_all; l = l->next) {
		xfrm_state *x = container_of(l, xfrm_state, all);
		// The dead test stands first so that a cursor is skipped before proto or the addresses are
		// read, which it does not have.
		if (x->km_state == XFRM_STATE_DEAD || !proto_selected(walk->proto, x->proto) ||
		    !filter_passes(x, walk->filter))
			continue;
		const int err = func(x, static_cast<int>(walk->seq), data);
		if (err) {
			list_add_tail(&walk->all, &x->all);
			return err;
		}
		walk->seq++;
	}
	return walk->seq ? 0 : -ENOENT;
}

void
xfrm_state_walk_done(xfrm_net *net, xfrm_state_walker *walk)
{
	kfree(walk->filter);
	walk->filter = nullptr;
	spin_bh_guard guard(&net->state_lock);
	list_del_init(&walk->all);
}

} // namespace kernel
