// The receive side of the transform protocols on IPv6: one chain of module handlers per
// protocol (ESP, AH, IPcomp), highest priority first. IPv6 gets a protocol's upper-layer
// handler only while its chain holds a handler, so nothing is delivered here before a
// module registers.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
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

xfrm6_protocol *esp_chain;
xfrm6_protocol *ah_chain;
xfrm6_protocol *comp_chain;
mutex chains_mutex = MUTEX_INITIALIZER(chains_mutex);

xfrm6_protocol **
chain_of(u8 protocol)
{
	return xfrm_protocol_chain_of(protocol, &esp_chain, &ah_chain, &comp_chain);
}

int
receive(sk_buff *skb, xfrm6_protocol *chain)
{
	XFRM_CB(skb)->spi.tunnel = nullptr;
	for (xfrm6_protocol *h = chain; h; h = h->next) {
		const int ret = h->handler(skb);
		if (ret != -EINVAL)
			return ret;
	}
	icmpv6_send(skb, ICMPV6_DEST_UNREACH, ICMPV6_PORT_UNREACH, 0);
	kfree_skb(skb);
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
error(xfrm6_protocol *chain, sk_buff *skb, void *opt, u8 type, u8 code, int offset, u32 info)
{
	for (xfrm6_protocol *h = chain; h; h = h->next)
		if (h->err_handler &&
		    !h->err_handler(skb, static_cast<ipv6_packet_state *>(opt), type, code, offset,
				    info))
			return;
}

void
esp_error(sk_buff *skb, void *opt, u8 type, u8 code, int offset, u32 info)
{
	error(esp_chain, skb, opt, type, code, offset, info);
}

void
ah_error(sk_buff *skb, void *opt, u8 type, u8 code, int offset, u32 info)
{
	error(ah_chain, skb, opt, type, code, offset, info);
}

void
comp_error(sk_buff *skb, void *opt, u8 type, u8 code, int offset, u32 info)
{
	error(comp_chain, skb, opt, type, code, offset, info);
}

const inet6_protocol esp_protocol = {nullptr, esp_receive, esp_error, INET6_PROTO_NOPOLICY};
const inet6_protocol ah_protocol = {nullptr, ah_receive, ah_error, INET6_PROTO_NOPOLICY};
const inet6_protocol comp_protocol = {nullptr, comp_receive, comp_error, INET6_PROTO_NOPOLICY};

const inet6_protocol *
upper_of(u8 protocol)
{
	return protocol == IPPROTO_ESP  ? &esp_protocol
	       : protocol == IPPROTO_AH ? &ah_protocol
					: &comp_protocol;
}

int
rcv_cb(sk_buff *skb, u8 protocol, int err)
{
	xfrm6_protocol **chain = chain_of(protocol);
	return chain ? xfrm_protocol_chain_callback(*chain, skb, err) : 0;
}

xfrm_input_afinfo input_ops = {AF_INET6, nullptr, rcv_cb};

} // namespace

int
xfrm6_protocol_register(xfrm6_protocol *handler, u8 protocol)
{
	xfrm6_protocol **chain = chain_of(protocol);
	if (!chain)
		return -EINVAL;
	bool was_empty;
	{
		mutex_guard guard(&chains_mutex);
		was_empty = !*chain;
		if (const int err = xfrm_protocol_chain_insert(chain, handler))
			return err;
	}
	if (was_empty && inet6_add_protocol(upper_of(protocol), protocol)) {
		printk(KERN_ERR "%s: can't add protocol\n", "xfrm6_protocol_register");
		return -EAGAIN;
	}
	return 0;
}

int
xfrm6_protocol_deregister(xfrm6_protocol *handler, u8 protocol)
{
	xfrm6_protocol **chain = chain_of(protocol);
	if (!chain)
		return -EINVAL;
	int err;
	{
		mutex_guard guard(&chains_mutex);
		err = xfrm_protocol_chain_remove(chain, handler);
		if (!err && !*chain && inet6_del_protocol(upper_of(protocol), protocol)) {
			printk(KERN_ERR "%s: can't remove protocol\n", "xfrm6_protocol_deregister");
			err = -EAGAIN;
		}
	}
	synchronize_net();
	return err;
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
