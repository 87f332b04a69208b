// The ARP table: arp_tbl with its defaults and hash, the constructor that chooses an entry's
// state and output by device type, the solicitation of unresolved entries, multicast
// mapping, arp_find, the device events and the start-up.
//
// Entries are read under RCU in softirq context; the link address is copied under the
// entry's sequence count.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if.h>
#include <uapi/net/if_arp.h>
#include <uapi/net/if_ether.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "arp_internal.h"

namespace kernel {

namespace {

u32
arp_key_hash(const void *key, const net_device *dev, const u32 random[4])
{
	u32 k;
	// A fixed four bytes: the compiler's own copy is one load, a call to memcpy is not.
	__builtin_memcpy(&k, key, sizeof(k));
	return (k ^ static_cast<u32>(reinterpret_cast<uintptr_t>(dev))) * random[0];
}

// The link address an entry holds, read consistently against updates.
void
arp_entry_link_addr(const neighbour *n, u8 *out)
{
	unsigned seq;
	do {
		seq = seqcount_read_begin(&n->link_addr_seq);
		memcpy(out, n->link_addr, n->dev->addr_len);
	} while (seqcount_read_retry(&n->link_addr_seq, seq));
}

// The source address of a solicitation by the arp_announce level.
u32
arp_solicit_source(in_device *in_dev, const neighbour *n, const sk_buff *skb, u32 target)
{
	net_device *dev = n->dev;
	u32 saddr = 0;
	const u32 waiting = skb ? ip_hdr(skb)->saddr : 0;
	switch (in_dev_conf_max(in_dev, IPV4_DEVCONF_ARP_ANNOUNCE)) {
	case 1:
		if (waiting && inet_addr_type(dev_net(dev), waiting) == RTN_LOCAL &&
		    ifa_prefix_onlink(in_dev, target, waiting))
			saddr = waiting;
		break;
	case 2:
		break;
	default:
		if (waiting && inet_addr_type(dev_net(dev), waiting) == RTN_LOCAL)
			saddr = waiting;
		break;
	}
	return saddr ? saddr : inet_select_addr(dev, target, RT_SCOPE_LINK);
}

void
arp_solicit_send(neighbour *n, sk_buff *skb)
{
	net_device *dev = n->dev;
	u32 target;
	memcpy(&target, n->key, sizeof(target));
	rcu_read_lock();
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev) {
		rcu_read_unlock();
		return;
	}
	const u32 saddr = arp_solicit_source(in_dev, n, skb, target);
	rcu_read_unlock();
	u8 unicast_dest[MAX_ADDR_LEN];
	const u8 *dest_hw = nullptr;
	int probes = atomic_read(&n->probes) - n->parms->ucast_solicit;
	if (probes < 0) {
		arp_entry_link_addr(n, unicast_dest);
		dest_hw = unicast_dest;
	} else if (probes - n->parms->app_solicit < 0) {
		neigh_app_ns(n);
		return;
	}
	arp_send(ARPOP_REQUEST, ETH_P_ARP, target, dev, saddr, dest_hw, dev->dev_addr, nullptr);
}

void
arp_unresolved_drop(neighbour *, sk_buff *skb)
{
	if (dst *route = skb_dst(skb); route && route->ops && route->ops->link_failure)
		route->ops->link_failure(skb);
	kfree_skb(skb);
}

bool
arp_device_is_ethernet_like(const net_device *dev)
{
	return dev->type == ARPHRD_ETHER || dev->type == ARPHRD_IEEE802 ||
	       dev->type == ARPHRD_FDDI;
}

int
arp_neigh_construct(neighbour *n)
{
	net_device *dev = n->dev;
	u32 addr;
	memcpy(&addr, n->key, sizeof(addr));
	rcu_read_lock();
	in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev) {
		rcu_read_unlock();
		return -EINVAL;
	}
	n->type = static_cast<u8>(inet_addr_type(dev_net(dev), addr));
	neigh_parms *old = n->parms;
	n->parms = in_dev->arp_parms;
	atomic_inc(&n->parms->refs);
	neigh_parms_put(old);
	rcu_read_unlock();

	if (!dev->header_ops) {
		n->state = NUD_NOARP;
		n->ops = &arp_ops_direct;
		n->output = neigh_direct_output;
		return 0;
	}
	if (dev->type == ARPHRD_AX25 || dev->type == ARPHRD_ROSE) {
		n->ops = &arp_ops_compat;
		n->output = n->ops->output;
		return 0;
	}
	if (n->type == RTN_MULTICAST) {
		n->state = NUD_NOARP;
		(void)arp_mc_hwaddr_map(addr, n->link_addr, dev, 1);
	} else if (dev->flags & (IFF_NOARP | IFF_LOOPBACK)) {
		n->state = NUD_NOARP;
		memcpy(n->link_addr, dev->dev_addr, dev->addr_len);
	} else if (n->type == RTN_BROADCAST || (dev->flags & IFF_POINTOPOINT)) {
		n->state = NUD_NOARP;
		memcpy(n->link_addr, dev->broadcast, dev->addr_len);
	}
	n->ops = dev->header_ops->cache ? &arp_ops_cached : &arp_ops_generic;
	n->output = (n->state & NUD_VALID) ? n->ops->connected_output : n->ops->output;
	return 0;
}

void
arp_proxy_redo(sk_buff *skb) REQUIRES(bh_off)
{
	arp_receive_process(skb);
}

int
arp_device_event(notifier_block *, unsigned long event, void *info)
{
	net_device *dev = netdev_notifier_info_to_dev(info);
	if (event == NETDEV_CHANGEADDR) {
		neigh_changeaddr(&arp_tbl, dev);
		ipv4_route_cache_flush(dev_net(dev));
	} else if (event == NETDEV_CHANGE) {
		const auto *change = static_cast<const netdev_notifier_change_info *>(info);
		if (change->flags_changed & IFF_NOARP)
			neigh_changeaddr(&arp_tbl, dev);
	}
	return NOTIFY_DONE;
}

notifier_block arp_device_notifier = {.notifier_call = arp_device_event};

} // namespace

const neigh_operations arp_ops_compat = {
	.family = AF_INET,
	.solicit = arp_solicit_send,
	.error_report = arp_unresolved_drop,
	.output = neigh_compat_output,
	.connected_output = neigh_compat_output,
};

const neigh_operations arp_ops_direct = {
	.family = AF_INET,
	.solicit = nullptr,
	.error_report = nullptr,
	.output = neigh_direct_output,
	.connected_output = neigh_direct_output,
};

const neigh_operations arp_ops_cached = {
	.family = AF_INET,
	.solicit = arp_solicit_send,
	.error_report = arp_unresolved_drop,
	.output = neigh_resolve_output,
	.connected_output = neigh_resolve_output,
};

const neigh_operations arp_ops_generic = {
	.family = AF_INET,
	.solicit = arp_solicit_send,
	.error_report = arp_unresolved_drop,
	.output = neigh_resolve_output,
	.connected_output = neigh_connected_output,
};

constinit neigh_table arp_tbl = {
	.next = nullptr,
	.family = AF_INET,
	.entry_bytes = 0,
	.key_bytes = 4,
	.hash = arp_key_hash,
	.constructor = arp_neigh_construct,
	.proxy_constructor = nullptr,
	.proxy_destructor = nullptr,
	.proxy_replay = arp_proxy_redo,
	.name = "arp_cache",
	.default_parms = neigh_default_parms(1 * HZ),
	.gc_interval = 30 * HZ,
	.gc_thresh1 = 128,
	.gc_thresh2 = 512,
	.gc_thresh3 = 1024,
};

int
arp_mc_hwaddr_map(u32 addr, u8 *haddr, const net_device *dev, int fall_back)
{
	const u32 host = be32_to_cpu(addr);
	if (arp_device_is_ethernet_like(dev)) {
		haddr[0] = 0x01;
		haddr[1] = 0x00;
		haddr[2] = 0x5e;
		haddr[3] = static_cast<u8>((host >> 16) & 0x7f);
		haddr[4] = static_cast<u8>(host >> 8);
		haddr[5] = static_cast<u8>(host);
		return 0;
	}
	if (dev->type == ARPHRD_INFINIBAND) {
		const u8 ib[20] = {0, 0xff, 0xff, 0xff, 0xff,
				   static_cast<u8>(0x10 | (dev->broadcast[5] & 0x0f)), 0x40, 0x1b,
				   dev->broadcast[8], dev->broadcast[9], 0, 0, 0, 0, 0, 0,
				   static_cast<u8>((host >> 24) & 0x0f), static_cast<u8>(host >> 16),
				   static_cast<u8>(host >> 8), static_cast<u8>(host)};
		memcpy(haddr, ib, sizeof(ib));
		return 0;
	}
	if (dev->type == ARPHRD_IPGRE) {
		u32 bcast;
		memcpy(&bcast, dev->broadcast, 4);
		memcpy(haddr, bcast ? dev->broadcast : reinterpret_cast<const u8 *>(&addr), 4);
		return 0;
	}
	if (fall_back) {
		memcpy(haddr, dev->broadcast, dev->addr_len);
		return 0;
	}
	return -EINVAL;
}

int
arp_find(u8 *haddr, sk_buff *skb)
{
	net_device *dev = skb->dev;
	const dst *route = skb_dst(skb);
	if (!route) {
		kfree_skb(skb);
		return 1;
	}
	const u32 nexthop =
		ipv4_route_nexthop(reinterpret_cast<const ipv4_route *>(route), ip_hdr(skb)->daddr);
	switch (inet_addr_type(dev_net(dev), nexthop)) {
	case RTN_BROADCAST:
		memcpy(haddr, dev->broadcast, dev->addr_len);
		return 0;
	case RTN_MULTICAST:
		(void)arp_mc_hwaddr_map(nexthop, haddr, dev, 1);
		return 0;
	case RTN_LOCAL:
		memcpy(haddr, dev->dev_addr, dev->addr_len);
		return 0;
	default:
		break;
	}
	neighbour *n = __neigh_create(&arp_tbl, &nexthop, dev, false);
	if (IS_ERR(n)) {
		kfree_skb(skb);
		return 1;
	}
	n->used = jiffies;
	// Valid covers connected, delay and probe, so resolution starts only for the rest.
	if ((n->state & NUD_VALID) || !__neigh_event_send(n, skb)) {
		arp_entry_link_addr(n, haddr);
		return 0;
	}
	return 1;
}

void
arp_device_down(net_device *dev)
{
	neigh_ifdown(&arp_tbl, dev);
}

__init void
arp_start()
{
	neigh_table_init(&arp_tbl);
	dev_add_pack(&arp_packet_handler);
	if (register_pernet_subsys(&arp_proc_pernet_ops))
		panic("ARP: cannot create /proc/net/arp");
	(void)neigh_sysctl_register(nullptr, &arp_tbl.default_parms, nullptr);
	(void)register_netdevice_notifier(&arp_device_notifier);
}

} // namespace kernel
