// The receive side of the transform protocols on IPv4: one chain of module handlers per
// protocol (ESP, AH, IPcomp), highest priority first. IPv4 gets a protocol's upper-layer
// handler only while its chain holds a handler, so nothing is delivered here before a
// module registers.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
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

xfrm4_protocol *esp_chain;
xfrm4_protocol *ah_chain;
xfrm4_protocol *comp_chain;
mutex chains_mutex = MUTEX_INITIALIZER(chains_mutex);

xfrm4_protocol **
chain_of(u8 protocol)
{
	return xfrm_protocol_chain_of(protocol, &esp_chain, &ah_chain, &comp_chain);
}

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
	for (xfrm4_protocol *h = chain; h; h = h->next) {
		const int ret = h->handler(skb);
		if (ret != -EINVAL)
			return ret;
	}
	refuse(skb);
	return 0;
}

int
esp_receive(sk_buff *skb)
{
	return receive(skb, esp_chain);
}

int
ah_receive(sk_buff *skb)
{
	return receive(skb, ah_chain);
}

int
comp_receive(sk_buff *skb)
{
	return receive(skb, comp_chain);
}

void
error(xfrm4_protocol *chain, sk_buff *skb, u32 info)
{
	for (xfrm4_protocol *h = chain; h; h = h->next)
		if (h->err_handler && !h->err_handler(skb, info))
			return;
}

void
esp_error(sk_buff *skb, u32 info)
{
	error(esp_chain, skb, info);
}

void
ah_error(sk_buff *skb, u32 info)
{
	error(ah_chain, skb, info);
}

void
comp_error(sk_buff *skb, u32 info)
{
	error(comp_chain, skb, info);
}

constexpr u8 handler_flags = INET_PROTO_NOPOLICY | INET_PROTO_NETNS_OK;
const inet_protocol esp_protocol = {nullptr, esp_receive, esp_error, handler_flags};
const inet_protocol ah_protocol = {nullptr, ah_receive, ah_error, handler_flags};
const inet_protocol comp_protocol = {nullptr, comp_receive, comp_error, handler_flags};

const inet_protocol *
upper_of(u8 protocol)
{
	return protocol == IPPROTO_ESP  ? &esp_protocol
	       : protocol == IPPROTO_AH ? &ah_protocol
					: &comp_protocol;
}

int
rcv_cb(sk_buff *skb, u8 protocol, int err)
{
	xfrm4_protocol **chain = chain_of(protocol);
	return chain ? xfrm_protocol_chain_callback(*chain, skb, err) : 0;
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
	xfrm4_protocol **chain = chain_of(static_cast<u8>(nexthdr));
	for (xfrm4_protocol *h = chain ? *chain : nullptr; h; h = h->next) {
		const int ret = h->input_handler(skb, nexthdr, spi, encap_type);
		if (ret != -EINVAL)
			return ret;
	}
	refuse(skb);
	return 0;
}

int
xfrm4_protocol_register(xfrm4_protocol *handler, u8 protocol)
{
	xfrm4_protocol **chain = chain_of(protocol);
	if (!chain)
		return -EINVAL;
	bool was_empty;
	{
		mutex_guard guard(&chains_mutex);
		was_empty = !*chain;
		if (const int err = xfrm_protocol_chain_insert(chain, handler))
			return err;
	}
	if (was_empty && inet_add_protocol(upper_of(protocol), protocol)) {
		printk(KERN_ERR "%s: can't add protocol\n", "xfrm4_protocol_register");
		return -EAGAIN;
	}
	return 0;
}

int
xfrm4_protocol_deregister(xfrm4_protocol *handler, u8 protocol)
{
	xfrm4_protocol **chain = chain_of(protocol);
	if (!chain)
		return -EINVAL;
	int err;
	{
		mutex_guard guard(&chains_mutex);
		err = xfrm_protocol_chain_remove(chain, handler);
		if (!err && !*chain && inet_del_protocol(upper_of(protocol), protocol)) {
			printk(KERN_ERR "%s: can't remove protocol\n", "xfrm4_protocol_deregister");
			err = -EAGAIN;
		}
	}
	synchronize_net();
	return err;
}

__init void
xfrm4_protocol_init()
{
	if (xfrm_input_register_afinfo(&input_ops))
		printk(KERN_ERR "xfrm4: the input operations could not register\n");
}

} // namespace kernel
