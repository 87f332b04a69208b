// Choosing a flow's route: within a table the longest-prefix node, then among its routes by
// device, gateway reachability and round robin, a spread over equal-cost siblings, and a
// climb to shorter prefixes when nothing fits. Output and input lookups clone non-host
// routes for the destination, so later packets find a /128 clone at once.
//
// Locks: each table's lock around the tree work; it is dropped before a clone is inserted
// (the insertion takes it again), which is why an insertion that lost a race is retried.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv6/addrconf.h>
#include <kernel/net/inet/inetpeer.h>
#include <kernel/net/ipv6/ip6_fib.h>
#include <kernel/net/ipv6/ip6_route.h>
#include "../rules/ipv6_rules.h"
#include <kernel/net/ipv6/ipv6_sock.h>
#include <kernel/net/ipv6/ndisc.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/sched/preempt.h>
#include <kernel/time/jiffies.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if.h>

#include "route_internal.h"
#include "route_drop_count.h"
#include "route_memo.h"

namespace kernel {

namespace {

constexpr u8 NUD_VALID = 0xde;

// Selections that weighed a gateway's neighbour: its state changes without any tree change,
// so an answer that read one is not remembered. Changed with the table lock held.
u32 neighbour_reads;

int
device_score(const ipv6_route *rt, int oif)
{
	const net_device *dev = rt->base.dev;
	if (!oif || (dev && dev->ifindex == oif))
		return 2;
	if (dev && (dev->flags & IFF_LOOPBACK) && rt->idev && in6_dev_netdev(rt->idev)->ifindex == oif)
		return 1;
	return 0;
}

enum class verdict { ok, excluded, round_robin };

verdict
neighbour_verdict(const ipv6_route *rt)
{
	if (!(rt->flags & RTF_GATEWAY) || (rt->flags & RTF_NONEXTHOP))
		return verdict::ok;
	neigh_table *table = &ndisc_table;
	if (!table)
		return verdict::round_robin;
	neighbour_reads++;
	rcu_read_lock_bh();
	const neighbour *n = __neigh_lookup_noref(table, &rt->gateway, rt->base.dev);
	const verdict v = !n ? verdict::round_robin
			     : (n->state & NUD_VALID) ? verdict::ok : verdict::excluded;
	rcu_read_unlock_bh();
	return v;
}

// The candidate's score, -1 when it is excluded; *rr when it wants the pointer moved;
// *reach_used when the gateway's reachability changed the score.
int
score_route(const ipv6_route *rt, int oif, int flags, bool *rr, bool *reach_used)
{
	int m = device_score(rt, oif);
	if (!m && (flags & RT6_LOOKUP_F_IFACE))
		return -1;
	if (flags & RT6_LOOKUP_F_REACHABLE) {
		const verdict v = neighbour_verdict(rt);
		if (v != verdict::ok)
			*reach_used = true;
		switch (v) {
		case verdict::ok:
			break;
		case verdict::excluded:
			return -1;
		case verdict::round_robin:
			*rr = true;
			m = 0;
			break;
		}
	}
	return m;
}

struct choice {
	ipv6_route *best = nullptr;
	int score = -1;
	bool rr = false;
	bool reach_used = false;
	bool contested = false;	// more than one candidate, or one excluded
};

void
consider(choice *c, ipv6_route *rt, int oif, int flags)
{
	if (ipv6_route_expired(rt))
		return;
	bool rr = false;
	const int m = score_route(rt, oif, flags, &rr, &c->reach_used);
	if (c->best || m < 0)
		c->contested = true;
	if (m > c->score) {
		c->best = rt;
		c->score = m;
		c->rr = rr;
	}
}

// What a selection found beyond its answer.
struct selection_trace {
	bool reach_used = false;	// a gateway's reachability changed a score
	bool contested = false;		// the answer was not the one candidate there was
};

ipv6_route *
select_round_robin(ipv6_route *null_entry, fib6_tree_node *fn, int oif, int flags,
		   selection_trace *trace)
{
	ipv6_route *h = fn->rr_ptr ? fn->rr_ptr : fn->leaf;
	if (!fn->rr_ptr)
		fn->rr_ptr = h;
	const u32 metric = h->metric;
	choice c;
	for (ipv6_route *rt = h; rt && rt->metric == metric; rt = ipv6_route_next(rt))
		consider(&c, rt, oif, flags);
	for (ipv6_route *rt = fn->leaf; rt && rt != h && rt->metric == metric;
	     rt = ipv6_route_next(rt))
		consider(&c, rt, oif, flags);
	if (c.best && c.rr) {
		ipv6_route *next = ipv6_route_next(h);
		if (!next || next->metric != metric)
			next = fn->leaf;
		if (next != h)
			fn->rr_ptr = next;
	}
	trace->reach_used |= c.reach_used;
	trace->contested |= c.contested;
	return c.best ? c.best : null_entry;
}

u32
flow_hash(const flow_key *fl)
{
	const flow_ipv6 &f = fl->u.ip6;
	u32 v = fl->common.proto;
	for (unsigned i = 0; i < 4; i++) {
		u32 d, s;
		__builtin_memcpy(&d, f.daddr + 4 * i, 4);
		__builtin_memcpy(&s, f.saddr + 4 * i, 4);
		v ^= d ^ s;
	}
	switch (fl->common.proto) {
	case 6:
	case 17:
	case 132:
		v ^= f.transport.ports.sport ^ f.transport.ports.dport;
		break;
	case 58:
		v ^= f.transport.icmp.type ^ f.transport.icmp.code;
		break;
	}
	v ^= f.flowlabel;
	return v ^ (v >> 7) ^ (v >> 12);
}

ipv6_route *
pick_sibling(ipv6_route *m, const flow_key *fl, int oif, int flags, bool *reach_used)
{
	const u32 n = flow_hash(fl) % (m->sibling_count + 1);
	if (!n)
		return m;
	u32 i = 0;
	list_link *pos;
	list_for_each(pos, &m->siblings) {
		if (++i == n) {
			ipv6_route *sib = container_of(pos, ipv6_route, siblings);
			bool rr = false;
			return score_route(sib, oif, flags, &rr, reach_used) < 0 ? m : sib;
		}
	}
	return m;
}

// The next node up with routes to select from, or null at the table's root.
fib6_tree_node *
backtrack(fib6_tree_node *fn, const in6_addr *saddr)
{
	for (;;) {
		if (fn->flags & RTN_TL_ROOT)
			return nullptr;
		fib6_tree_node *pn = fn->parent;
		if (pn->subtree && pn->subtree != fn)
			fn = fib6_longest_match(pn->subtree, nullptr, saddr);
		else
			fn = pn;
		if (fn->flags & RTN_RTINFO)
			return fn;
	}
}

ipv6_route *
match_device(net_namespace *net, ipv6_route *r, int oif, const in6_addr *saddr, int flags)
{
	const bool strict = flags & RT6_LOOKUP_F_IFACE;
	if (!oif && ipv6_addr_any(saddr))
		return r;
	ipv6_route *local = nullptr;
	for (ipv6_route *rt = r; rt; rt = ipv6_route_next(rt)) {
		const net_device *dev = rt->base.dev;
		if (!dev)
			continue;
		if (!oif) {
			if (ipv6_chk_addr(net, saddr, dev, strict))
				return rt;
			continue;
		}
		if (dev->ifindex == oif)
			return rt;
		if (!(dev->flags & IFF_LOOPBACK))
			continue;
		if (!rt->idev || in6_dev_netdev(rt->idev)->ifindex != oif) {
			if (strict)
				continue;
			if (local && local->idev && in6_dev_netdev(local->idev)->ifindex == oif)
				continue;
		}
		local = rt;
	}
	if (!oif)
		return r;
	if (local)
		return local;
	return strict ? fib6_null_entry(net) : r;
}

const in6_addr *
flow_daddr(const flow_key *fl)
{
	return reinterpret_cast<const in6_addr *>(fl->u.ip6.daddr);
}

const in6_addr *
flow_saddr(const flow_key *fl)
{
	return reinterpret_cast<const in6_addr *>(fl->u.ip6.saddr);
}

void
mark_used(ipv6_route *rt)
{
	rt->base.use_count++;
	rt->base.last_use = jiffies;
}

ipv6_route *
resolve_cloning(net_namespace *net, fib6_route_table *t, int oif, flow_key *fl, int flags)
{
	ipv6_route *null_entry = fib6_null_entry(net);
	const int strict = flags & RT6_LOOKUP_F_IFACE;
	int reachable = ipv6_devconf_all_forwarding(net) ? 0 : RT6_LOOKUP_F_REACHABLE;
	const in6_addr *daddr = flow_daddr(fl), *saddr = flow_saddr(fl);
	for (int attempts = 3; attempts > 0; attempts--) {
		ipv6_route *rt;
		for (;;) {
			spin_bh_guard guard(&t->lock);
			fib6_tree_node *fn = fib6_longest_match(&t->root, daddr, saddr);
			selection_trace trace;
			// A table with nothing covering the destination has the null entry alone
			// at its root: no selection can find anything else.
			if (fn->leaf == null_entry && !null_entry->base.next)
				rt = null_entry;
			else
				for (;;) {
					rt = select_round_robin(null_entry, fn, oif, strict | reachable,
								&trace);
					if (rt->sibling_count) {
						trace.contested = true;
						rt = pick_sibling(rt, fl, oif, strict | reachable,
								  &trace.reach_used);
					}
					if (rt != null_entry)
						break;
					trace.contested = true;
					fn = backtrack(fn, saddr);
					if (!fn)
						break;
				}
			// Without reachability the search goes again. It would choose alike when
			// no gateway's reachability changed a score, or when the answer was the
			// one candidate on the first node, neither excluded nor climbed past.
			if ((rt == null_entry || (rt->flags & RTF_CACHE)) && reachable &&
			    trace.reach_used && (rt == null_entry || trace.contested)) {
				reachable = 0;
				continue;
			}
			dst_hold(&rt->base);
			break;
		}
		if (rt == null_entry || (rt->flags & RTF_CACHE)) {
			mark_used(rt);
			return rt;
		}
		ipv6_route *clone;
		if (!(rt->flags & (RTF_GATEWAY | RTF_NONEXTHOP))) {
			clone = ipv6_route_clone(rt, daddr);
			if (clone) {
				if (rt->dst_key.plen != 128 &&
				    ipv6_addr_equal(&rt->dst_key.addr, daddr))
					clone->flags |= RTF_ANYCAST;
				if (rt->src_key.plen) {
					clone->src_key.addr = *saddr;
					clone->src_key.plen = 128;
				}
			}
		} else if (!(rt->base.flags & DST_HOST)) {
			clone = ipv6_route_clone(rt, daddr);
		} else {
			mark_used(rt);
			return rt;
		}
		if (!clone) {
			// No entry to be had (memory, or the destination cache at max_size): the
			// route itself carries the packet, without a destination's own entry, rather
			// than an installed route answering as none.
			mark_used(rt);
			return rt;
		}
		clone->flags |= RTF_CACHE;
		dst_release(&rt->base);
		dst_hold(&clone->base);
		if (ipv6_route_insert(clone) == 0) {
			mark_used(clone);
			return clone;
		}
		// Another lookup inserted the same clone meanwhile; the last try's stays untabled.
		if (attempts == 1)
			return clone;
		dst_release(&clone->base);
	}
	return null_entry;	// not reached: the last attempt returns its candidate
}

bool
needs_strict_interface(const in6_addr *a)
{
	return ipv6_addr_is_multicast(a) || ipv6_addr_is_linklocal(a) || ipv6_addr_loopback(a);
}

// The flow of the IPv6 header at skb's data: destination, source, flow label.
void
flow_from_header(const sk_buff *skb, int oif, u32 mark, flow_key *fl)
{
	const auto *h = reinterpret_cast<const ipv6hdr *>(skb->data);
	*fl = {};
	fl->common.iif = 1;
	fl->common.oif = oif;
	fl->common.mark = mark;
	__builtin_memcpy(fl->u.ip6.daddr, &h->daddr, 16);
	__builtin_memcpy(fl->u.ip6.saddr, &h->saddr, 16);
	u32 word;
	__builtin_memcpy(&word, h, 4);
	fl->u.ip6.flowlabel = word & 0xffffff0f;
}

// The redirect key: the flow, then the router the redirect came from.
struct redirect_key {
	flow_key fl;
	in6_addr gateway;
};

ipv6_route *
resolve_redirect(net_namespace *net, fib6_route_table *t, flow_key *fl, int)
{
	const auto *key = reinterpret_cast<const redirect_key *>(fl);
	ipv6_route *null_entry = fib6_null_entry(net);
	const in6_addr *saddr = flow_saddr(fl);
	ipv6_route *rt = null_entry;
	spin_bh_guard guard(&t->lock);
	fib6_tree_node *fn = fib6_longest_match(&t->root, flow_daddr(fl), saddr);
	for (;;) {
		bool found = false;
		for (ipv6_route *r = fn->leaf; r; r = ipv6_route_next(r)) {
			if (ipv6_route_expired(r))
				continue;
			if (r->base.error) {
				// A reject route ends the search without climbing.
				dst_hold(&null_entry->base);
				return null_entry;
			}
			if ((r->flags & RTF_GATEWAY) && r->base.dev &&
			    r->base.dev->ifindex == fl->common.oif &&
			    ipv6_addr_equal(&key->gateway, &r->gateway)) {
				rt = r;
				found = true;
				break;
			}
		}
		if (found)
			break;
		fn = backtrack(fn, saddr);
		if (!fn)
			break;
	}
	dst_hold(&rt->base);
	return rt;
}

// The memos answer only in the receive softirq: whatever keeps the packet past it (a queue,
// a socket, the device) takes its own reference first.
bool
memos_may_answer()
{
	return preempt_count() & SOFTIRQ_COUNT_MASK;
}

// The rules' answer for a flow the memos do not know, remembered when it may be.
[[gnu::noinline]] ipv6_route *
rules_lookup_to_remember(net_namespace *net, flow_key *fl, int flags, ipv6_table_lookup lookup)
{
	const u32 generation = fib6_state(net)->lookup_generation, reads = neighbour_reads;
	ipv6_route *rt = ipv6_rules_lookup(net, fl, flags, lookup);
	if (neighbour_reads == reads)
		ipv6_route_memo_keep(net, fl, flags, reinterpret_cast<const void *>(lookup), rt,
				     generation);
	return rt;
}

// The rules' answer, from the flow's memo when it has one to trust. The hit is in line in
// each entry point and kept apart from the lookup, so that it pays for no more registers
// than it uses.
[[gnu::always_inline]] inline ipv6_route *
remembered_rules_lookup(net_namespace *net, flow_key *fl, int flags, ipv6_table_lookup lookup)
{
	// Memos are touched only with bottom halves off: nothing else runs meanwhile.
	if (!memos_may_answer())
		return ipv6_rules_lookup(net, fl, flags, lookup);
	if (ipv6_route *rt =
		    ipv6_route_memo_find(net, fl, flags, reinterpret_cast<const void *>(lookup)))
		return rt;
	return rules_lookup_to_remember(net, fl, flags, lookup);
}

void
redirect_with(net_namespace *net, sk_buff *skb, redirect_key *key)
{
	dst *entry =
		&ipv6_rules_lookup(net, &key->fl, RT6_LOOKUP_F_HAS_SADDR, resolve_redirect)->base;
	entry->ops->redirect(entry, nullptr, skb);
	dst_release(entry);
}

} // namespace

void
ip6_update_pmtu(sk_buff *skb, net_namespace *net, u32 mtu_be, int oif, u32 mark)
{
	if (!mark && net->ipv6.sysctl_fwmark_reflect)
		mark = skb->mark;
	flow_key fl;
	flow_from_header(skb, oif, mark, &fl);
	dst *entry = ip6_route_output(net, nullptr, &fl);
	if (!entry->error)
		entry->ops->update_pmtu(entry, nullptr, skb, __builtin_bswap32(mtu_be));
	dst_release(entry);
}

void
ip6_sk_update_pmtu(sk_buff *skb, sock *sk, u32 mtu_be)
{
	ip6_update_pmtu(skb, &init_net, mtu_be, sk->common.bound_dev_if, sk->mark);
}

void
ip6_redirect(sk_buff *skb, net_namespace *net, int oif, u32 mark)
{
	redirect_key key;
	flow_from_header(skb, oif, mark, &key.fl);
	const auto *h = reinterpret_cast<const ipv6hdr *>(skb->head + skb->l3_off);
	key.gateway = h->saddr;
	redirect_with(net, skb, &key);
}

void
ip6_sk_redirect(sk_buff *skb, sock *sk)
{
	ip6_redirect(skb, &init_net, sk->common.bound_dev_if, sk->mark);
}

void
ip6_redirect_from_nd(sk_buff *skb, net_namespace *net, int oif, u32 mark, const in6_addr *dest)
{
	const auto *h = reinterpret_cast<const ipv6hdr *>(skb->head + skb->l3_off);
	redirect_key key;
	key.fl = {};
	key.fl.common.iif = 1;
	key.fl.common.oif = oif;
	key.fl.common.mark = mark;
	__builtin_memcpy(key.fl.u.ip6.daddr, dest, 16);
	__builtin_memcpy(key.fl.u.ip6.saddr, &h->daddr, 16);
	key.gateway = h->saddr;
	redirect_with(net, skb, &key);
}

ipv6_route *
ipv6_route_resolve_plain(net_namespace *net, fib6_route_table *t, flow_key *fl, int flags)
{
	ipv6_route *null_entry = fib6_null_entry(net);
	const in6_addr *saddr = flow_saddr(fl);
	const int oif = fl->common.oif;
	ipv6_route *rt;
	{
		spin_bh_guard guard(&t->lock);
		fib6_tree_node *fn = fib6_longest_match(&t->root, flow_daddr(fl), saddr);
		for (;;) {
			rt = match_device(net, fn->leaf, oif, saddr, flags);
			bool unused = false;
			if (rt->sibling_count && !oif)
				rt = pick_sibling(rt, fl, oif, flags, &unused);
			if (rt != null_entry)
				break;
			fn = backtrack(fn, saddr);
			if (!fn)
				break;
		}
		dst_hold(&rt->base);
	}
	mark_used(rt);
	return rt;
}

ipv6_route *
ipv6_route_resolve_input(net_namespace *net, fib6_route_table *t, flow_key *fl, int flags)
{
	return resolve_cloning(net, t, fl->common.iif, fl, flags);
}

ipv6_route *
ipv6_route_resolve_output(net_namespace *net, fib6_route_table *t, flow_key *fl, int flags)
{
	return resolve_cloning(net, t, fl->common.oif, fl, flags);
}

namespace {

// The flags of a locally generated flow's lookup; its incoming interface becomes the
// loopback device's, as every output lookup's.
[[gnu::always_inline]] inline int
output_flags(const sock *sk, flow_key *fl)
{
	fl->common.iif = 1;
	int flags = 0;
	if ((sk && sk->common.bound_dev_if) || needs_strict_interface(flow_daddr(fl)))
		flags |= RT6_LOOKUP_F_IFACE;
	if (!ipv6_addr_any(flow_saddr(fl)))
		flags |= RT6_LOOKUP_F_HAS_SADDR;
	else if (const ipv6_sock_state *np = inet6_sk(sk))
		flags |= np->srcprefs << 3;
	return flags;
}

} // namespace

dst *
ip6_route_output(net_namespace *net, const sock *sk, flow_key *fl)
{
	const int flags = output_flags(sk, fl);
	return &remembered_rules_lookup(net, fl, flags, ipv6_route_resolve_output)->base;
}

dst *
ip6_route_output_borrowed(net_namespace *net, const sock *sk, flow_key *fl)
{
	if (!memos_may_answer())
		return nullptr;
	const int flags = output_flags(sk, fl);
	ipv6_route *rt = ipv6_route_memo_borrow_flow(
		net, fl, flags, reinterpret_cast<const void *>(ipv6_route_resolve_output));
	return rt ? &rt->base : nullptr;
}

namespace {

// The reply is the same flow as the last packet received, reversed: its interface is the
// packet's and its addresses are the packet's two, swapped.
bool
reverses(const ipv6_route_memo *in, const flow_key *fl)
{
	const u32 *w = reinterpret_cast<const u32 *>(fl);
	return !ipv6_route_memo_flow_diff(in, w[0], w + 9, w + 5);
}

// The kept reply stands: nothing changed in the tables and the forwarding setting, which
// weighs reachability, is as it was.
bool
reply_current(const net_namespace *net, const fib6_netns *fib, const ipv6_route_kept *k)
{
	return k->generation == fib->lookup_generation &&
	       k->flags == ipv6_route_memo_flags(net, k->flags & ~RT6_LOOKUP_F_REACHABLE);
}

// The output memo's answer for the reply, kept with the last packet's input memo, which the
// flow reverses. Its flags hang on nothing but the flow while the socket is bound to no
// device and the reply has its source (an unspecified one would bring in the socket's
// source preferences).
[[gnu::noinline]] dst *
reply_from_output_memo(net_namespace *net, const sock *sk, flow_key *fl)
{
	ipv6_route_memo *in = ipv6_route_memos(net)->last_input;
	const int flags = output_flags(sk, fl);
	const ipv6_route_memo *out = ipv6_route_memo_of_flow(
		net, fl, flags, reinterpret_cast<const void *>(ipv6_route_resolve_output));
	ipv6_route *rt = out ? ipv6_route_memo_use(&out->answer) : nullptr;
	if (!rt)
		return nullptr;
	if (flags & RT6_LOOKUP_F_HAS_SADDR)
		in->reply = out->answer;
	return &rt->base;
}

} // namespace

dst *
ip6_route_reply_borrowed(net_namespace *net, const sock *sk, flow_key *fl)
{
	fib6_netns *fib = memos_may_answer() ? ipv6_route_memos(net) : nullptr;
	ipv6_route_memo *in = fib ? fib->last_input : nullptr;
	if (!in || sk->common.bound_dev_if || !reverses(in, fl)) [[unlikely]]
		[[clang::musttail]] return ip6_route_output_borrowed(net, sk, fl);
	if (reply_current(net, fib, &in->reply)) {
		if (ipv6_route *rt = ipv6_route_memo_use(&in->reply)) {
			fl->common.iif = 1;	// as every output lookup leaves it
			return &rt->base;
		}
	}
	[[clang::musttail]] return reply_from_output_memo(net, sk, fl);
}

namespace {

int
input_flags(const net_device *dev, const in6_addr *daddr, int flags)
{
	if (needs_strict_interface(daddr) && dev->type != 779)
		flags |= RT6_LOOKUP_F_IFACE;
	return flags;
}

} // namespace

dst *
ipv6_route_input_lookup(net_namespace *net, net_device *dev, flow_key *fl, int flags)
{
	return &remembered_rules_lookup(net, fl, input_flags(dev, flow_daddr(fl), flags),
					ipv6_route_resolve_input)->base;
}

namespace {

// A received packet's header, where the driver left it.
const ipv6hdr *
received_header(const sk_buff *skb)
{
	return reinterpret_cast<const ipv6hdr *>(skb->head + skb->l3_off);
}

// The input route from the rules, remembered where the memos may be used.
[[gnu::noinline]] void
attach_looked_up(sk_buff *skb)
{
	const ipv6hdr *h = received_header(skb);
	net_device *dev = skb->dev;
	const int flags = input_flags(dev, &h->daddr, RT6_LOOKUP_F_HAS_SADDR);
	flow_key fl;
	flow_key_clear(&fl);
	fl.common.iif = dev->ifindex;
	fl.common.mark = skb->mark;
	fl.common.proto = h->nexthdr;
	__builtin_memcpy(fl.u.ip6.daddr, &h->daddr, 16);
	__builtin_memcpy(fl.u.ip6.saddr, &h->saddr, 16);
	u32 word;
	__builtin_memcpy(&word, h, 4);
	fl.u.ip6.flowlabel = word & 0xffffff0f;	// network order, version bits cleared
	ipv6_route *rt = memos_may_answer()
				 ? rules_lookup_to_remember(&init_net, &fl, flags,
							    ipv6_route_resolve_input)
				 : ipv6_rules_lookup(&init_net, &fl, flags, ipv6_route_resolve_input);
	skb->dst_ref = reinterpret_cast<uintptr_t>(&rt->base);
}

// The slot of the last received packet's answer for this packet: the same flow (its slot
// still holds that answer, as keeping a slot anew forgets it, so the slot's lookup is the
// input's and its output interface none) under the flags the same destination on the same
// device gave then, weighed for the forwarding setting now; null otherwise.
[[gnu::always_inline]] inline ipv6_route *
last_input_answer(const fib6_netns *fib, u32 iif, const u32 *daddr, const u32 *saddr)
{
	const ipv6_route_memo *last = fib->last_input;
	if (!last || last->answer.generation != fib->lookup_generation ||
	    last->answer.flags != ipv6_route_memo_flags(&init_net, fib->last_input_flags) ||
	    ipv6_route_memo_flow_diff(last, iif, daddr, saddr))
		return nullptr;
	return ipv6_route_memo_use(&last->answer);
}

// The memo's answer for a received packet, borrowed for the softirq: the last packet's flow
// again from its slot; any other is hashed to its slot.
[[gnu::always_inline]] inline ipv6_route *
remembered_input(const ipv6hdr *h, const net_device *dev)
{
	fib6_netns *fib = ipv6_route_memos(&init_net);
	if (!fib)
		return nullptr;
	const u32 iif = u32(dev->ifindex);
	const u32 *daddr = h->daddr.s6_addr32, *saddr = h->saddr.s6_addr32;
	if (ipv6_route *rt = last_input_answer(fib, iif, daddr, saddr))
		return rt;
	const auto *lookup = reinterpret_cast<const void *>(ipv6_route_resolve_input);
	const int flags = input_flags(dev, &h->daddr, RT6_LOOKUP_F_HAS_SADDR);
	ipv6_route_memo *m = ipv6_route_memo_slot_of(fib, 0, iif, daddr, saddr);
	ipv6_route *rt = ipv6_route_memo_answer(fib, m, 0, iif, daddr, saddr,
						ipv6_route_memo_flags(&init_net, flags), lookup);
	if (rt) {
		fib->last_input = m;
		fib->last_input_flags = flags;
	}
	return rt;
}

// skb without the route it held, then given its input route.
[[gnu::noinline, gnu::cold]] void
attach_instead(sk_buff *skb)
{
	skb_dst_drop(skb);
	ipv6_route_attach_input(skb);
}

} // namespace

// The usual packet, which holds no route and whose flow a memo knows, is answered from its
// header with no key built and no call, so this function keeps no frame; the rest go on by
// tail calls.
void
ipv6_route_attach_input(sk_buff *skb)
{
	if (skb->dst_ref) [[unlikely]]
		[[clang::musttail]] return attach_instead(skb);
	// Borrowed for the softirq.
	if (memos_may_answer()) {
		if (ipv6_route *rt = remembered_input(received_header(skb), skb->dev)) {
			skb->dst_ref = reinterpret_cast<uintptr_t>(&rt->base) | 1;
			return;
		}
	}
	[[clang::musttail]] return attach_looked_up(skb);
}

dst *
ip6_route_lookup(net_namespace *net, flow_key *fl, int flags)
{
	return &ipv6_rules_lookup(net, fl, flags, ipv6_route_resolve_plain)->base;
}

ipv6_route *
rt6_lookup(net_namespace *net, const in6_addr *daddr, const in6_addr *saddr, int oif,
	   bool strict)
{
	flow_key fl = {};
	fl.common.oif = oif;
	__builtin_memcpy(fl.u.ip6.daddr, daddr, 16);
	int flags = strict ? RT6_LOOKUP_F_IFACE : 0;
	if (saddr) {
		__builtin_memcpy(fl.u.ip6.saddr, saddr, 16);
		flags |= RT6_LOOKUP_F_HAS_SADDR;
	}
	dst *entry = ip6_route_lookup(net, &fl, flags);
	if (entry->error) {
		dst_release(entry);
		return nullptr;
	}
	return reinterpret_cast<ipv6_route *>(entry);
}

int
ipv6_route_source_address(net_namespace *net, const ipv6_route *rt, const in6_addr *daddr,
			  unsigned prefs, in6_addr *out)
{
	if (rt && rt->prefsrc.plen) {
		*out = rt->prefsrc.addr;
		return 0;
	}
	const net_device *dev = rt && rt->idev ? in6_dev_netdev(rt->idev) : nullptr;
	return ipv6_dev_get_saddr(net, dev, daddr, prefs, out);
}

bool
ipv6_peer_rate_allow(net_namespace *net, const in6_addr *addr, int timeout)
{
	inetpeer_addr key{};
	memcpy(key.a, addr, sizeof(key.a));
	key.family = 10;
	inet_peer *peer = inet_getpeer(ipv6_route_state(net)->peers, &key, 1);
	const bool allowed = inet_peer_xrlim_allow(peer, timeout);
	if (peer)
		inet_putpeer(peer);
	return allowed;
}

} // namespace kernel
