// Routing-netlink messages of the bridge family (7): forwarding entries of bridge ports and
// of devices with their own tables (new, delete and dump neighbour messages), and bridge-port
// settings (dump, set and delete link messages). The work goes to the master bridge's
// operations and to the device's own, with default operations that keep entries in the
// device's unicast and multicast address lists, and a default port message for drivers
// with bridge-port settings of their own. Changes are told to the neighbour group (3) and
// to the link group (1).
//
// Every handler runs under RTNL.
#include <kernel/cred/capability.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/errno.h>
#include <kernel/net/dev/dev_addr_lists.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/net/if_bridge.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/neighbour.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "rtnetlink_internal.h"

namespace kernel {

namespace {

constexpr unsigned IFF_BRIDGE_PORT_FLAG = 0x4000;
// Whole messages: one forwarding entry, one bridge-port message of the default form.
constexpr unsigned FDB_NOTIFY_SIZE = 40;
// With a 15-character name, a 6-byte address, a master and a lower link, the default message takes
// 16 + 16 for the two headers, 20 for the name, 8 each for MTU, operational state, master and
// link, 12 for the address, 4 for the nest and 8 + 8 inside it: 116 bytes, which fits.
constexpr unsigned BRIDGE_LINK_NOTIFY_SIZE = 152;

// True for 01:80:C2:00:00:00 to 01:80:C2:00:00:0F, the groups that bridges do not forward. The
// mask keeps the high half of the last byte: 0x0E & 0xF0 is 0 and matches, 0x10 does not.
bool
is_link_local_group(const u8 *addr)
{
	return addr[0] == 0x01 && addr[1] == 0x80 && addr[2] == 0xC2 && !addr[3] && !addr[4] &&
	       (addr[5] & 0xF0) == 0;
}

// The flag is tested first, so a device under some other kind of master gives null here. The link
// handlers below ask for the master directly and look at its operations instead.
net_device *
bridge_master(net_device *dev)
{
	return (dev->priv_flags & IFF_BRIDGE_PORT_FLAG) ? netdev_master_upper_dev_get(dev) : nullptr;
}

// Appends one neighbour message, for the notification and for the default dump alike. A message
// that does not fit is cancelled as a whole, so the buffer ends at a message boundary whatever is
// returned.
int
fdb_fill(sk_buff *skb, const net_device *dev, const u8 *addr, u32 pid, u32 seq, int type,
	 int flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ndmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	// Clearing the whole header first makes the fields not set below go out as zeros and not as
	// old buffer contents.
	auto *ndm = static_cast<ndmsg *>(nlmsg_data(nlh));
	*ndm = ndmsg{};
	ndm->ndm_family = AF_BRIDGE;
	ndm->ndm_flags = NTF_SELF;
	ndm->ndm_ifindex = dev->ifindex;
	ndm->ndm_state = NUD_PERMANENT;
	if (nla_put(skb, NDA_LLADDR, ETH_ALEN, addr)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

// Once filled, the buffer belongs to rtnl_notify and is not freed here. If it cannot be allocated
// or filled, the group's listeners get -ENOBUFS on their sockets, which tells them that they
// missed a change.
void
rtnl_bridge_fdb_notify(net_device *dev, const u8 *addr, int type)
{
	sk_buff *skb = nlmsg_new(FDB_NOTIFY_SIZE - NLMSG_HDRLEN, GFP_ATOMIC);
	if (skb && !fdb_fill(skb, dev, addr, 0, 0, type, 0)) {
		rtnl_notify(skb, dev_net(dev), 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
		return;
	}
	if (skb)
		kfree_skb(skb);
	rtnl_set_sk_err(dev_net(dev), RTNLGRP_NEIGH, -ENOBUFS);
}

// The request's device and address, or the error with its message.
int
fdb_request(nlmsghdr *nlh, netlink_attr *tb[], net_device **devp, const u8 **addrp,
	    const char *what)
{
	int err = nlmsg_parse(nlh, sizeof(ndmsg), tb, NDA_MAX, nullptr);
	if (err < 0)
		return err;
	// The header can be read because the parse above has refused messages shorter than an ndmsg.
	const auto *ndm = static_cast<const ndmsg *>(nlmsg_data(nlh));
	if (!ndm->ndm_ifindex) {
		printk(KERN_INFO "PF_BRIDGE: RTM_%s with invalid ifindex\n", what);
		return -EINVAL;
	}
	net_device *dev = __dev_get_by_index(&init_net, ndm->ndm_ifindex);
	if (!dev) {
		printk(KERN_INFO "PF_BRIDGE: RTM_%s with unknown ifindex\n", what);
		return -ENODEV;
	}
	// Exactly six bytes are required, so the operations that get the address can read all of it
	// without a length. The pointer handed back leads into the request and is valid no longer than
	// the request is.
	if (!tb[NDA_LLADDR] || nla_len(tb[NDA_LLADDR]) != ETH_ALEN) {
		printk(KERN_INFO "PF_BRIDGE: RTM_%s with invalid address\n", what);
		return -EINVAL;
	}
	*devp = dev;
	*addrp = static_cast<const u8 *>(nla_data(tb[NDA_LLADDR]));
	return 0;
}

// Adds an entry to the master bridge, to the device's own table, or to both, in that order. Flags
// of zero mean the master. A failure at the master ends the request before the device's own table
// is touched.
int
rtnl_fdb_add(sk_buff *, nlmsghdr *nlh) REQUIRES(rtnl_mutex)
{
	netlink_attr *tb[NDA_MAX + 1];
	net_device *dev;
	const u8 *addr;
	int err = fdb_request(nlh, tb, &dev, &addr, "NEWNEIGH");
	if (err)
		return err;
	auto *ndm = static_cast<ndmsg *>(nlmsg_data(nlh));
	// This stays the result when neither branch below applies, for example with flags of zero on a
	// device that is no bridge port.
	err = -EOPNOTSUPP;
	net_device *br = bridge_master(dev);
	if ((!ndm->ndm_flags || (ndm->ndm_flags & NTF_MASTER)) && br) {
		err = br->netdev_ops->fdb_add(ndm, reinterpret_cast<void **>(tb), dev, addr,
					      nlh->nlmsg_flags);
		if (err)
			return err;
		// The flag is cleared in the request itself once its target is done, so a flag still set
		// on return marks a target that was not served. With both flags given and only the
		// device's own add failing, NTF_SELF is what remains.
		ndm->ndm_flags &= static_cast<u8>(~NTF_MASTER);
	}
	if (ndm->ndm_flags & NTF_SELF) {
		if (dev->netdev_ops->fdb_add)
			err = dev->netdev_ops->fdb_add(ndm, reinterpret_cast<void **>(tb), dev, addr,
						       nlh->nlmsg_flags);
		else
			err = ndo_dflt_fdb_add(ndm, reinterpret_cast<void **>(tb), dev, addr,
					       nlh->nlmsg_flags);
		if (!err) {
			// Just the device's own table is announced from here; nothing is sent here for the
			// entry given to the master.
			rtnl_bridge_fdb_notify(dev, addr, RTM_NEWNEIGH);
			ndm->ndm_flags &= static_cast<u8>(~NTF_SELF);
		}
	}
	return err;
}

// Deletes in the same order as rtnl_fdb_add and with the same use of the flags: master first, then
// the device's own table, each flag cleared when its part is done.
int
rtnl_fdb_del(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex)
{
	if (!netlink_capable(skb, CAP_NET_ADMIN))
		return -EPERM;
	netlink_attr *tb[NDA_MAX + 1];
	net_device *dev;
	const u8 *addr;
	int err = fdb_request(nlh, tb, &dev, &addr, "DELNEIGH");
	if (err)
		return err;
	auto *ndm = static_cast<ndmsg *>(nlmsg_data(nlh));
	err = -EOPNOTSUPP;
	net_device *br = bridge_master(dev);
	if ((!ndm->ndm_flags || (ndm->ndm_flags & NTF_MASTER)) && br) {
		// A bridge without a delete operation ends the request here, even if NTF_SELF was also
		// asked for.
		if (!br->netdev_ops->fdb_del)
			return -EOPNOTSUPP;
		err = br->netdev_ops->fdb_del(ndm, reinterpret_cast<void **>(tb), dev, addr);
		if (err)
			return err;
		ndm->ndm_flags &= static_cast<u8>(~NTF_MASTER);
	}
	if (ndm->ndm_flags & NTF_SELF) {
		if (dev->netdev_ops->fdb_del)
			err = dev->netdev_ops->fdb_del(ndm, reinterpret_cast<void **>(tb), dev, addr);
		else
			err = ndo_dflt_fdb_del(ndm, reinterpret_cast<void **>(tb), dev, addr);
		if (!err) {
			rtnl_bridge_fdb_notify(dev, addr, RTM_DELNEIGH);
			ndm->ndm_flags &= static_cast<u8>(~NTF_SELF);
		}
	}
	return err;
}

// Entries below args[0] went out in earlier passes and are counted without being written. With
// args[0] at 3, entries 0 to 2 only raise *idx and entry 3 is the first one filled. On a full
// buffer *idx stays at the entry that did not fit, so the next pass begins with it.
int
dflt_dump_list(sk_buff *skb, netlink_dump_state *cb, net_device *dev, netdev_hw_addr_list *list,
	       int *idx)
{
	netdev_hw_addr *ha;
	list_for_each_entry(ha, &list->list, list) {
		if (*idx >= cb->args[0] &&
		    fdb_fill(skb, dev, ha->addr, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
			     RTM_NEWNEIGH, NLM_F_MULTI) < 0)
			return -EMSGSIZE;
		++*idx;
	}
	return 0;
}

// The unicast, then the multicast addresses of dev from *idx on; -EMSGSIZE when skb is full.
int
dflt_dump(sk_buff *skb, netlink_dump_state *cb, net_device *dev, int *idx)
{
	// The address lists' lock keeps bottom halves off.
	local_bh_disable();
	int err = dflt_dump_list(skb, cb, dev, &dev->uc, idx);
	if (!err)
		err = dflt_dump_list(skb, cb, dev, &dev->mc, idx);
	local_bh_enable();
	return err;
}

// The bridge a dump request names (IFLA_MASTER after a link header) and the port it is
// limited to (the header's index): 0, or -ENODEV for an unknown bridge.
int
fdb_dump_filter(const nlmsghdr *nlh, net_device **br, int *port)
{
	*br = nullptr;
	*port = 0;
	// A request too short for a link header carries no filter, and the dump covers all devices.
	if (nlmsg_len(nlh) < static_cast<int>(sizeof(ifinfomsg)))
		return 0;
	*port = static_cast<const ifinfomsg *>(nlmsg_data(nlh))->ifi_index;
	const netlink_attr *master = nla_find(nlmsg_attrdata(nlh, sizeof(ifinfomsg)),
					      nlmsg_attrlen(nlh, sizeof(ifinfomsg)), IFLA_MASTER);
	// A master attribute too short for an index counts as absent and is not an error.
	if (!master || nla_len(master) < 4)
		return 0;
	*br = __dev_get_by_index(&init_net, static_cast<int>(nla_get_u32(master)));
	return *br ? 0 : -ENODEV;
}

// One running index counts the entries of all devices that pass the filter, across the three
// sources asked for each. The filter is read again from the same request in every pass, so the
// index keeps its meaning from one pass to the next.
int
rtnl_fdb_dump(sk_buff *skb, netlink_dump_state *cb) REQUIRES(rtnl_mutex)
{
	net_device *filter_br;
	int filter_port;
	if (int err = fdb_dump_filter(cb->nlh, &filter_br, &filter_port))
		return err;
	int idx = 0;
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		if (filter_port && dev->ifindex != filter_port)
			continue;
		net_device *br = bridge_master(dev);
		// A named bridge selects the bridge device itself and the ports whose master it is.
		if (filter_br && dev != filter_br && br != filter_br)
			continue;
		// The pass ends at the first entry that does not fit, so that a smaller message
		// after it cannot take its place in the running index.
		cb->data = dev;
		// The operation is called with the bridge, not the port; the port being walked is in
		// cb->data.
		if (br && br->netdev_ops->fdb_dump && br->netdev_ops->fdb_dump(skb, cb, br, &idx))
			break;
		if (dflt_dump(skb, cb, dev, &idx))
			break;
		// A bridge's own dump lists the entries that belong to no port here.
		if (dev->netdev_ops->fdb_dump && dev->netdev_ops->fdb_dump(skb, cb, dev, &idx))
			break;
	}
	// No device pointer is carried into the next pass; args[0] alone holds the position.
	cb->data = nullptr;
	cb->args[0] = idx;
	return static_cast<int>(skb->len);
}

// A device can yield two messages, one from its master's operation and one from its own, and each
// takes an index of its own. A port with both uses 0 and 1, for example; if the second does not
// fit, args[0] becomes 1 and the next pass starts with that one. Operations that are absent take
// no index.
int
rtnl_bridge_getlink(sk_buff *skb, netlink_dump_state *cb) REQUIRES(rtnl_mutex)
{
	u32 filter_mask = 0;
	if (nlmsg_len(cb->nlh) > static_cast<int>(sizeof(ifinfomsg))) {
		const netlink_attr *ext = nla_find(nlmsg_attrdata(cb->nlh, sizeof(ifinfomsg)),
						   nlmsg_attrlen(cb->nlh, sizeof(ifinfomsg)),
						   IFLA_EXT_MASK);
		if (ext) {
			// The length is checked before the read, as the attribute was found by a plain search
			// and not by a parse with rules.
			if (nla_len(ext) < 4)
				return -EINVAL;
			filter_mask = nla_get_u32(ext);
		}
	}
	const u32 portid = NETLINK_CB(cb->skb)->portid;
	const u32 seq = cb->nlh->nlmsg_seq;
	int idx = 0;
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		net_device *br = netdev_master_upper_dev_get(dev);
		if (br && br->netdev_ops->bridge_getlink) {
			if (idx >= cb->args[0] &&
			    br->netdev_ops->bridge_getlink(skb, portid, seq, dev, filter_mask) < 0)
				break;
			idx++;
		}
		if (dev->netdev_ops->bridge_getlink) {
			if (idx >= cb->args[0] &&
			    dev->netdev_ops->bridge_getlink(skb, portid, seq, dev, filter_mask) < 0)
				break;
			idx++;
		}
	}
	cb->args[0] = idx;
	return static_cast<int>(skb->len);
}

// Tells group 1 of dev's bridge-port settings after a change, through the master's or the
// device's own message (flags as the request gave them): 0, or the error the group is told.
int
rtnl_bridge_link_notify(net_device *dev, u16 flags)
{
	net_namespace *net = dev_net(dev);
	sk_buff *skb = nlmsg_new(BRIDGE_LINK_NOTIFY_SIZE - NLMSG_HDRLEN, GFP_ATOMIC);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_LINK, -ENOMEM);
		return -ENOMEM;
	}
	// A missing operation is noted here and not returned as an error, so that the other owner can
	// still fill its message.
	int pending = 0;
	const auto fill = [&](const net_device *owner) {
		if (!owner || !owner->netdev_ops->bridge_getlink) {
			pending = -EOPNOTSUPP;
			return 0;
		}
		// Port and sequence number are zero because this message answers no request.
		return owner->netdev_ops->bridge_getlink(skb, 0, 0, dev, 0);
	};
	int err = 0;
	if (!flags || (flags & BRIDGE_FLAGS_MASTER))
		err = fill(netdev_master_upper_dev_get(dev));
	if (err >= 0 && (flags & BRIDGE_FLAGS_SELF))
		err = fill(dev);
	if (err < 0) {
		if (err == -EMSGSIZE)
			warn_slowpath_null("net/core/rtnetlink", __LINE__);
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_LINK, err);
		return err;
	}
	// A written message outweighs a missing operation. If master and self are both asked for and
	// just the device has the operation, pending is -EOPNOTSUPP, yet the device's message is sent
	// and 0 returned.
	if (skb->len) {
		rtnl_notify(skb, net, 0, RTNLGRP_LINK, nullptr, GFP_ATOMIC);
		return 0;
	}
	kfree_skb(skb);
	if (pending)
		rtnl_set_sk_err(net, RTNLGRP_LINK, pending);
	return pending;
}

// Serves both set and delete: the master's operation first, then the device's own, then the
// notification. No flags means the master. The result can also be the notification's error, in
// which case the settings have already been changed.
int
bridge_link_request(sk_buff *, nlmsghdr *nlh, bool set) REQUIRES(rtnl_mutex)
{
	if (nlmsg_len(nlh) < static_cast<int>(sizeof(ifinfomsg)))
		return -EINVAL;
	const auto *ifm = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
	if (ifm->ifi_family != AF_BRIDGE)
		return -EPFNOSUPPORT;
	net_device *dev = __dev_get_by_index(&init_net, ifm->ifi_index);
	if (!dev) {
		printk(KERN_INFO "PF_BRIDGE: RTM_SETLINK with unknown ifindex\n");
		return -ENODEV;
	}
	u16 flags = 0;
	netlink_attr *flags_attr = nullptr;
	const netlink_attr *af = nla_find(nlmsg_attrdata(nlh, sizeof(ifinfomsg)),
					  nlmsg_attrlen(nlh, sizeof(ifinfomsg)), IFLA_AF_SPEC);
	if (af) {
		// The flags sit inside the nested IFLA_AF_SPEC, so the search runs over that attribute's
		// data and length. The pointer is kept because the flags are written back through it.
		flags_attr = nla_find(static_cast<const netlink_attr *>(nla_data(af)), nla_len(af),
				      IFLA_BRIDGE_FLAGS);
		if (flags_attr) {
			if (nla_len(flags_attr) < 2)
				return -EINVAL;
			flags = nla_get_u16(flags_attr);
		}
	}
	// The notification needs the flags as they were asked for. After a successful request for self
	// alone, flags is 0, which rtnl_bridge_link_notify would take to mean the master.
	const u16 requested = flags;
	if (!flags || (flags & BRIDGE_FLAGS_MASTER)) {
		net_device *br = netdev_master_upper_dev_get(dev);
		auto op = br ? (set ? br->netdev_ops->bridge_setlink : br->netdev_ops->bridge_dellink)
			     : nullptr;
		if (!op)
			return -EOPNOTSUPP;
		// An error from the master returns at once: the device's own operation is not called, the
		// request's flags stay as they were and nobody is notified.
		if (int err = op(dev, nlh))
			return err;
		flags &= static_cast<u16>(~BRIDGE_FLAGS_MASTER);
	}
	int err = 0;
	if (flags & BRIDGE_FLAGS_SELF) {
		auto op = set ? dev->netdev_ops->bridge_setlink : dev->netdev_ops->bridge_dellink;
		// A missing operation does not return here, so the flags are still written back below,
		// with self left set as not done.
		err = op ? op(dev, nlh) : -EOPNOTSUPP;
		if (!err)
			flags &= static_cast<u16>(~BRIDGE_FLAGS_SELF);
	}
	// The request then shows what is left to do: flags for targets that succeeded are gone.
	if (flags_attr)
		memcpy(nla_data(flags_attr), &flags, sizeof flags);
	return err ? err : rtnl_bridge_link_notify(dev, requested);
}

int
rtnl_bridge_setlink(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex)
{
	return bridge_link_request(skb, nlh, true);
}

int
rtnl_bridge_dellink(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex)
{
	return bridge_link_request(skb, nlh, false);
}

} // namespace

int
ndo_dflt_fdb_add(void *ndmp, void *[], net_device *dev, const u8 *addr, u16 flags)
{
	const auto *ndm = static_cast<const ndmsg *>(ndmp);
	// A state of zero is accepted as permanent. Any other state must include NUD_PERMANENT, since
	// the address lists keep no ageing entries.
	if (ndm->ndm_state && !(ndm->ndm_state & NUD_PERMANENT)) {
		printk(KERN_INFO "%s: FDB only supports static addresses\n", dev->name);
		return -EINVAL;
	}
	// Link-local groups go to the unicast list although their group bit is set. So
	// 01:80:C2:00:00:0E is added as unicast, 01:00:5E:00:00:01 as multicast.
	const bool uc = !is_multicast_ether_addr(addr) || is_link_local_group(addr);
	int err = uc ? dev_uc_add_excl(dev, addr) : dev_mc_add_excl(dev, addr);
	// Adding an address that is already listed succeeds unless the request insists on a new entry
	// with NLM_F_EXCL.
	if (err == -EEXIST && !(flags & NLM_F_EXCL))
		err = 0;
	return err;
}

int
ndo_dflt_fdb_del(void *ndmp, void *[], net_device *dev, const u8 *addr)
{
	const auto *ndm = static_cast<const ndmsg *>(ndmp);
	// Unlike the add, a state of zero is refused here: the permanent bit has to be given.
	if (!(ndm->ndm_state & NUD_PERMANENT)) {
		printk(KERN_INFO "%s: FDB only supports static addresses\n", dev->name);
		return -EINVAL;
	}
	// This must choose the list as ndo_dflt_fdb_add does, or an entry would be looked for in a
	// list that does not hold it.
	const bool uc = !is_multicast_ether_addr(addr) || is_link_local_group(addr);
	return uc ? dev_uc_del(dev, addr) : dev_mc_del(dev, addr);
}

// Lets an fdb_dump operation use the default walk. cbp must be the dump's netlink_dump_state,
// whose args[0] decides which entries are written.
int
ndo_dflt_fdb_dump(sk_buff *skb, void *cbp, net_device *dev, int *idx)
{
	return dflt_dump(skb, static_cast<netlink_dump_state *>(cbp), dev, idx);
}

// Writes one message for dev, or returns -EMSGSIZE with the buffer as it was before. The caller
// holds RTNL for the master lookup.
int
ndo_dflt_bridge_getlink(sk_buff *skb, u32 pid, u32 seq, net_device *dev, u16 mode)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, RTM_NEWLINK, sizeof(ifinfomsg), NLM_F_MULTI);
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = static_cast<ifinfomsg *>(nlmsg_data(nlh));
	*ifm = ifinfomsg{};
	ifm->ifi_family = AF_BRIDGE;
	ifm->ifi_type = dev->type;
	ifm->ifi_index = dev->ifindex;
	ifm->ifi_flags = dev_get_flags(dev);
	const net_device *master = netdev_master_upper_dev_get(dev);
	// A device that is not running is reported as down, whatever state it last recorded.
	const u8 operstate = netif_running(dev) ? dev->operstate : IF_OPER_DOWN;
	netlink_attr *af;
	// The chain stops at the first attribute that does not fit. Optional ones are skipped when
	// they say nothing: no master, no address, or a link that is the device itself. The nest is
	// opened near the end, so af is set whenever the chain succeeds.
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) || nla_put_u32(skb, IFLA_MTU, dev->mtu) ||
	    nla_put_u8(skb, IFLA_OPERSTATE, operstate) ||
	    (master && nla_put_u32(skb, IFLA_MASTER, static_cast<u32>(master->ifindex))) ||
	    (dev->addr_len && nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr)) ||
	    (dev->ifindex != dev->iflink &&
	     nla_put_u32(skb, IFLA_LINK, static_cast<u32>(dev->iflink))) ||
	    !(af = nla_nest_start(skb, IFLA_AF_SPEC)) ||
	    nla_put_u16(skb, IFLA_BRIDGE_FLAGS, BRIDGE_FLAGS_SELF) ||
	    nla_put_u16(skb, IFLA_BRIDGE_MODE, mode)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	// The nest's length is fixed before the message's, once both of its attributes are in.
	nla_nest_end(skb, af);
	return nlmsg_end(skb, nlh);
}

// The two get types have just a dump handler, and the four changing types just a request handler.
__init void
rtnl_bridge_handlers_register()
{
	rtnl_register(AF_BRIDGE, RTM_NEWNEIGH, rtnl_fdb_add, nullptr, nullptr);
	rtnl_register(AF_BRIDGE, RTM_DELNEIGH, rtnl_fdb_del, nullptr, nullptr);
	rtnl_register(AF_BRIDGE, RTM_GETNEIGH, nullptr, rtnl_fdb_dump, nullptr);
	rtnl_register(AF_BRIDGE, RTM_GETLINK, nullptr, rtnl_bridge_getlink, nullptr);
	rtnl_register(AF_BRIDGE, RTM_DELLINK, rtnl_bridge_dellink, nullptr, nullptr);
	rtnl_register(AF_BRIDGE, RTM_SETLINK, rtnl_bridge_setlink, nullptr, nullptr);
}

} // namespace kernel
