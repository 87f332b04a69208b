// What the framework's own files share: per-namespace set-up of each database.
#pragma once

#include <kernel/net/xfrm/xfrm.h>
#include <lib/byteorder.h>

namespace kernel {

int xfrm_policy_net_init(xfrm_net *net);
void xfrm_policy_net_fini(xfrm_net *net);
int xfrm_state_net_init(xfrm_net *net);
void xfrm_state_net_fini(xfrm_net *net);

// Socket policies, under the policy lock: linked with a fresh index of dir (3-5) and a
// reference for the tables, unlinked (false when they were not linked), retired.
void xfrm_policy_link_socket(xfrm_net *net, xfrm_policy *pol, int dir) REQUIRES(net->policy_lock);
bool xfrm_policy_unlink_socket(xfrm_net *net, xfrm_policy *pol, int dir) REQUIRES(net->policy_lock);
void xfrm_policy_kill(xfrm_policy *pol);

// The state tables, under the state lock: the by-destination chain of these parameters,
// and linking a new state into every table.
hlist_head *xfrm_state_bydst_chain(xfrm_net *net, const xfrm_ip_address *daddr,
				   const xfrm_ip_address *saddr, u32 reqid, u16 family)
	REQUIRES(net->state_lock);
void xfrm_state_link_locked(xfrm_net *net, xfrm_state *x) REQUIRES(x->lock, net->state_lock);
xfrm_state *xfrm_state_lookup_locked(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr,
				     u32 spi, u8 proto, u16 family) REQUIRES(net->state_lock);

[[gnu::always_inline]] inline bool
xfrm_addr_equal(const xfrm_ip_address *a, const xfrm_ip_address *b, u16 family)
{
	if (family == 2)
		return a->a4 == b->a4;
	// By word: the library's compare goes byte by byte behind a call.
	return !((a->a6[0] ^ b->a6[0]) | (a->a6[1] ^ b->a6[1]) | (a->a6[2] ^ b->a6[2]) |
		 (a->a6[3] ^ b->a6[3]));
}

[[gnu::always_inline]] inline bool
xfrm_addr_any(const xfrm_ip_address *a, u16 family)
{
	static constexpr xfrm_ip_address zero{};
	return xfrm_addr_equal(a, &zero, family);
}

// A state that may carry output of these parameters: not receive-only, a source equal to
// saddr or zero on either side.
inline bool
xfrm_state_serves(const xfrm_state *x, u32 mark, const xfrm_ip_address *daddr,
		  const xfrm_ip_address *saddr, u16 family, u32 reqid, u8 mode, u8 proto)
{
	return x->family == family && x->reqid == reqid && (mark & x->mark.m) == x->mark.v &&
	       !(x->flags & XFRM_STATE_WILDRECV) && xfrm_addr_equal(&x->daddr, daddr, family) &&
	       (xfrm_addr_equal(&x->saddr, saddr, family) || xfrm_addr_any(&x->saddr, family) ||
		xfrm_addr_any(saddr, family)) &&
	       x->mode == mode && x->proto == proto;
}

// The by-SPI bucket of these parameters.
[[gnu::always_inline]] inline u32
xfrm_hash_byspi(const xfrm_ip_address *d, u32 spi, u8 proto, u16 family, u32 hmask)
{
	u32 b = 0;
	if (family == 2)
		b = be32_to_cpu(d->a4);
	else if (family == 10)
		b = be32_to_cpu(d->a6[2] ^ d->a6[3]);
	const u32 h = spi ^ proto ^ b;
	return (h ^ (h >> 10) ^ (h >> 20)) & hmask;
}

// The by-SPI walk, in line where every received IPsec header takes one: the state of
// these parameters other than self, under the state lock.
[[gnu::always_inline]] inline xfrm_state *
xfrm_state_find_byspi_locked(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr, u32 spi,
			     u8 proto, u16 family, const xfrm_state *self = nullptr)
	REQUIRES(net->state_lock)
{
	xfrm_state *x;
	hlist_for_each_entry(x, &net->state_byspi[xfrm_hash_byspi(daddr, spi, proto, family,
								   net->state_hmask)], byspi)
		if (x != self && x->family == family && x->spi == spi && x->proto == proto &&
		    xfrm_addr_equal(&x->daddr, daddr, family) && (mark & x->mark.m) == x->mark.v)
			return x;
	return nullptr;
}

// xfrm_state_lookup with bottom halves already off, as on the receive path: the lock
// alone then does.
[[gnu::always_inline]] inline xfrm_state *
xfrm_state_lookup_bh_off(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr, u32 spi,
			 u8 proto, u16 family)
{
	spin_guard guard(&net->state_lock);
	xfrm_state *x = xfrm_state_find_byspi_locked(net, mark, daddr, spi, proto, family);
	if (x)
		xfrm_state_hold(x);
	return x;
}

// Asks each key manager in turn to compile a socket option's bytes until one sets *dir to
// 0 or more; its policy (with a reference), or null with the last *dir.
xfrm_policy *xfrm_km_compile_policy(sock *sk, int optname, u8 *data, int len, int *dir);

// The policy lifetime timer's function (its data is the policy).
void xfrm_policy_timer_fire(unsigned long data);

} // namespace kernel

namespace kernel {

// Serialises the policy tables' resize and rebuild works of every namespace.
extern mutex xfrm_hash_resize_lock;
// The threshold rebuild work's function.
void xfrm_policy_threshold_rehash(work_struct *work);

} // namespace kernel
