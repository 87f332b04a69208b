// The delivery of received tagged frames to the VLAN device of their tag when the receive
// core's in-line delivery (<kernel/net/dev/if_vlan.h>) cannot take them: the frame made
// private when shared, its tag written back when the device keeps tags visible.
//
// Runs in the receive softirq under RCU; the tables are read, never changed, here.
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/if_vlan.h>
#include <kernel/net/core/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>

#include "vlan.h"

namespace kernel {

namespace {

// The tag back into the data behind the addresses, for devices that keep it visible.
[[gnu::noinline]] sk_buff *
reinsert_tag(sk_buff *skb, u16 proto, u16 tci)
{
	const unsigned mac_len = skb->l3_off - skb->l2_off;
	skb_push(skb, mac_len);
	if (skb_cow(skb, VLAN_HLEN)) {
		kfree_skb(skb);
		return nullptr;
	}
	u8 *front = skb_push(skb, VLAN_HLEN);
	ether_addr_pair_move(front, front + VLAN_HLEN);
	memcpy(front + 2 * ETH_ALEN, &proto, 2);
	put_be16(tci, front + 2 * ETH_ALEN + 2);
	skb->l2_off = static_cast<u16>(skb->data - skb->head);
	skb_pull(skb, mac_len + VLAN_HLEN);
	skb_reset_network_header(skb);
	skb->link_header_len = static_cast<u16>(skb->l3_off - skb->l2_off);
	return skb;
}

} // namespace

bool
vlan_receive_deliver_slow(sk_buff **pskb, net_device *vlan_dev)
{
	sk_buff *skb = *pskb;
	if (skb_shared(skb)) {
		sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		*pskb = skb = clone;
		if (!skb)
			return false;
	}
	vlan_deliver_to(skb, vlan_dev);
	vlan_device_state *vlan = vlan_dev_priv(vlan_dev);
	if (!(vlan->flags & VLAN_FLAG_REORDER_HDR)) {
		*pskb = skb = reinsert_tag(skb, skb->vlan_tpid,
					   static_cast<u16>(skb->vlan_tag & ~VLAN_TAG_PRESENT));
		if (!skb)
			return false;
	}
	vlan_deliver_account(skb, vlan);
	return true;
}

} // namespace kernel
