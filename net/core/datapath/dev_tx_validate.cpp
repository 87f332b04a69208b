// Fitting a buffer to its device before the driver sees it: the features valid for the
// buffer, a VLAN tag the device cannot insert written into the frame, segmentation the
// device cannot do, data made linear for a device that cannot gather, and a pending
// checksum computed in software. Segmentation goes through the offload handler of the
// buffer's network protocol.
#include <kernel/checksum.h>
#include <lib/err.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/offload.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>

namespace kernel {

namespace {

constexpr netdev_features_t NETIF_F_GSO_MASK = 0x1fff0000;	// bits 16 to 28
constexpr unsigned NETIF_F_GSO_SHIFT = 16;
constexpr u32 vlan_hlen = 4;

bool
is_vlan_proto(u16 proto)
{
	return proto == cpu_to_be16(ETH_P_8021Q) || proto == cpu_to_be16(ETH_P_8021AD);
}

// AND of two feature sets where the generic checksum stands for the IPv4 and IPv6 ones.
netdev_features_t
intersect_features(netdev_features_t a, netdev_features_t b)
{
	if (a & NETIF_F_HW_CSUM)
		a |= NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM;
	if (b & NETIF_F_HW_CSUM)
		b |= NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM;
	netdev_features_t r = a & b;
	if (r & NETIF_F_HW_CSUM)
		r &= ~(NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM);
	return r;
}

void
skb_report_bad_offload(const sk_buff *skb)
{
	static const netdev_features_t none = 0;
	if (!net_ratelimit())
		return;
	const net_device *dev = skb->dev;
	const skb_shared_block *shinfo = skb_shinfo(skb);
	warn_slowpath_fmt("net/core/dev_tx_validate", __LINE__,
			  "%s: caps=(%pNF, %pNF) len=%d data_len=%d gso_size=%d gso_type=%d "
			  "ip_summed=%d\n",
			  dev ? netdev_driver_name(dev) : "", dev ? &dev->features : &none,
			  &none, skb->len, skb->data_len, shinfo->gso_size, shinfo->gso_type,
			  skb->ip_summed);
}

// The tag of vlan_tag written into the frame after the two addresses, or null (freed).
sk_buff *
vlan_insert_tag_sw(sk_buff *skb)
{
	if (skb_headroom(skb) < vlan_hlen || skb_header_cloned(skb)) {
		if (pskb_expand_head(skb, NET_SKB_PAD, 0, GFP_ATOMIC)) {
			kfree_skb(skb);
			return nullptr;
		}
	}
	u8 *front = skb_push(skb, vlan_hlen);
	ether_addr_pair_move(front, front + vlan_hlen);
	skb->l2_off = static_cast<u16>(skb->l2_off - vlan_hlen);
	memcpy(front + 12, &skb->vlan_tpid, 2);
	put_be16(static_cast<u16>(skb->vlan_tag & ~VLAN_TAG_PRESENT), front + 14);
	skb->protocol = skb->vlan_tpid;
	skb->vlan_tag = 0;
	return skb;
}

// The feature by which a device inserts the buffer's tag itself.
netdev_features_t
tag_insert_feature(const sk_buff *skb)
{
	return skb->vlan_tpid == cpu_to_be16(ETH_P_8021AD) ? NETIF_F_HW_VLAN_STAG_TX
							    : NETIF_F_HW_VLAN_CTAG_TX;
}

bool
needs_gso(const sk_buff *skb, netdev_features_t features)
{
	const skb_shared_block *shinfo = skb_shinfo(skb);
	if (!shinfo->gso_size)
		return false;
	const netdev_features_t wanted = static_cast<netdev_features_t>(shinfo->gso_type)
					 << NETIF_F_GSO_SHIFT;
	return (wanted & ~features) || (shinfo->frag_chain && !(features & NETIF_F_FRAGLIST)) ||
	       (skb->ip_summed != CSUM_PARTIAL && skb->ip_summed != CSUM_UNNECESSARY);
}

bool
needs_linearize(const sk_buff *skb, netdev_features_t features)
{
	if (!skb_is_nonlinear(skb))
		return false;
	const skb_shared_block *shinfo = skb_shinfo(skb);
	return (shinfo->frag_chain && !(features & NETIF_F_FRAGLIST)) ||
	       (shinfo->frag_count && !(features & NETIF_F_SG));
}

} // namespace

u16
skb_network_proto_find(sk_buff *skb, int *depth_out)
{
	u16 type = skb->protocol;
	if (type == cpu_to_be16(ETH_P_TEB)) {
		if (!pskb_may_pull(skb, ETH_HLEN))
			return 0;
		memcpy(&type, skb->head + skb->l2_off + 12, 2);
	}
	int depth = 0;
	if (is_vlan_proto(type)) {
		if (skb->link_header_len) {
			if (skb->link_header_len < vlan_hlen) {
				warn_slowpath_null("net/core/dev_tx_validate", __LINE__);
				return 0;
			}
			depth = skb->link_header_len - vlan_hlen;
		} else {
			depth = ETH_HLEN;
		}
		do {
			if (!pskb_may_pull(skb, static_cast<unsigned>(depth) + vlan_hlen))
				return 0;
			memcpy(&type, skb->data + depth + 2, 2);
			depth += vlan_hlen;
		} while (is_vlan_proto(type));
	}
	if (depth_out)
		*depth_out = depth;
	return type;
}

// The features valid for the buffer on the device it is being handed to.
static netdev_features_t
skb_features_on(sk_buff *skb, net_device *dev)
{
	netdev_features_t features = dev->features;
	const u16 segs = skb_shinfo(skb)->gso_segment_count;
	if (segs > dev->gso_max_segs || segs < dev->gso_min_segs)
		features &= ~NETIF_F_GSO_MASK;
	if (skb->encapsulated)
		features &= dev->hw_enc_features;

	u16 protocol = skb->protocol;
	const bool tagged = skb->vlan_tag & VLAN_TAG_PRESENT;
	if (tagged || is_vlan_proto(protocol)) {
		if (!tagged)
			memcpy(&protocol, skb->data + 16, 2);
		features = intersect_features(features, dev->vlan_features |
								NETIF_F_HW_VLAN_CTAG_TX |
								NETIF_F_HW_VLAN_STAG_TX);
		if (is_vlan_proto(protocol))
			features = intersect_features(features,
						      NETIF_F_SG | NETIF_F_HIGHDMA |
							      NETIF_F_FRAGLIST | NETIF_F_HW_CSUM |
							      NETIF_F_HW_VLAN_CTAG_TX |
							      NETIF_F_HW_VLAN_STAG_TX);
	}
	if (dev->netdev_ops->features_check)
		features &= dev->netdev_ops->features_check(skb, dev, features);
	if (skb->ip_summed != CSUM_NONE &&
	    !can_checksum_protocol(features, skb_network_proto_find(skb, nullptr)))
		features &= ~NETIF_F_ALL_CSUM;
	return features;
}

netdev_features_t
netif_skb_features(sk_buff *skb)
{
	return skb_features_on(skb, skb->dev);
}

int
skb_checksum_help(sk_buff *skb)
{
	if (skb->ip_summed == CSUM_COMPLETE)
		goto done;
	if (skb_shinfo(skb)->gso_size) {
		skb_report_bad_offload(skb);
		return -EINVAL;
	}
	if ((skb_shinfo(skb)->tx_marks & SKB_TX_SHARED_FRAG) && skb->data_len &&
	    !__pskb_pull_tail(skb, static_cast<int>(skb->data_len)))
		return -ENOMEM;
	{
		int offset = skb->partial.csum_from - static_cast<int>(skb_headroom(skb));
		if (offset < 0 || offset >= static_cast<int>(skb_headlen(skb)))
			panic("skb_checksum_help: checksum start outside the linear data");
		const u32 sum = skb_checksum(skb, offset, static_cast<int>(skb->len) - offset, 0);
		offset += skb->partial.csum_at;
		if (offset + 2 > static_cast<int>(skb_headlen(skb)))
			panic("skb_checksum_help: checksum field outside the linear data");
		if (skb_cloned(skb) && (skb_header_cloned(skb) ||
					skb->writable_header_len <
						static_cast<unsigned>(offset) + skb_headroom(skb) + 2)) {
			const int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
			if (err)
				return err;
		}
		const u16 field = csum_fold(sum);
		memcpy(skb->data + offset, &field, 2);
	}
done:
	skb->ip_summed = CSUM_NONE;
	return 0;
}

sk_buff *
skb_mac_gso_segment(sk_buff *skb, netdev_features_t features)
{
	int depth = skb->link_header_len;
	const u16 type = skb_network_proto_find(skb, &depth);
	if (!type)
		return static_cast<sk_buff *>(ERR_PTR(-EINVAL));
	if (!depth)	// no VLAN tag: the network header follows the link header
		depth = skb->link_header_len;
	skb_pull(skb, static_cast<unsigned>(depth));
	sk_buff *segs = static_cast<sk_buff *>(ERR_PTR(-EPROTONOSUPPORT));
	rcu_read_lock();
	const offload_handler *h = gso_find_segment_by_type(type);
	if (h)
		segs = h->gso_segment(skb, features);
	rcu_read_unlock();
	skb_push(skb, static_cast<unsigned>(skb->data - (skb->head + skb->l2_off)));
	return segs;
}

sk_buff *
__skb_gso_segment(sk_buff *skb, netdev_features_t features, bool tx_path)
{
	const bool fits = tx_path ? skb->ip_summed == CSUM_PARTIAL : skb->ip_summed != CSUM_NONE;
	if (!fits) {
		skb_report_bad_offload(skb);
		if (skb_header_cloned(skb)) {
			const int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
			if (err)
				return static_cast<sk_buff *>(ERR_PTR(err));
		}
	}
	skb_gso_cb_of(skb)->mac_offset = static_cast<s32>(skb_headroom(skb));
	skb_gso_cb_of(skb)->encap_level = 0;
	skb_reset_mac_header(skb);
	skb->link_header_len = static_cast<u16>(skb->l3_off - skb->l2_off);
	return skb_mac_gso_segment(skb, features);
}

sk_buff *
dev_validate_xmit(sk_buff *skb, net_device *dev)
{
	// The usual frame (untagged, linear, not to be segmented, no checksum left to fill)
	// needs nothing the device's features decide: skip working them out.
	const bool plain = !skb_shinfo(skb)->gso_size && !skb_is_nonlinear(skb) &&
			   skb->ip_summed != CSUM_PARTIAL;
	if (plain && !(skb->vlan_tag & VLAN_TAG_PRESENT))
		return skb;
	// Such a frame with a tag to insert (sent through a VLAN device) asks only whether the
	// device inserts it: the working out below keeps the insert bits of the device's
	// features unless the driver's own check or the encapsulation features take them away.
	if (plain && !skb->encapsulated && !dev->netdev_ops->features_check) {
		return dev->features & tag_insert_feature(skb) ? skb : vlan_insert_tag_sw(skb);
	}
	const netdev_features_t features = skb_features_on(skb, dev);
	if (skb->vlan_tag & VLAN_TAG_PRESENT) {
		if (!(features & tag_insert_feature(skb))) {
			skb = vlan_insert_tag_sw(skb);
			if (!skb)
				return nullptr;
		}
	}
	if (needs_gso(skb, features)) {
		sk_buff *segs = __skb_gso_segment(skb, features, true);
		if (IS_ERR(segs)) {
			kfree_skb(skb);
			return nullptr;
		}
		if (segs) {
			consume_skb(skb);
			return segs;
		}
		return skb;
	}
	if (needs_linearize(skb, features) &&
	    !__pskb_pull_tail(skb, static_cast<int>(skb->data_len))) {
		kfree_skb(skb);
		return nullptr;
	}
	if (skb->ip_summed == CSUM_PARTIAL) {
		if (skb->encapsulated)
			skb->inner_l4_off = skb->partial.csum_from;
		else
			skb->l4_off = skb->partial.csum_from;
		if (!(features & NETIF_F_ALL_CSUM) && skb_checksum_help(skb)) {
			kfree_skb(skb);
			return nullptr;
		}
	}
	return skb;
}

sk_buff *
dev_validate_xmit_list(sk_buff *skb, net_device *dev)
{
	sk_buff *head = nullptr, *tail = nullptr;
	while (skb) {
		sk_buff *next = skb->next;
		skb->next = nullptr;
		skb->prev = skb;	// a segment list's last segment is found through prev
		skb = dev_validate_xmit(skb, dev);
		if (skb) {
			if (!head)
				head = skb;
			else
				tail->next = skb;
			tail = skb->prev;
		}
		skb = next;
	}
	return head;
}

} // namespace kernel
