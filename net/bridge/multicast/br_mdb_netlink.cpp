// The snooping database over routing netlink (bridge family): the dump of every bridge's
// groups and router ports, entries added and deleted by the administrator, and the
// notifications of membership changes to the MDB group.
#include <kernel/errno.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/net/if_bridge.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "br_multicast.h"

namespace kernel {

namespace {

constexpr unsigned MDB_NOTIFY_SIZE = 56;

nlmsghdr *
put_header(sk_buff *skb, u32 portid, u32 seq, int type, int flags, u8 family, int ifindex)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, type, sizeof(br_mdb_port_header), flags);
	if (!nlh)
		return nullptr;
	auto *bpm = static_cast<br_mdb_port_header *>(nlmsg_data(nlh));
	*bpm = br_mdb_port_header{};
	bpm->family = family;
	bpm->ifindex = static_cast<u32>(ifindex);
	return nlh;
}

br_mdb_entry_record
entry_record(const bridge_port *p, const br_group_key &key, u8 state)
{
	br_mdb_entry_record e{};
	e.ifindex = static_cast<u32>(p->dev->ifindex);
	e.state = state;
	memcpy(e.addr, key.addr, key.proto == BR_PROTO_IPV4 ? 4 : 16);
	e.proto = key.proto;
	return e;
}

// One group with an entry record per port entry; -EMSGSIZE when it does not fit.
int
fill_group(sk_buff *skb, const br_mdb_group *g)
{
	netlink_attr *ge = nla_nest_start(skb, MDBA_MDB_ENTRY);
	if (!ge)
		return -EMSGSIZE;
	for (const br_mdb_port_entry *e = rcu_dereference(g->ports); e;
	     e = rcu_dereference(e->next)) {
		if (!e->port)
			continue;
		const br_mdb_entry_record rec = entry_record(e->port, g->key, e->state);
		if (nla_put(skb, MDBA_MDB_ENTRY_INFO, sizeof rec, &rec)) {
			nla_nest_cancel(skb, ge);
			return -EMSGSIZE;
		}
	}
	nla_nest_end(skb, ge);
	return 0;
}

// The groups of br from resume index *at on; -EMSGSIZE with *at at the first left out.
int
fill_groups(sk_buff *skb, bridge_device *br, long *at)
{
	br_mdb_table *t = rcu_dereference_at(&br->mdb);
	if (br->multicast_disabled || !t)
		return 0;
	netlink_attr *nest = nla_nest_start(skb, MDBA_MDB);
	if (!nest)
		return -EMSGSIZE;
	long idx = 0;
	int err = 0;
	for (u32 i = 0; i < t->size && !err; i++) {
		const br_mdb_group *g;
		hlist_for_each_entry(g, &t->buckets[i], hlist[t->ver]) {
			if (idx >= *at && (err = fill_group(skb, g)) != 0)
				break;
			idx++;
		}
	}
	*at = err ? idx : 0;
	nla_nest_end(skb, nest);
	return err;
}

int
fill_routers(sk_buff *skb, bridge_device *br)
{
	if (!br->multicast_router || list_empty(&br->router_list))
		return 0;
	netlink_attr *nest = nla_nest_start(skb, MDBA_ROUTER);
	if (!nest)
		return -EMSGSIZE;
	const bridge_port *p;
	list_for_each_entry(p, &br->router_list, rlist)
		if (nla_put_u32(skb, MDBA_ROUTER_PORT, static_cast<u32>(p->dev->ifindex))) {
			nla_nest_cancel(skb, nest);
			return -EMSGSIZE;
		}
	nla_nest_end(skb, nest);
	return 0;
}

int
br_mdb_netlink_dump(sk_buff *skb, netlink_callback *cb)
{
	long idx = 0;
	const long first = cb->args[0];
	net_device *dev;
	rcu_read_lock();
	for_each_netdev(&init_net, dev) {
		if (!netif_is_bridge_master(dev))
			continue;
		if (idx < first) {
			idx++;
			continue;
		}
		bridge_device *br = netdev_bridge(dev);
		nlmsghdr *nlh = put_header(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
					   RTM_GETMDB, NLM_F_MULTI, 0, dev->ifindex);
		if (!nlh)
			break;
		if (fill_groups(skb, br, &cb->args[1]) || fill_routers(skb, br)) {
			nlmsg_end(skb, nlh);
			break;
		}
		cb->args[1] = 0;
		nlmsg_end(skb, nlh);
		idx++;
	}
	rcu_read_unlock();
	cb->args[0] = idx;
	return static_cast<int>(skb->len);
}

bool
entry_valid(const br_mdb_entry_record *e)
{
	if (!e->ifindex || e->state > 1)
		return false;
	if (e->proto == BR_PROTO_IPV4)
		return (e->addr[0] & 0xF0) == 0xE0 &&
		       !(e->addr[0] == 224 && e->addr[1] == 0 && e->addr[2] == 0);
	if (e->proto == BR_PROTO_IPV6) {
		static const u8 all_nodes[16] = {0xff, 2, 0, 0, 0, 0, 0, 0,
						 0, 0, 0, 0, 0, 0, 0, 1};
		return memcmp(e->addr, all_nodes, 16) != 0;
	}
	return false;
}

int
br_mdb_parse(nlmsghdr *nlh, net_device **pdev, br_mdb_entry_record *out)
{
	if (nlh->nlmsg_len < NLMSG_HDRLEN + sizeof(br_mdb_port_header))
		return -EINVAL;
	netlink_attr *tb[MDBA_SET_ENTRY + 1] = {};
	int err = nlmsg_parse(nlh, sizeof(br_mdb_port_header), tb, MDBA_SET_ENTRY, nullptr);
	if (err < 0)
		return err;
	const auto *bpm = static_cast<const br_mdb_port_header *>(nlmsg_data(nlh));
	if (!bpm->ifindex) {
		printk(KERN_INFO "PF_BRIDGE: br_mdb_parse() with invalid ifindex\n");
		return -EINVAL;
	}
	net_device *dev = __dev_get_by_index(&init_net, static_cast<int>(bpm->ifindex));
	if (!dev) {
		printk(KERN_INFO "PF_BRIDGE: br_mdb_parse() with unknown ifindex\n");
		return -ENODEV;
	}
	if (!netif_is_bridge_master(dev)) {
		printk(KERN_INFO "PF_BRIDGE: br_mdb_parse() with non-bridge\n");
		return -EOPNOTSUPP;
	}
	if (!tb[MDBA_SET_ENTRY] || nla_len(tb[MDBA_SET_ENTRY]) != sizeof(br_mdb_entry_record)) {
		printk(KERN_INFO "PF_BRIDGE: br_mdb_parse() with invalid attr\n");
		return -EINVAL;
	}
	memcpy(out, nla_data(tb[MDBA_SET_ENTRY]), sizeof *out);
	if (!entry_valid(out)) {
		printk(KERN_INFO "PF_BRIDGE: br_mdb_parse() with invalid entry\n");
		return -EINVAL;
	}
	*pdev = dev;
	return 0;
}

br_group_key
entry_key(const br_mdb_entry_record &e)
{
	br_group_key key{};
	key.proto = e.proto;
	memcpy(key.addr, e.addr, e.proto == BR_PROTO_IPV4 ? 4 : 16);
	return key;
}

void
br_mdb_send_event(net_device *brdev, const br_mdb_entry_record &rec, int type)
{
	sk_buff *skb = nlmsg_new(MDB_NOTIFY_SIZE, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = -EMSGSIZE;
		nlmsghdr *nlh = put_header(skb, 0, 0, type, NLM_F_MULTI, AF_BRIDGE, brdev->ifindex);
		netlink_attr *mdb = nlh ? nla_nest_start(skb, MDBA_MDB) : nullptr;
		netlink_attr *ge = mdb ? nla_nest_start(skb, MDBA_MDB_ENTRY) : nullptr;
		if (ge && !nla_put(skb, MDBA_MDB_ENTRY_INFO, sizeof rec, &rec)) {
			nla_nest_end(skb, ge);
			nla_nest_end(skb, mdb);
			nlmsg_end(skb, nlh);
			rtnl_notify(skb, &init_net, 0, RTNLGRP_MDB, nullptr, GFP_ATOMIC);
			return;
		}
		kfree_skb(skb);
	}
	rtnl_set_sk_err(&init_net, RTNLGRP_MDB, err);
}

// The port of br named by the record, or the error: -ENODEV, or -EINVAL for a device that
// is not an enabled port of br.
bridge_port *
record_port(bridge_device *br, const br_mdb_entry_record &rec, int *err)
{
	net_device *pdev = __dev_get_by_index(&init_net, static_cast<int>(rec.ifindex));
	*err = -ENODEV;
	if (!pdev)
		return nullptr;
	*err = -EINVAL;
	bridge_port *p = br_port_get(pdev);
	if (!p || p->br != br || p->state == BR_STATE_DISABLED)
		return nullptr;
	*err = 0;
	return p;
}

int
mdb_add_entry(bridge_device *br, bridge_port *p, const br_mdb_entry_record &rec)
{
	const br_group_key key = entry_key(rec);
	spin_bh_guard guard(&br->multicast_lock);
	br_mdb_group *g = br_mdb_find(br->mdb, key);
	if (!g) {
		g = br_mdb_group_create(br, p, key);
		if (IS_ERR(g))
			return static_cast<int>(PTR_ERR(g));
	}
	br_mdb_port_entry **pp = &g->ports;
	for (; *pp; pp = &(*pp)->next) {
		if ((*pp)->port == p)
			return -EEXIST;
		if (br_port_order_before(p, (*pp)->port))
			break;
	}
	br_mdb_port_entry *e = br_mdb_port_entry_new(p, key, *pp, rec.state, nullptr);
	if (!e)
		return -ENOMEM;
	rcu_assign_pointer(*pp, e);
	return 0;
}

int
br_mdb_netlink_add(sk_buff *, nlmsghdr *nlh)
{
	net_device *dev;
	br_mdb_entry_record rec;
	int err = br_mdb_parse(nlh, &dev, &rec);
	if (err)
		return err;
	bridge_device *br = netdev_bridge(dev);
	if (!netif_running(dev) || br->multicast_disabled)
		return -EINVAL;
	bridge_port *p = record_port(br, rec, &err);
	if (!p)
		return err;
	err = mdb_add_entry(br, p, rec);
	if (!err)
		br_mdb_send_event(dev, rec, RTM_NEWMDB);
	return err;
}

int
mdb_del_entry(bridge_device *br, const br_mdb_entry_record &rec)
{
	spin_bh_guard guard(&br->multicast_lock);
	br_mdb_group *g = br_mdb_find(br->mdb, entry_key(rec));
	if (!g)
		return -EINVAL;
	for (br_mdb_port_entry **pp = &g->ports; *pp; pp = &(*pp)->next) {
		if (u32((*pp)->port->dev->ifindex) != rec.ifindex)
			continue;
		if ((*pp)->port->state == BR_STATE_DISABLED)
			return -EINVAL;
		br_mdb_port_entry_unlink(br, g, pp);
		return 0;
	}
	return -EINVAL;
}

int
br_mdb_netlink_delete(sk_buff *, nlmsghdr *nlh)
{
	net_device *dev;
	br_mdb_entry_record rec;
	int err = br_mdb_parse(nlh, &dev, &rec);
	if (err)
		return err;
	bridge_device *br = netdev_bridge(dev);
	if (!netif_running(dev) || br->multicast_disabled)
		return -EINVAL;
	if (timer_pending(rec.proto == BR_PROTO_IPV4 ? &br->other_querier4 : &br->other_querier6))
		return -EBUSY;
	err = mdb_del_entry(br, rec);
	if (!err)
		br_mdb_send_event(dev, rec, RTM_DELMDB);
	return err;
}

} // namespace

void
br_mdb_group_event(bridge_device *br, const bridge_port *p, const br_group_key &key, int type)
{
	br_mdb_send_event(br->dev, entry_record(p, key, 0), type);
}

int
br_mdb_netlink_register()
{
	int err = __rtnl_register(AF_BRIDGE, RTM_GETMDB, nullptr, br_mdb_netlink_dump, nullptr);
	if (!err)
		err = __rtnl_register(AF_BRIDGE, RTM_NEWMDB, br_mdb_netlink_add, nullptr, nullptr);
	if (!err)
		err = __rtnl_register(AF_BRIDGE, RTM_DELMDB, br_mdb_netlink_delete, nullptr, nullptr);
	return err;
}

void
br_mdb_netlink_unregister()
{
	(void)rtnl_unregister(AF_BRIDGE, RTM_GETMDB);
	(void)rtnl_unregister(AF_BRIDGE, RTM_NEWMDB);
	(void)rtnl_unregister(AF_BRIDGE, RTM_DELMDB);
}

} // namespace kernel
