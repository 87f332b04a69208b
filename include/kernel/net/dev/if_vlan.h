// What the receive and transmit paths ask of the VLAN layer, with the records they read:
// the VLAN device's private state, the real device's table of VLAN devices, the delivery of
// received tags and the tag step of the VLAN device's transmit. The receive core and the
// device layer's queue-less hand-over run the usual cases of both in line.
//
// Neither takes a lock: the tables are read under RCU and published whole, the egress
// mappings are linked in whole, and the counters are written only in the receive softirq
// or with bottom halves off, which on this one processor never interleave.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/byteorder.h>
#include <lib/list.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>

namespace kernel {

struct proc_dir_entry;

constexpr u16 VLAN_N_VID = 4096;
constexpr u16 VLAN_VID_MASK = 0x0FFF;
constexpr u16 VLAN_PRIO_SHIFT = 13;
constexpr unsigned VLAN_GROUP_ARRAY_SPLIT_PARTS = 8;
constexpr unsigned VLAN_GROUP_ARRAY_PART_LEN = VLAN_N_VID / VLAN_GROUP_ARRAY_SPLIT_PARTS;
constexpr unsigned VLAN_PROTO_NUM = 2;
constexpr unsigned VLAN_HLEN = 4;

// VLAN flags.
constexpr u16 VLAN_FLAG_REORDER_HDR = 0x1;
constexpr u16 VLAN_FLAG_GVRP = 0x2;
constexpr u16 VLAN_FLAG_LOOSE_BINDING = 0x4;
constexpr u16 VLAN_FLAG_MVRP = 0x8;

struct vlan_egress_mapping {
	u32 priority;
	u16 vlan_qos;		// tag priority in bits 15..13; 0: no mapping
	vlan_egress_mapping *next;
};

struct vlan_device_state {
	u32 nr_ingress_mappings;
	u32 ingress_priority_map[8];
	u32 nr_egress_mappings;
	vlan_egress_mapping *egress_priority_map[16];
	u16 vlan_proto;		// network order
	u16 vlan_id;
	u16 flags;
	net_device *real_dev;
	u8 real_dev_addr[6];
	proc_dir_entry *dent;
	// Written only in the receive softirq or with bottom halves off, which on this one
	// processor never interleave; readers hold interrupts off, so no write is torn.
	u64 rx_packets, rx_bytes, rx_multicast, tx_packets, tx_bytes;
	u32 rx_errors, tx_dropped;
	int nest_level;
	// Decided when the device is set up and again when its flags, its egress map or its
	// real device's features change (vlan_dev_tx_decide), so that the transmit need not
	// ask each frame: the tag of the VLAN id as it goes on the wire (vlan_tag_word), and
	// whether every frame takes that tag straight into its data (headers reordered, no
	// egress priorities, a real device that does not insert tags itself). The real device's
	// features are the one answer that may go stale between events, and that only moves a
	// tag between the data and the out-of-band fields, which the real device's pass inserts
	// in software when it has to.
	u32 tx_tag_word;
	bool tx_tag_as_kept;
};

inline vlan_device_state *
vlan_dev_priv(const net_device *dev)
{
	return static_cast<vlan_device_state *>(netdev_priv(dev));
}

inline bool
is_vlan_dev(const net_device *dev)
{
	return dev->priv_flags & IFF_802_1Q_VLAN;
}

// The VLAN table of a real device, on its vlan_info pointer.
struct vlan_real_dev_state {
	net_device *real_dev;
	u32 nr_vlan_devs;
	net_device **vlan_devices_arrays[VLAN_PROTO_NUM][VLAN_GROUP_ARRAY_SPLIT_PARTS];
	list_link vid_list;
	u32 nr_vids;
	rcu_head rcu;
};

// The VLAN device of a tag protocol (network order) and an id below VLAN_N_VID in a real
// device's table, or null.
[[gnu::always_inline]] inline net_device *
vlan_table_find(const vlan_real_dev_state *table, u16 proto, u16 vid)
{
	// Each protocol's half by its own constant offset: an index chosen first costs the
	// usual 802.1Q tag its arithmetic.
	const auto in_part = [vid](net_device **const *parts) -> net_device * {
		net_device **array = parts[vid / VLAN_GROUP_ARRAY_PART_LEN];
		return array ? array[vid % VLAN_GROUP_ARRAY_PART_LEN] : nullptr;
	};
	if (proto == cpu_to_be16(ETH_P_8021Q))
		return in_part(table->vlan_devices_arrays[0]);
	if (proto == cpu_to_be16(ETH_P_8021AD))
		return in_part(table->vlan_devices_arrays[1]);
	return nullptr;
}

// The received frame now the VLAN device's, addressed to it when it carries its address.
inline void
vlan_deliver_to(sk_buff *skb, net_device *vlan_dev)
{
	skb->dev = vlan_dev;
	if (skb->packet_type == PACKET_OTHERHOST &&
	    ether_addr_equal(skb->head + skb->l2_off, vlan_dev->dev_addr))
		skb->packet_type = PACKET_HOST;
}

// The received frame's priority from its tag's control value tci (host order; the
// present bit may be set), and the device's counters. The frame's fields are read before
// the counters are written, which the compiler cannot tell apart from them.
[[gnu::always_inline]] inline void
vlan_deliver_count(sk_buff *skb, vlan_device_state *vlan, u16 tci)
{
	const unsigned len = skb->len;
	const bool multicast = skb->packet_type == PACKET_MULTICAST;
	skb->priority = vlan->ingress_priority_map[tci >> VLAN_PRIO_SHIFT];
	snmp_add64(&vlan->rx_packets, 1);
	snmp_add64(&vlan->rx_bytes, len);
	if (multicast)
		snmp_add64(&vlan->rx_multicast, 1);
}

// The received frame's priority from its tag, the tag consumed, and the device's counters.
inline void
vlan_deliver_account(sk_buff *skb, vlan_device_state *vlan)
{
	vlan_deliver_count(skb, vlan, skb->vlan_tag);
	skb->vlan_tag = 0;
}

// vlan_receive_deliver for a shared buffer (replaced by a clone of its own) or a device
// that keeps its tags visible (the tag goes back into the data).
[[nodiscard]] bool vlan_receive_deliver_slow(sk_buff **pskb, net_device *vlan_dev);

// The VLAN device of the buffer's tag in the table of its device, or null.
[[gnu::always_inline]] inline net_device *
vlan_receive_find(const sk_buff *skb, const vlan_real_dev_state *table)
{
	return vlan_table_find(table, skb->vlan_tpid, skb->vlan_tag & VLAN_VID_MASK);
}

// Whether the usual delivery takes the buffer: one of its own, for a device that takes
// tags off. Anything else goes to vlan_receive_deliver_slow. known_own: the caller has
// found the buffer its own already.
template <bool known_own = false>
[[gnu::always_inline]] inline bool
vlan_receive_is_plain(const sk_buff *skb, const net_device *vlan_dev)
{
	return (known_own || !skb_shared(skb)) &&
	       (vlan_dev_priv(vlan_dev)->flags & VLAN_FLAG_REORDER_HDR);
}

// The usual delivery, for a buffer vlan_receive_is_plain takes.
[[gnu::always_inline]] inline void
vlan_receive_deliver_plain(sk_buff *skb, net_device *vlan_dev)
{
	vlan_deliver_to(skb, vlan_dev);
	vlan_deliver_account(skb, vlan_dev_priv(vlan_dev));
}

// The device a buffer the VLAN layer moved to vlan_dev arrived on: the real device, whose
// table held vlan_dev.
[[gnu::always_inline]] inline net_device *
vlan_arrival_dev(net_device *vlan_dev)
{
	return vlan_dev_priv(vlan_dev)->real_dev;
}

// vlan_receive_deliver with the table of the buffer's device already read.
[[nodiscard, gnu::always_inline]] inline bool
vlan_receive_deliver_by(sk_buff **pskb, const vlan_real_dev_state *table)
{
	sk_buff *skb = *pskb;
	net_device *vlan_dev = vlan_receive_find(skb, table);
	if (!vlan_dev)
		return false;
	if (!vlan_receive_is_plain(skb, vlan_dev))
		return vlan_receive_deliver_slow(pskb, vlan_dev);
	vlan_receive_deliver_plain(skb, vlan_dev);
	return true;
}

// True when the tagged buffer went to a VLAN device (its device changed); *pskb may become
// null when making it private failed. In line: the receive core's every tagged frame.
[[nodiscard, gnu::always_inline]] inline bool
vlan_receive_deliver(sk_buff **pskb)
{
	const auto *table =
		static_cast<const vlan_real_dev_state *>(rcu_dereference((*pskb)->dev->vlan_info));
	return table && vlan_receive_deliver_by(pskb, table);
}

// The tag priority bits the egress map gives a frame priority: 0 without a mapping.
[[nodiscard]] u16 vlan_egress_qos(const vlan_device_state *vlan, u32 priority);

// Whether the real device inserts tags of the VLAN device's protocol itself. The two
// features are the same bit of the two halves of the feature word, so one half is chosen
// and one bit tested.
inline bool
vlan_real_dev_inserts(const vlan_device_state *vlan)
{
	static_assert(NETIF_F_HW_VLAN_STAG_TX >> 32 == NETIF_F_HW_VLAN_CTAG_TX);
	const netdev_features_t features = vlan->real_dev->features;
	const u32 half = vlan->vlan_proto == cpu_to_be16(ETH_P_8021Q) ? u32(features)
								     : u32(features >> 32);
	return half & u32(NETIF_F_HW_VLAN_CTAG_TX);
}

// Whether the tag can be written straight into the frame's headroom, as the device layer
// would write it for a real device that cannot insert it: a plain frame (nothing to segment
// or checksum, whose features would decide) that owns at least a tag's room in front of it.
// Anything else carries the tag out of band, for the device layer to insert. known_plain:
// the caller has found nothing to segment or checksum already.
template <bool known_plain = false>
inline bool
vlan_tag_fits_headroom(const sk_buff *skb)
{
	uintptr_t declined = skb_headroom(skb) < VLAN_HLEN;
	if (!known_plain)
		declined |= (skb->ip_summed == CSUM_PARTIAL) | skb_shinfo(skb)->gso_size;
	return !declined && !skb_header_cloned(skb);
}

// The 4 tag bytes (protocol, then the control value, both in network order) as one word in
// the bytes' memory order.
constexpr u32
vlan_tag_word(u16 proto, u16 tci)
{
	const u32 tci_net = cpu_to_be16(tci);
	return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? proto | tci_net << 16
							 : u32(proto) << 16 | tci_net;
}

// The tag between the addresses and the type, as it goes on the wire: written as one word
// (vlan_tag_word). The link header's offset is left to the real device's pass, which sets
// it at the new start of the data.
inline void
vlan_tag_write(sk_buff *skb, u16 proto, u32 tag)
{
	u8 *front = skb->data - VLAN_HLEN;
	ether_addr_pair_move(front, skb->data);
	__builtin_memcpy(front + 2 * ETH_ALEN, &tag, sizeof tag);
	skb->data = front;
	skb->len += VLAN_HLEN;
	skb->protocol = proto;
}

// The device's tag with the tag priority bits qos on the frame (tag: the same tag as
// vlan_tag_word gives it): in its headroom when in_data and it fits there, out of band
// otherwise. known_plain as for vlan_tag_fits_headroom.
template <bool known_plain>
[[gnu::always_inline]] inline void
vlan_tag_place(sk_buff *skb, const vlan_device_state *vlan, u16 qos, u32 tag, bool in_data)
{
	if (in_data && vlan_tag_fits_headroom<known_plain>(skb)) {
		vlan_tag_write(skb, vlan->vlan_proto, tag);
	} else {
		skb->vlan_tpid = vlan->vlan_proto;
		skb->vlan_tag = static_cast<u16>(vlan->vlan_id | qos | VLAN_TAG_PRESENT);
	}
}

// The VLAN device's transmit up to the real device: the frame tagged (unless it already
// begins with a tag of this protocol and the device does not reorder headers), in its
// headroom or out of band, and moved to the real device. The caller sends it there and
// counts the result with vlan_dev_xmit_count. In line: the device layer's hand-over of a
// VLAN device runs it for every frame. known_plain as for vlan_tag_fits_headroom.
template <bool known_plain = false>
[[gnu::always_inline]] inline void
vlan_dev_xmit_tag(sk_buff *skb, const net_device *dev)
{
	const vlan_device_state *vlan = vlan_dev_priv(dev);
	if (vlan->tx_tag_as_kept) [[likely]] {
		vlan_tag_place<known_plain>(skb, vlan, 0, vlan->tx_tag_word, true);
	} else {
		u16 inner;
		__builtin_memcpy(&inner, skb->data + 2 * ETH_ALEN, sizeof inner);
		if ((vlan->flags & VLAN_FLAG_REORDER_HDR) || inner != vlan->vlan_proto) {
			const u16 qos = vlan->nr_egress_mappings ? vlan_egress_qos(vlan, skb->priority)
								 : 0;
			// The id's bits and the priority's are apart: their words join by an OR.
			const u32 tag = vlan->tx_tag_word | vlan_tag_word(0, qos);
			vlan_tag_place<known_plain>(skb, vlan, qos, tag, !vlan_real_dev_inserts(vlan));
		}
	}
	skb->dev = vlan->real_dev;
}

// Whether the real device's result counts the frame as sent on the VLAN device.
inline bool
vlan_dev_xmit_sent(int ret)
{
	return ret == NET_XMIT_SUCCESS || ret == NET_XMIT_CN;
}

// The real device's result on the VLAN device's counters, len being the frame's length
// before it was tagged; the result is passed on unchanged.
inline int
vlan_dev_xmit_count(const net_device *dev, unsigned len, int ret)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	if (vlan_dev_xmit_sent(ret)) {
		snmp_add64(&vlan->tx_packets, 1);
		snmp_add64(&vlan->tx_bytes, len);
	} else {
		vlan->tx_dropped++;
	}
	return ret;
}

// vlan_dev_xmit_count in two halves, for a caller that keeps nothing across the send but
// for a failure: the frame counted as sent before it goes, and a result that did not send it
// turning that into a drop; the result is passed on unchanged.
[[gnu::always_inline]] inline void
vlan_dev_xmit_count_sent(vlan_device_state *vlan, unsigned len)
{
	snmp_add64(&vlan->tx_packets, 1);
	snmp_add64(&vlan->tx_bytes, len);
}

[[gnu::noinline]] int vlan_dev_xmit_uncount(const net_device *dev, unsigned len, int ret);

} // namespace kernel
