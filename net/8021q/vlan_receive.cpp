// The delivery of received tagged frames to the VLAN device of their tag, for the receive
// core: the device found in the real device's table, the frame made private when shared,
// its tag written back when the device keeps tags visible, its priority and the counters.
//
// Runs in the receive softirq under RCU; the tables are read, never changed, here.
#include <kernel/locking/rcupdate.h>
#include <kernel/net/etherdevice.h>
#include <kernel/net/if_vlan.h>
#include <kernel/net/skbuff.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/if_ether.h>
#include <uapi/if_packet.h>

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

// The VLAN device of a received tag; the id has 12 bits, so only the protocol needs a check.
[[gnu::always_inline]] inline net_device *
vlan_device_of(const vlan_real_dev_state *table, u16 proto, u16 vid)
{
	unsigned pidx;
	if (proto == cpu_to_be16(ETH_P_8021Q))
		pidx = 0;
	else if (proto == cpu_to_be16(ETH_P_8021AD))
		pidx = 1;
	else
		return nullptr;
	net_device **array = table->vlan_devices_arrays[pidx][vid / VLAN_GROUP_ARRAY_PART_LEN];
	return array ? array[vid % VLAN_GROUP_ARRAY_PART_LEN] : nullptr;
}

// The frame now received by the VLAN device, addressed to it when it carries its address.
[[gnu::always_inline]] inline void
deliver_to(sk_buff *skb, net_device *vlan_dev)
{
	skb->dev = vlan_dev;
	if (skb->packet_type == PACKET_OTHERHOST &&
	    ether_addr_equal(skb->head + skb->l2_off, vlan_dev->dev_addr))
		skb->packet_type = PACKET_HOST;
}

// The frame's priority from the tag and the device's counters.
[[gnu::always_inline]] inline void
deliver_account(sk_buff *skb, vlan_device_state *vlan, u16 tci)
{
	skb->priority = vlan->ingress_priority_map[tci >> VLAN_PRIO_SHIFT];
	skb->vlan_tag = 0;
	vlan->rx_packets++;
	vlan->rx_bytes += skb->len;
	if (skb->packet_type == PACKET_MULTICAST)
		vlan->rx_multicast++;
}

// Delivery when the buffer is shared (it is replaced by a clone of its own) or the device
// keeps its tags visible (the tag goes back into the data); out of line, so that the usual
// delivery needs no saved registers.
[[gnu::noinline]] bool
deliver_slow(sk_buff **pskb, net_device *vlan_dev, u16 proto, u16 tci)
{
	sk_buff *skb = *pskb;
	if (skb_shared(skb)) {
		sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		*pskb = skb = clone;
		if (!skb)
			return false;
	}
	deliver_to(skb, vlan_dev);
	vlan_device_state *vlan = vlan_dev_priv(vlan_dev);
	if (!(vlan->flags & VLAN_FLAG_REORDER_HDR)) {
		*pskb = skb = reinsert_tag(skb, proto, tci);
		if (!skb)
			return false;
	}
	deliver_account(skb, vlan, tci);
	return true;
}

} // namespace

bool
vlan_receive_deliver(sk_buff **pskb)
{
	sk_buff *skb = *pskb;
	const auto *table = static_cast<const vlan_real_dev_state *>(rcu_dereference(skb->dev->vlan_info));
	if (!table)
		return false;
	const u16 tci = static_cast<u16>(skb->vlan_tag & ~VLAN_TAG_PRESENT);
	const u16 proto = skb->vlan_tpid;
	net_device *vlan_dev = vlan_device_of(table, proto, tci & VLAN_VID_MASK);
	if (!vlan_dev)
		return false;
	vlan_device_state *vlan = vlan_dev_priv(vlan_dev);
	if (skb_shared(skb) || !(vlan->flags & VLAN_FLAG_REORDER_HDR))
		return deliver_slow(pskb, vlan_dev, proto, tci);
	deliver_to(skb, vlan_dev);
	deliver_account(skb, vlan, tci);
	return true;
}

} // namespace kernel
