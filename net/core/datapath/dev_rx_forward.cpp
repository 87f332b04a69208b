// Handing a buffer from one device's transmit path to another's receive path (veth-like
// pairs, tunnels): the buffer is checked against the receiving device, scrubbed of what
// belonged to the sending side and classified as a received Ethernet frame.
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/checksum.h>

namespace kernel {

namespace {

constexpr unsigned vlan_hlen = 4;

bool
is_gso(const sk_buff *skb)
{
	return skb_shinfo(skb)->gso_size != 0;
}

} // namespace

bool
is_skb_forwardable(const net_device *dev, const sk_buff *skb)
{
	if (!(dev->flags & IFF_UP))
		return false;
	return skb->len <= dev->mtu + dev->hard_header_len + vlan_hlen || is_gso(skb);
}

int
__dev_forward_skb(net_device *dev, sk_buff *skb)
{
	if ((skb_shinfo(skb)->tx_marks & SKB_TX_ZEROCOPY) && skb_copy_ubufs(skb, GFP_ATOMIC)) {
		__atomic_fetch_add(&dev->rx_dropped, 1ul, __ATOMIC_RELAXED);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	if (!is_skb_forwardable(dev, skb)) {
		__atomic_fetch_add(&dev->rx_dropped, 1ul, __ATOMIC_RELAXED);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb_scrub_packet(skb, true);
	const u8 *header = skb->data;
	skb->protocol = eth_type_trans(skb, dev);
	// The receive checksum no longer covers the link header just pulled.
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->csum = csum_block_sub(skb->csum, csum_partial(header, ETH_HLEN, 0), 0);
	else if (skb->ip_summed == CSUM_PARTIAL &&
		 skb->partial.csum_from < skb_headroom(skb))
		skb->ip_summed = CSUM_NONE;
	return NET_RX_SUCCESS;
}

int
dev_forward_skb(net_device *dev, sk_buff *skb)
{
	const int ret = __dev_forward_skb(dev, skb);
	return ret ? ret : netif_rx(skb);
}

} // namespace kernel
