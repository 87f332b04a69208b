// The receive side of the transform protocols on IPv6: one chain of module handlers per
// protocol (ESP, AH, IPcomp), highest priority first. IPv6 gets a protocol's upper-layer
// handler only while its chain holds a handler, so nothing is delivered here before a
// module registers.
#include <kernel/errno.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/xfrm/xfrm_protocol_chain.h>
#include <kernel/printk/printk.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/net/xfrm/xfrm_input.h>

#include "xfrm6_private.h"

namespace kernel {

namespace {

// Connects IPv6's upper-layer dispatch to the handler chains in chains. A received packet enters
// through receive_on and walks its protocol's chain with refuse as the fallback; an error enters
// through error_on and walks the same chain. The register and deregister functions change a chain
// and hand over add_upper or del_upper, which attach or detach that protocol's inet6_protocol
// entry. The framework's own callback arrives separately, through input_ops.
xfrm_protocol_chains<xfrm6_protocol> chains = XFRM_PROTOCOL_CHAINS_INITIALIZER(chains);

void
refuse(sk_buff *skb)
{
	// The ICMPv6 error quotes the packet, so it goes out before the packet is freed.
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0);
	kfree_skb(skb);
}

int
receive(sk_buff *skb, xfrm6_protocol *chain)
{
	// The control block may still hold what an earlier layer left in it, so the tunnel pointer is
	// cleared before a handler can read it.
	XFRM_CB(skb)->spi.tunnel = nullptr;
	return xfrm_protocol_chain_receive(
		chain, skb, [skb](xfrm6_protocol *h) { return h->handler(skb); }, refuse);
}

// The upper-layer handler of protocol P.
template <u8 P>
int
receive_on(sk_buff *skb)
{
	return receive(skb, *chains.of(P));
}

// Offers the error to the handlers in chain order until one returns 0. A handler without
// err_handler is skipped: if the first has none, the second returns -ENOENT and the third 0, a
// fourth is not asked.
void
error(xfrm6_protocol *chain, sk_buff *skb, void *opt, u8 type, u8 code, int offset, u32 info)
{
	for (xfrm6_protocol *h = chain; h; h = h->next)
		if (h->err_handler &&
		    !h->err_handler(skb, static_cast<ipv6_packet_state *>(opt), type, code, offset,
				    info))
			return;
}

template <u8 P>
void
error_on(sk_buff *skb, void *opt, u8 type, u8 code, int offset, u32 info)
{
	error(*chains.of(P), skb, opt, type, code, offset, info);
}

const inet6_protocol esp_protocol = {nullptr, receive_on<IPPROTO_ESP>, error_on<IPPROTO_ESP>,
				     INET6_PROTO_NOPOLICY};
const inet6_protocol ah_protocol = {nullptr, receive_on<IPPROTO_AH>, error_on<IPPROTO_AH>,
				    INET6_PROTO_NOPOLICY};
const inet6_protocol comp_protocol = {nullptr, receive_on<IPPROTO_COMP>,
				      error_on<IPPROTO_COMP>, INET6_PROTO_NOPOLICY};

// add_upper and del_upper both pick the entry here, so it is removed by the same pointer it was
// added with.
const inet6_protocol *
upper_of(u8 protocol)
{
	return xfrm_protocol_pick(protocol, &esp_protocol, &ah_protocol, &comp_protocol);
}

int
add_upper(u8 protocol)
{
	return inet6_add_protocol(upper_of(protocol), protocol);
}

int
del_upper(u8 protocol)
{
	return inet6_del_protocol(upper_of(protocol), protocol);
}

int
rcv_cb(sk_buff *skb, u8 protocol, int err)
{
	return chains.callback(protocol, skb, err);
}

xfrm_input_afinfo input_ops = {AF_INET6, nullptr, rcv_cb};

} // namespace

int
xfrm6_protocol_register(xfrm6_protocol *handler, u8 protocol)
{
	return xfrm_protocol_chain_register(&chains, handler, protocol, add_upper,
					    "xfrm6_protocol_register");
}

int
xfrm6_protocol_deregister(xfrm6_protocol *handler, u8 protocol)
{
	return xfrm_protocol_chain_deregister(&chains, handler, protocol, del_upper,
					      "xfrm6_protocol_deregister");
}

int
xfrm6_input_ops_register()
{
	return xfrm_input_register_afinfo(&input_ops);
}

void
xfrm6_input_ops_unregister()
{
	(void)xfrm_input_unregister_afinfo(&input_ops);
}

} // namespace kernel
