// Building and sending ARP packets: requests, replies and announcements, each in a buffer
// of its own behind the device's link header.
#include <kernel/mm/gfp.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/netfilter.h>

#include "arp_internal.h"

namespace kernel {

namespace {

// The link headroom a device wants in front of a packet: its header and needed headroom,
// rounded down to 16, plus 16.
unsigned
arp_link_reserve(const net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16u;
}

// AX.25 and NET/ROM carry their own protocol number.
bool
arp_device_uses_ax25_numbers(const net_device *dev)
{
	return dev->type == ARPHRD_AX25 || dev->type == ARPHRD_NETROM;
}

int
arp_dev_queue_xmit(sk_buff *skb)
{
	return dev_queue_xmit(skb);
}

} // namespace

sk_buff *
arp_create(int op, int ptype, u32 dest_ip, net_device *dev, u32 src_ip, const u8 *dest_hw,
	   const u8 *src_hw, const u8 *target_hw)
{
	const unsigned reserve = arp_link_reserve(dev);
	sk_buff *skb = alloc_skb(arp_packet_len(dev) + reserve + dev->needed_tailroom, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	skb_reserve(skb, reserve);
	skb_reset_network_header(skb);
	u8 *p = skb_put(skb, arp_packet_len(dev));
	skb->dev = dev;
	skb->protocol = cpu_to_be16(ETH_P_ARP);
	if (!src_hw)
		src_hw = dev->dev_addr;
	if (!dest_hw)
		dest_hw = dev->broadcast;
	if (dev->header_ops && dev->header_ops->create &&
	    dev->header_ops->create(skb, dev, static_cast<u16>(ptype), dest_hw, src_hw,
				    skb->len) < 0) {
		kfree_skb(skb);
		return nullptr;
	}
	auto *arp = reinterpret_cast<arphdr *>(p);
	if (arp_device_uses_ax25_numbers(dev)) {
		arp->ar_hrd = cpu_to_be16(ARPHRD_AX25);
		arp->ar_pro = cpu_to_be16(0x00cc);
	} else {
		arp->ar_hrd = cpu_to_be16(dev->type);
		arp->ar_pro = cpu_to_be16(ETH_P_IP);
	}
	arp->ar_hln = dev->addr_len;
	arp->ar_pln = 4;
	arp->ar_op = cpu_to_be16(static_cast<u16>(op));
	p += sizeof(arphdr);
	memcpy(p, src_hw, dev->addr_len);
	p += dev->addr_len;
	memcpy(p, &src_ip, 4);
	p += 4;
	if (dev->type != ARPHRD_IEEE1394) {
		if (target_hw)
			memcpy(p, target_hw, dev->addr_len);
		else
			memset(p, 0, dev->addr_len);
		p += dev->addr_len;
	}
	memcpy(p, &dest_ip, 4);
	return skb;
}

void
arp_xmit(sk_buff *skb)
{
	(void)NF_HOOK(NFPROTO_ARP, NF_ARP_OUT, skb, nullptr, skb->dev, arp_dev_queue_xmit);
}

void
arp_send(int op, int ptype, u32 dest_ip, net_device *dev, u32 src_ip, const u8 *dest_hw,
	 const u8 *src_hw, const u8 *target_hw)
{
	if (dev->flags & IFF_NOARP)
		return;
	if (sk_buff *skb = arp_create(op, ptype, dest_ip, dev, src_ip, dest_hw, src_hw, target_hw))
		arp_xmit(skb);
}

} // namespace kernel
