// The receive side of the transform protocols on IPv4: one chain of module handlers per
// protocol (ESP, AH, IPcomp), highest priority first. IPv4 gets a protocol's upper-layer
// handler only while its chain holds a handler, so nothing is delivered here before a
// module registers.
#include <kernel/errno.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/xfrm/xfrm_protocol_chain.h>
#include <kernel/printk/printk.h>
#include <uapi/net/icmp.h>
#include <uapi/net/in.h>
#include <lib/compiler.h>
#include <kernel/net/xfrm/xfrm_family.h>
#include <kernel/net/xfrm/xfrm_input.h>

#include "xfrm4_private.h"

namespace kernel {

namespace {

xfrm_protocol_chains<xfrm4_protocol> chains = XFRM_PROTOCOL_CHAINS_INITIALIZER(chains);

void
fill_spi_cb(sk_buff *skb)
{
	XFRM_CB(skb)->spi = {nullptr, 16, 2};
}

void
refuse(sk_buff *skb)
{
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
	kfree_skb(skb);
}

int
receive(sk_buff *skb, xfrm4_protocol *chain)
{
	XFRM_CB(skb)->spi.tunnel = nullptr;
	return xfrm_protocol_chain_receive(
		chain, skb, [skb](xfrm4_protocol *h) { return h->handler(skb); }, refuse);
}

// The upper-layer handler of protocol P.
template <u8 P>
int
receive_on(sk_buff *skb)
{
	return receive(skb, *chains.of(P));
}

void
error(xfrm4_protocol *chain, sk_buff *skb, u32 info)
{
	for (xfrm4_protocol *h = chain; h; h = h->next)
		if (h->err_handler && !h->err_handler(skb, info))
			return;
}

template <u8 P>
void
error_on(sk_buff *skb, u32 info)
{
	error(*chains.of(P), skb, info);
}

constexpr u8 handler_flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK;
const inet_protocol esp_protocol = {nullptr, receive_on<IPPROTO_ESP>, error_on<IPPROTO_ESP>,
				    handler_flags};
const inet_protocol ah_protocol = {nullptr, receive_on<IPPROTO_AH>, error_on<IPPROTO_AH>,
				   handler_flags};
const inet_protocol comp_protocol = {nullptr, receive_on<IPPROTO_COMP>,
				     error_on<IPPROTO_COMP>, handler_flags};

const inet_protocol *
upper_of(u8 protocol)
{
	return xfrm_protocol_pick(protocol, &esp_protocol, &ah_protocol, &comp_protocol);
}

int
add_upper(u8 protocol)
{
	return inet_add_protocol(upper_of(protocol), protocol);
}

int
del_upper(u8 protocol)
{
	return inet_del_protocol(upper_of(protocol), protocol);
}

int
rcv_cb(sk_buff *skb, u8 protocol, int err)
{
	return chains.callback(protocol, skb, err);
}

xfrm_input_afinfo input_ops = {2, nullptr, rcv_cb};

} // namespace

int
xfrm4_rcv(sk_buff *skb)
{
	fill_spi_cb(skb);
	return xfrm_input(xfrm_net_of(dev_net(skb->dev)), skb, ip_hdr(skb)->protocol, 0, 0);
}

int
xfrm4_rcv_encap(sk_buff *skb, int nexthdr, u32 spi, int encap_type)
{
	fill_spi_cb(skb);
	XFRM_CB(skb)->spi.tunnel = nullptr;
	xfrm4_protocol **chain = chains.of(static_cast<u8>(nexthdr));
	return xfrm_protocol_chain_receive(
		chain ? *chain : nullptr, skb,
		[=](xfrm4_protocol *h) { return h->input_handler(skb, nexthdr, spi, encap_type); },
		refuse);
}

int
xfrm4_protocol_register(xfrm4_protocol *handler, u8 protocol)
{
	return xfrm_protocol_chain_register(&chains, handler, protocol, add_upper,
					    "xfrm4_protocol_register");
}

int
xfrm4_protocol_deregister(xfrm4_protocol *handler, u8 protocol)
{
	return xfrm_protocol_chain_deregister(&chains, handler, protocol, del_upper,
					      "xfrm4_protocol_deregister");
}

__init void
xfrm4_protocol_init()
{
	if (xfrm_input_register_afinfo(&input_ops))
		printk(KERN_ERR "xfrm4: the input operations could not register\n");
}

} // namespace kernel
