// The forwarding database over routing netlink: entry messages of the bridge family for
// notifications and dumps, and the bridge device's fdb_add, fdb_del and fdb_dump
// operations that the bridge-family neighbour handlers call with a port device.
#include <kernel/errno.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <uapi/net/if_bridge.h>
#include <uapi/netlink/neighbour.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "br_fdb.h"

namespace kernel {

namespace {

constexpr unsigned FDB_NOTIFY_SIZE = 60;

u16
fdb_state(const bridge_device *br, const bridge_fdb *f)
{
	if (f->is_local)
		return NUD_PERMANENT;
	if (f->is_static)
		return NUD_NOARP;
	if (bridge_fdb_expired(br, f))
		return NUD_STALE;
	return NUD_REACHABLE;
}

int
fdb_fill_info(sk_buff *skb, const bridge_device *br, const bridge_fdb *f, u32 portid, u32 seq,
	      int type, int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, type, sizeof(ndmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *ndm = static_cast<ndmsg *>(nlmsg_data(nlh));
	*ndm = ndmsg{};
	ndm->ndm_family = AF_BRIDGE;
	ndm->ndm_ifindex = f->dst ? f->dst->dev->ifindex : br->dev->ifindex;
	ndm->ndm_state = fdb_state(br, f);
	const unsigned long now = jiffies;
	const nda_cacheinfo ci = {
		.ndm_confirmed = 0,
		.ndm_used = static_cast<u32>(jiffies_to_clock_t(now - f->used)),
		.ndm_updated = static_cast<u32>(jiffies_to_clock_t(now - f->updated)),
		.ndm_refcnt = 0,
	};
	if (nla_put(skb, NDA_LLADDR, 6, f->addr) ||
	    nla_put_u32(skb, NDA_MASTER, static_cast<u32>(br->dev->ifindex)) ||
	    nla_put(skb, NDA_CACHEINFO, sizeof ci, &ci) ||
	    (f->vlan_id && nla_put(skb, NDA_VLAN, sizeof f->vlan_id, &f->vlan_id))) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

// The VLAN attribute of a request: 0 without one, the id, or -EINVAL.
int
request_vlan(void *tb[], const char *what)
{
	const auto *attr = static_cast<const netlink_attr *>(tb[NDA_VLAN]);
	if (!attr)
		return 0;
	if (nla_len(attr) != sizeof(u16)) {
		printk(KERN_INFO "bridge: RTM_%s with invalid vlan\n", what);
		return -EINVAL;
	}
	const u16 vid = nla_get_u16(attr);
	if (!vid || vid >= 4095) {
		printk(KERN_INFO "bridge: RTM_%s with invalid vlan id %d\n", what, vid);
		return -EINVAL;
	}
	return vid;
}

// Netlink add under the hash lock: steps that create, move and restate the entry.
int
fdb_add_entry(bridge_port *p, const u8 *addr, u16 state, u16 flags)
{
	bridge_device *br = p->br;
	bool changed = false;
	bridge_fdb *f = bridge_fdb_find_locked(br, addr, 0);
	if (f) {
		if (flags & NLM_F_EXCL)
			return -EEXIST;
		bridge_fdb_unlearn(f);
		if (f->dst != p) {
			f->dst = p;
			changed = true;
		}
	} else {
		if (!(flags & NLM_F_CREATE))
			return -ENOENT;
		f = bridge_fdb_create(br, p, addr, 0);
		if (!f)
			return -ENOMEM;
		changed = true;
	}
	if (fdb_state(br, f) != state) {
		const bool was_static = f->is_static;
		if (state & NUD_PERMANENT) {
			f->is_local = 1;
			f->is_static = 1;
		} else if (state & NUD_NOARP) {
			f->is_local = 0;
			f->is_static = 1;
		} else {
			f->is_local = 0;
			f->is_static = 0;
		}
		if (f->is_static != was_static)
			bridge_fdb_static_sync(br, addr, f->is_static);
		changed = true;
	}
	f->added_by_user = 1;
	f->used = jiffies;
	if (changed) {
		f->updated = jiffies;
		bridge_fdb_notify(br, f, RTM_NEWNEIGH);
	}
	return 0;
}

} // namespace

void
bridge_fdb_notify(bridge_device *br, const bridge_fdb *f, int type)
{
	sk_buff *skb = nlmsg_new(FDB_NOTIFY_SIZE, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = fdb_fill_info(skb, br, f, 0, 0, type, 0);
		if (err >= 0) {
			rtnl_notify(skb, dev_net(br->dev), 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
			return;
		}
		warn_slowpath_null("net/bridge/br_fdb", 665);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(dev_net(br->dev), RTNLGRP_NEIGH, err);
}

int
bridge_ndo_fdb_add(void *ndmp, void *tb[], net_device *dev, const u8 *addr, u16 flags)
{
	const auto *ndm = static_cast<const ndmsg *>(ndmp);
	if (!(ndm->ndm_state & (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE))) {
		printk(KERN_INFO "bridge: RTM_NEWNEIGH with invalid state %#x\n", ndm->ndm_state);
		return -EINVAL;
	}
	const int vid = request_vlan(tb, "NEWNEIGH");
	if (vid < 0)
		return vid;
	if (is_zero_ether_addr(addr)) {
		printk(KERN_INFO "bridge: RTM_NEWNEIGH with invalid ether address\n");
		return -EINVAL;
	}
	bridge_port *p = br_port_get(dev);
	if (!p) {
		printk(KERN_INFO "bridge: RTM_NEWNEIGH %s not a bridge port\n", dev->name);
		return -EINVAL;
	}
	if (vid) {
		// This bridge filters no VLANs, so no VLAN can be configured on a port.
		printk(KERN_INFO "bridge: RTM_NEWNEIGH with unconfigured vlan %d on port %s\n", vid,
		       dev->name);
		return -EINVAL;
	}
	if (ndm->ndm_flags & NTF_USE) {
		rcu_read_lock();
		bridge_fdb_learn(p->br, p, addr, 0, true);
		rcu_read_unlock();
		return 0;
	}
	spin_bh_guard guard(&p->br->hash_lock);
	return fdb_add_entry(p, addr, ndm->ndm_state, flags);
}

int
bridge_ndo_fdb_del(void *, void *tb[], net_device *dev, const u8 *addr)
{
	const int vid = request_vlan(tb, "DELNEIGH");
	if (vid < 0)
		return vid;
	bridge_port *p = br_port_get(dev);
	if (!p) {
		printk(KERN_INFO "bridge: RTM_DELNEIGH %s not a bridge port\n", dev->name);
		return -EINVAL;
	}
	if (vid) {
		printk(KERN_INFO "bridge: RTM_DELNEIGH with unconfigured vlan %d on port %s\n", vid,
		       dev->name);
		return -EINVAL;
	}
	bridge_device *br = p->br;
	spin_bh_guard guard(&br->hash_lock);
	bridge_fdb *f = bridge_fdb_find_locked(br, addr, 0);
	if (!f)
		return -ENOENT;
	bridge_fdb_delete_entry(br, f);
	return 0;
}

// cb is the dump's callback; dev is the bridge whose entries are wanted and filter (in
// the callback's data) limits them to one port device.
int
bridge_ndo_fdb_dump(sk_buff *skb, void *cbp, net_device *dev, int *idx)
{
	auto *cb = static_cast<netlink_dump_state *>(cbp);
	if (!netif_is_bridge_master(dev))
		return 0;
	bridge_device *br = netdev_bridge(dev);
	const auto *filter = static_cast<const net_device *>(cb->data);
	for (unsigned i = 0; i < BR_HASH_SIZE; i++) {
		const bridge_fdb *f;
		hlist_for_each_entry(f, &br->hash[i], hlist) {
			if (*idx < cb->args[0])
				goto skip;
			if (filter && (f->dst ? f->dst->dev != filter : filter != dev))
				goto skip;
			if (fdb_fill_info(skb, br, f, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
					  RTM_NEWNEIGH, NLM_F_MULTI) < 0)
				return -EMSGSIZE;
skip:
			++*idx;
		}
	}
	return 0;
}

} // namespace kernel
