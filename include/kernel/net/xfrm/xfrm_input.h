// The IPsec packet paths: a packet's security path and control-area records, and the
// input and output entry points.
#pragma once

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/core/skbuff.h>
#include <lib/atomic.h>

namespace kernel {

// Security paths: the states removed on input, outermost first.
struct secpath {
	atomic_t refcnt;
	int len;
	xfrm_state *xvec[XFRM_MAX_DEPTH];
};
static_assert(__builtin_offsetof(secpath, refcnt) == 0, "a packet's counted record");

inline secpath *
skb_secpath(const sk_buff *skb)
{
	return reinterpret_cast<secpath *>(skb->ipsec_path);
}

// A copy of src (or an empty path) with one reference, or null (also before the cache
// "secpath_cache" is made by xfrm_secpath_init, from process context: 0 or -12).
secpath *secpath_dup(const secpath *src);
int xfrm_secpath_init();
// The packet's own security path, copied when it is shared, made when it has none; null
// without memory (the packet keeps what it had).
secpath *skb_secpath_private(sk_buff *skb);

// The IPsec records of a packet's control area.
struct xfrm_spi_cb {
	void *tunnel;		// set only by tunnel drivers
	u16 daddroff;		// destination address from the network header
	u16 family;
};
struct xfrm_seq_cb {
	u32 low;		// network order
	u32 hi;
};
// The network family's own record stays in front (IPv6 still needs its next-header
// offset once the transforms are off), the framework's fields behind it.
constexpr unsigned xfrm_family_cb_room = 24;
struct xfrm_tunnel_cb {
	alignas(8) u8 family_cb[xfrm_family_cb_room];
	xfrm_spi_cb spi;
	xfrm_seq_cb seq;
	u8 protocol;		// the next header the type returned
};
static_assert(sizeof(xfrm_tunnel_cb) <= sizeof(sk_buff::control_block));

inline xfrm_tunnel_cb *
XFRM_CB(sk_buff *skb)
{
	return reinterpret_cast<xfrm_tunnel_cb *>(skb->control_block);
}

// 0, 1 (not an IPsec protocol) or -22; spi and seq in network order.
int xfrm_read_spi_seq(sk_buff *skb, u8 nexthdr, u32 *spi, u32 *seq);
// Consumes the packet; always 0. encap_type < 0 resumes after an asynchronous type.
int xfrm_input(xfrm_net *net, sk_buff *skb, int nexthdr, u32 spi, int encap_type);
int xfrm_input_resume(xfrm_net *net, sk_buff *skb, int nexthdr);
int xfrm_prepare_input(xfrm_state *x, sk_buff *skb);
// Consumes the packet; 0 or the error.
int xfrm_output(sock *sk, sk_buff *skb);
int xfrm_output_resume(sk_buff *skb, int err);
int xfrm_inner_extract_output(xfrm_state *x, sk_buff *skb);
void xfrm_local_error(sk_buff *skb, int mtu);

} // namespace kernel
