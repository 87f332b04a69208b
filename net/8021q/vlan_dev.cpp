// The VLAN device: a virtual Ethernet device over a real one whose frames leave with an
// 802.1Q (or 802.1ad) tag. Its setup, device and header operations, the priority maps
// between frame priorities and tag priorities, and its flags.
//
// Configuration runs under RTNL; transmit takes no lock (the device is "tx-lockless").
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/dev/ethtool.h>
#include <kernel/net/sched/sch_generic.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/sockios.h>
#include <uapi/netlink/if_link.h>

#include "vlan.h"

namespace kernel {

namespace {

constexpr netdev_features_t VLAN_HW_FEATURES = 0xE039007Bull;
// If the device holds any one of these bits once vlan_dev_init has merged in the real device's
// vlan_features, the result is a warning and nothing else.
constexpr netdev_features_t VLAN_OFFLOADS = netdev_feature(7) | netdev_feature(8) |
					    netdev_feature(9) | netdev_feature(39) |
					    netdev_feature(40) | netdev_feature(41);

const device_kind vlan_type = {.name = "vlan"};

// With VLAN_FLAG_REORDER_HDR set, the header is built untagged and the tag is left to transmit.
// With it clear, the tag's four bytes are pushed first and the real device then puts its own
// header in front, with the VLAN protocol as the type.
int
vlan_header_create(sk_buff *skb, net_device *dev, u16 type, const void *daddr,
		   const void *saddr, unsigned len)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	if (!(vlan->flags & VLAN_FLAG_REORDER_HDR)) {
		u8 *tag = skb_push(skb, VLAN_HLEN);
		// The mapped priority is stored already shifted, so it only needs to be ORed with the id:
		// id 5 with priority 3 gives 0x6005.
		put_be16(static_cast<u16>(vlan->vlan_id | vlan_egress_qos(vlan, skb->priority)), tag);
		// For the 802.3 and 802.2 pseudo types this field holds a length, taken before the tag's
		// own bytes are added to len below.
		put_be16(type != ETH_P_802_3 && type != ETH_P_802_2 ? type : static_cast<u16>(len),
			 tag + 2);
		skb->protocol = vlan->vlan_proto;
		type = be16_to_cpu(vlan->vlan_proto);
		len += VLAN_HLEN;
	}
	// Filled in here because the call below is given the real device, whose address may differ
	// from this one's.
	if (!saddr)
		saddr = dev->dev_addr;
	net_device *real_dev = vlan->real_dev;
	const int rc = real_dev->header_ops->create(skb, real_dev, type, daddr, saddr, len);
	// The real device reports only its own header, so the tag is added to a positive result: 14
	// becomes 18. Zero and negative results pass through unchanged.
	return rc > 0 && !(vlan->flags & VLAN_FLAG_REORDER_HDR) ? rc + VLAN_HLEN : rc;
}

// Rewrites only the source address, so skb->data must already point at the Ethernet header.
int
vlan_header_rebuild(sk_buff *skb)
{
	net_device *dev = skb->dev;
	auto *eth = reinterpret_cast<ethhdr *>(skb->data);
	memcpy(eth->h_source, dev->dev_addr, ETH_ALEN);
	return 0;
}

// Used when the real device inserts the tag itself: no tag bytes go into the header, whatever
// VLAN_FLAG_REORDER_HDR says.
int
vlan_passthru_create(sk_buff *skb, net_device *dev, u16 type, const void *daddr,
		     const void *saddr, unsigned len)
{
	net_device *real_dev = vlan_dev_priv(dev)->real_dev;
	return real_dev->header_ops->create(skb, real_dev, type, daddr, saddr ? saddr : dev->dev_addr,
					    len);
}

const link_header_ops vlan_header_ops = {
	.create = vlan_header_create,
	.parse = eth_header_parse,
	.rebuild = vlan_header_rebuild,
};

const link_header_ops vlan_passthru_header_ops = {
	.create = vlan_passthru_create,
	.parse = eth_header_parse,
};

// Reads the real device, id, protocol and flags from the private state, so these must be set
// before the device is registered.
int
vlan_dev_init(net_device *dev)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	net_device *real_dev = vlan->real_dev;
	netif_carrier_off(dev);
	// IFF_PROMISC and IFF_ALLMULTI start clear because vlan_dev_open takes a count on the real
	// device for each one set here.
	dev->flags = real_dev->flags & ~(IFF_UP | IFF_PROMISC | IFF_ALLMULTI | IFF_MASTER | IFF_SLAVE);
	dev->iflink = real_dev->ifindex;
	// A plain assignment that replaces the whole word, so the carrier and dormant bits end up as
	// the real device has them.
	dev->state = (real_dev->state & ((1ul << __LINK_STATE_NOCARRIER) |
					 (1ul << __LINK_STATE_DORMANT))) |
		     (1ul << __LINK_STATE_PRESENT);
	dev->hw_features = VLAN_HW_FEATURES;
	dev->features |= real_dev->vlan_features | NETIF_F_LLTX;
	dev->gso_max_size = real_dev->gso_max_size;
	if (dev->features & VLAN_OFFLOADS)
		netdev_warn(real_dev, "VLAN features are set incorrectly.  Q-in-Q configurations may "
				      "not work correctly.\n");
	dev->dev_id = real_dev->dev_id;
	// An all-zero address means none was configured. One that was set beforehand is kept, and is
	// not marked as copied.
	if (is_zero_ether_addr(dev->dev_addr)) {
		memcpy(dev->dev_addr, real_dev->dev_addr, ETH_ALEN);
		dev->addr_assign_type = NET_ADDR_COPIED;
	}
	if (is_zero_ether_addr(dev->broadcast))
		memcpy(dev->broadcast, real_dev->broadcast, ETH_ALEN);
	dev->needed_headroom = real_dev->needed_headroom;
	if (vlan_real_dev_inserts(vlan)) {
		dev->header_ops = &vlan_passthru_header_ops;
		dev->hard_header_len = real_dev->hard_header_len;
	} else {
		dev->header_ops = &vlan_header_ops;
		// Leaves room for the tag in front of the payload, for example 14 + 4 = 18 bytes over
		// plain Ethernet.
		dev->hard_header_len = static_cast<u16>(real_dev->hard_header_len + VLAN_HLEN);
	}
	dev->dev.type = &vlan_type;
	vlan_dev_tx_decide(vlan);
	return 0;
}

void
vlan_dev_uninit(net_device *dev)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	for (auto &head : vlan->egress_priority_map) {
		while (vlan_egress_mapping *pm = head) {
			// The head moves on before the node is freed, since the link to the next one lives in
			// that node.
			head = pm->next;
			kfree(pm);
		}
	}
}

// Takes up to three things from the real device: a unicast address, an all-multicast count and a
// promiscuity count. A failure undoes those already taken, in reverse order, through the labels at
// the end.
int
vlan_dev_open(net_device *dev) REQUIRES(rtnl_mutex)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	net_device *real_dev = vlan->real_dev;
	if (!(real_dev->flags & IFF_UP) && !(vlan->flags & VLAN_FLAG_LOOSE_BINDING))
		return -ENETDOWN;
	// An address equal to the real device's needs no filter entry. The answer is kept so that the
	// error path removes an entry only if one was added.
	const bool own_addr = !ether_addr_equal(dev->dev_addr, real_dev->dev_addr);
	int err = 0;
	if (own_addr) {
		err = dev_uc_add(real_dev, dev->dev_addr);
		if (err < 0)
			goto out;
	}
	if (dev->flags & IFF_ALLMULTI) {
		err = dev_set_allmulti(real_dev, 1);
		if (err < 0)
			goto del_unicast;
	}
	if (dev->flags & IFF_PROMISC) {
		err = dev_set_promiscuity(real_dev, 1);
		if (err < 0)
			goto clear_allmulti;
	}
	memcpy(vlan->real_dev_addr, real_dev->dev_addr, ETH_ALEN);
	if (netif_carrier_ok(real_dev))
		netif_carrier_on(dev);
	return 0;

clear_allmulti:
	if (dev->flags & IFF_ALLMULTI)
		(void)dev_set_allmulti(real_dev, -1);
del_unicast:
	if (own_addr)
		(void)dev_uc_del(real_dev, dev->dev_addr);
out:
	netif_carrier_off(dev);
	return err;
}

// Gives back what vlan_dev_open and later flag changes took, after removing the addresses that
// vlan_dev_set_rx_mode synced down.
int
vlan_dev_stop(net_device *dev) REQUIRES(rtnl_mutex)
{
	net_device *real_dev = vlan_dev_priv(dev)->real_dev;
	dev_mc_unsync(real_dev, dev);
	dev_uc_unsync(real_dev, dev);
	if (dev->flags & IFF_ALLMULTI)
		(void)dev_set_allmulti(real_dev, -1);
	if (dev->flags & IFF_PROMISC)
		(void)dev_set_promiscuity(real_dev, -1);
	if (!ether_addr_equal(dev->dev_addr, real_dev->dev_addr))
		(void)dev_uc_del(real_dev, dev->dev_addr);
	netif_carrier_off(dev);
	return 0;
}

int
vlan_dev_hard_start_xmit(sk_buff *skb, net_device *dev)
{
	// Read before the tag goes in and before dev_queue_xmit consumes the frame: a 60-byte frame
	// that leaves as 64 bytes counts as 60.
	const unsigned len = skb->len;
	vlan_dev_xmit_tag(skb, dev);
	return vlan_dev_xmit_count(dev, len, dev_queue_xmit(skb));
}

void
vlan_dev_change_rx_flags(net_device *dev, int change) REQUIRES(rtnl_mutex)
{
	net_device *real_dev = vlan_dev_priv(dev)->real_dev;
	// While the device is down nothing is passed on; vlan_dev_open applies whatever flags are set
	// by then.
	if (!(dev->flags & IFF_UP))
		return;
	// change holds the bits that flipped and dev->flags already has their new values, so a set bit
	// adds a count and a clear one drops it.
	if (change & IFF_ALLMULTI)
		(void)dev_set_allmulti(real_dev, dev->flags & IFF_ALLMULTI ? 1 : -1);
	if (change & IFF_PROMISC)
		(void)dev_set_promiscuity(real_dev, dev->flags & IFF_PROMISC ? 1 : -1);
}

void
vlan_dev_set_rx_mode(net_device *dev)
{
	net_device *real_dev = vlan_dev_priv(dev)->real_dev;
	(void)dev_mc_sync(real_dev, dev);
	(void)dev_uc_sync(real_dev, dev);
}

int
vlan_dev_set_mac_address(net_device *dev, void *p)
{
	net_device *real_dev = vlan_dev_priv(dev)->real_dev;
	const u8 *addr = reinterpret_cast<const u8 *>(static_cast<const sockaddr *>(p)->sa_data);
	if (!is_valid_ether_addr(addr))
		return -EADDRNOTAVAIL;
	if (dev->flags & IFF_UP) {
		// The new address is added before the old one is removed, so a failure leaves the device
		// working with its old address. A device that is down only stores the address, and
		// vlan_dev_open adds it later.
		if (!ether_addr_equal(addr, real_dev->dev_addr)) {
			const int err = dev_uc_add(real_dev, addr);
			if (err < 0)
				return err;
		}
		if (!ether_addr_equal(dev->dev_addr, real_dev->dev_addr))
			(void)dev_uc_del(real_dev, dev->dev_addr);
	}
	memcpy(dev->dev_addr, addr, ETH_ALEN);
	return 0;
}

int
vlan_dev_change_mtu(net_device *dev, int new_mtu)
{
	// The tag is not deducted, so 1500 is accepted over a real device with 1500. The cast turns a
	// negative value into a huge one, which is refused here.
	if (vlan_dev_priv(dev)->real_dev->mtu < static_cast<unsigned>(new_mtu))
		return -ERANGE;
	dev->mtu = static_cast<unsigned>(new_mtu);
	return 0;
}

int
vlan_dev_ioctl(net_device *dev, ifreq *ifr, int cmd)
{
	net_device *real_dev = vlan_dev_priv(dev)->real_dev;
	switch (static_cast<unsigned>(cmd)) {
	case SIOCGMIIPHY:
	case SIOCGMIIREG:
	case SIOCSMIIREG:
	case SIOCSHWTSTAMP:
	case SIOCGHWTSTAMP: {
		if (!(real_dev->state & (1ul << __LINK_STATE_PRESENT)) ||
		    !real_dev->netdev_ops->do_ioctl)
			return -EOPNOTSUPP;
		// The driver works on a copy that names the real device, so a failed call leaves the
		// caller's structure as it was.
		ifreq copy = *ifr;
		strlcpy(copy.ifr_name, real_dev->name, IFNAMSIZ);
		const int err = real_dev->netdev_ops->do_ioctl(real_dev, &copy, cmd);
		if (!err)
			*ifr = copy;
		return err;
	}
	default:
		return -EOPNOTSUPP;
	}
}

int
vlan_dev_neigh_setup(net_device *dev, neigh_parms *pa)
{
	net_device *real_dev = vlan_dev_priv(dev)->real_dev;
	if ((real_dev->state & (1ul << __LINK_STATE_PRESENT)) && real_dev->netdev_ops->neigh_setup)
		return real_dev->netdev_ops->neigh_setup(real_dev, pa);
	return 0;
}

// An intersection in which generic checksumming stands for the IPv4 and IPv6 ones too.
netdev_features_t
intersect(netdev_features_t a, netdev_features_t b)
{
	constexpr netdev_features_t v4v6 = NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM;
	// Widening both sides first lets generic meet specific: HW_CSUM against IP_CSUM alone yields
	// IP_CSUM.
	if (a & NETIF_F_HW_CSUM)
		a |= v4v6;
	if (b & NETIF_F_HW_CSUM)
		b |= v4v6;
	netdev_features_t r = a & b;
	// If both sides had generic checksumming, it alone is kept and the two protocol bits it covers
	// are dropped.
	if (r & NETIF_F_HW_CSUM)
		r &= ~v4v6;
	return r;
}

netdev_features_t
vlan_dev_fix_features(net_device *dev, netdev_features_t features)
{
	net_device *real_dev = vlan_dev_priv(dev)->real_dev;
	const netdev_features_t old = features;
	features = intersect(features, real_dev->vlan_features);
	// Added between the two intersections so that receive checksumming depends only on the real
	// device's current features, not on its vlan_features.
	features |= NETIF_F_RXCSUM;
	features = intersect(features, real_dev->features);
	// Software features need no support from the real device, so those requested come back after
	// the intersections.
	features |= old & NETIF_F_SOFT_FEATURES;
	features |= NETIF_F_LLTX;
	return features;
}

link_stats64 *
vlan_dev_get_stats64(net_device *dev, link_stats64 *stats)
{
	const vlan_device_state *vlan = vlan_dev_priv(dev);
	irq_guard guard;
	// The packet and byte totals add to what the caller's structure already holds, while the last
	// two fields overwrite it.
	stats->rx_packets += vlan->rx_packets;
	stats->rx_bytes += vlan->rx_bytes;
	stats->multicast += vlan->rx_multicast;
	stats->tx_packets += vlan->tx_packets;
	stats->tx_bytes += vlan->tx_bytes;
	stats->rx_errors = vlan->rx_errors;
	stats->tx_dropped = vlan->tx_dropped;
	return stats;
}

int
vlan_dev_get_lock_subclass(net_device *dev)
{
	return vlan_dev_priv(dev)->nest_level;
}

int
vlan_ethtool_get_settings(net_device *dev, ethtool_cmd *cmd)
{
	return __ethtool_get_settings(vlan_dev_priv(dev)->real_dev, cmd);
}

void
vlan_ethtool_get_drvinfo(net_device *, ethtool_drvinfo *info)
{
	strlcpy(info->driver, "802.1Q VLAN Support", sizeof info->driver);
	strlcpy(info->version, "1.8", sizeof info->version);
	strlcpy(info->fw_version, "N/A", sizeof info->fw_version);
}

const ethtool_ops vlan_ethtool_ops = {
	.get_settings = vlan_ethtool_get_settings,
	.get_drvinfo = vlan_ethtool_get_drvinfo,
	.get_link = ethtool_op_get_link,
};

const netdev_operations vlan_netdev_ops = {
	.init = vlan_dev_init,
	.uninit = vlan_dev_uninit,
	.open = vlan_dev_open,
	.stop = vlan_dev_stop,
	.start_xmit = vlan_dev_hard_start_xmit,
	.change_rx_flags = vlan_dev_change_rx_flags,
	.set_rx_mode = vlan_dev_set_rx_mode,
	.set_mac_address = vlan_dev_set_mac_address,
	.validate_addr = eth_validate_addr,
	.do_ioctl = vlan_dev_ioctl,
	.change_mtu = vlan_dev_change_mtu,
	.neigh_setup = vlan_dev_neigh_setup,
	.get_stats64 = vlan_dev_get_stats64,
	.fix_features = vlan_dev_fix_features,
	.get_lock_subclass = vlan_dev_get_lock_subclass,
};

void
vlan_dev_free(net_device *dev)
{
	free_netdev(dev);
}

} // namespace

// The low four bits pick the chain but the whole priority must match: 5 and 21 share chain 5, and
// 21 without its own mapping gets 0. The result is already in tag position.
u16
vlan_egress_qos(const vlan_device_state *vlan, u32 priority)
{
	for (const vlan_egress_mapping *mp = vlan->egress_priority_map[priority & 0xF]; mp;
	     mp = mp->next)
		if (mp->priority == priority)
			return mp->vlan_qos;
	return 0;
}

int
vlan_dev_xmit_uncount(const net_device *dev, unsigned len, int ret)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	// Takes back a count made ahead of the transmit. Adding the all-ones value subtracts one
	// modulo 2^64, so 5 becomes 4; the byte count is reduced the same way.
	snmp_add64(&vlan->tx_packets, ~u64(0));
	snmp_add64(&vlan->tx_bytes, -u64(len));
	vlan->tx_dropped++;
	return ret;
}

void
vlan_device_setup(net_device *dev)
{
	ether_setup(dev);
	dev->priv_flags |= IFF_802_1Q_VLAN;
	dev->priv_flags &= ~(IFF_XMIT_DST_RELEASE | 0x10000u | IFF_XMIT_DST_RELEASE_PERM);
	dev->tx_queue_len = 0;
	dev->netdev_ops = &vlan_netdev_ops;
	dev->destructor = vlan_dev_free;
	dev->ethtool_ops = &vlan_ethtool_ops;
	// Clears the address ether_setup filled in, so that vlan_dev_init copies the real device's
	// broadcast address instead.
	memset(dev->broadcast, 0, ETH_ALEN);
}

void
vlan_set_ingress_priority(net_device *dev, u32 skb_prio, u16 vlan_prio)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	// Zero means no mapping, and the counter tracks the nonzero entries. Only three bits of the
	// tag priority count, so 9 lands in entry 1.
	u32 &entry = vlan->ingress_priority_map[vlan_prio & 7];
	if (entry && !skb_prio)
		vlan->nr_ingress_mappings--;
	else if (!entry && skb_prio)
		vlan->nr_ingress_mappings++;
	entry = skb_prio;
}

int
vlan_set_egress_priority(net_device *dev, u32 skb_prio, u16 vlan_prio)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	// Priority 3 becomes 0x6000. Bits above the third fall off in the cast, so 8 is stored as 0.
	const u16 vlan_qos = static_cast<u16>(vlan_prio << VLAN_PRIO_SHIFT);
	for (vlan_egress_mapping *mp = vlan->egress_priority_map[skb_prio & 0xF]; mp; mp = mp->next) {
		if (mp->priority == skb_prio) {
			// A mapping set to zero stays in its chain but no longer counts, which may let
			// vlan_dev_tx_decide choose the constant tag again.
			if (mp->vlan_qos && !vlan_qos)
				vlan->nr_egress_mappings--;
			else if (!mp->vlan_qos && vlan_qos)
				vlan->nr_egress_mappings++;
			mp->vlan_qos = vlan_qos;
			vlan_dev_tx_decide(vlan);
			return 0;
		}
	}
	auto *np = static_cast<vlan_egress_mapping *>(kmalloc(sizeof(vlan_egress_mapping),
							      GFP_KERNEL));
	if (!np)
		return -ENOBUFS;
	np->priority = skb_prio;
	np->vlan_qos = vlan_qos;
	np->next = vlan->egress_priority_map[skb_prio & 0xF];
	// Readers on the transmit path see the mapping only once it is whole.
	__atomic_store_n(&vlan->egress_priority_map[skb_prio & 0xF], np, __ATOMIC_RELEASE);
	if (vlan_qos)
		vlan->nr_egress_mappings++;
	vlan_dev_tx_decide(vlan);
	return 0;
}

int
vlan_change_flags(net_device *dev, u32 flags, u32 mask)
{
	vlan_device_state *vlan = vlan_dev_priv(dev);
	// Only the low four flag bits can be changed. Bits in flags that mask does not name are
	// ignored, so flags 0 with one mask bit clears just that bit.
	if (mask & ~0xFu)
		return -EINVAL;
	vlan->flags = static_cast<u16>((flags & mask) | (vlan->flags & ~mask));
	vlan_dev_tx_decide(vlan);
	return 0;
}

// Precomputes what transmit would otherwise work out for each frame, so it must run again whenever
// the flags, the egress mappings or the real device's tag insertion change. The tag word can be
// used as it stands only if the tag goes into the frame and no mapping gives a nonzero priority.
void
vlan_dev_tx_decide(vlan_device_state *vlan)
{
	vlan->tx_tag_word = vlan_tag_word(vlan->vlan_proto, vlan->vlan_id);
	vlan->tx_tag_as_kept = (vlan->flags & VLAN_FLAG_REORDER_HDR) && !vlan_real_dev_inserts(vlan) &&
			       !vlan->nr_egress_mappings;
}

void
vlan_get_real_dev_name(const net_device *dev, char *result)
{
	// The caller's buffer must hold at least 24 bytes, as the bound is fixed here and not passed
	// in.
	strlcpy(result, vlan_dev_priv(dev)->real_dev->name, 24);
}

} // namespace kernel
