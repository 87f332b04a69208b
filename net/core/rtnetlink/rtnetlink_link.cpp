// Link messages out: filling one message about a device with its attributes in their
// fixed order, the size bound of such a message, the new-link notification, and the get
// and dump handlers with the dump's buffer size. Requests that change links are in
// rtnetlink_link_set.cpp.
//
// Locks: everything here runs under RTNL (dumps because RTNL is the protocol's callback
// mutex).
#include <kernel/device/device_driver.h>
#include <kernel/errno.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/printk/bug.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "rtnetlink_internal.h"

namespace kernel {

namespace {

// Bounds both the attribute in requests and the buffer in phys_port_id, so the two stay in step.
constexpr int MAX_PHYS_PORT_ID_LEN = 32;
constexpr size_t IFALIASZ = 256;

// Each row is keyed by its attribute type. For strings and binary data the number is the most
// bytes allowed, for NLA_UNSPEC the least. The string limits are one below the buffer sizes to
// leave room for the terminator: an alias may have 255 characters.
constexpr auto ifla_policy = nla_policy_rows<IFLA_MAX + 1>({
	{IFLA_ADDRESS, {NLA_BINARY, MAX_ADDR_LEN}},
	{IFLA_BROADCAST, {NLA_BINARY, MAX_ADDR_LEN}},
	{IFLA_IFNAME, {NLA_STRING, IFNAMSIZ - 1}},
	{IFLA_MTU, {NLA_U32, 0}},
	{IFLA_LINK, {NLA_U32, 0}},
	{IFLA_MASTER, {NLA_U32, 0}},
	{IFLA_TXQLEN, {NLA_U32, 0}},
	{IFLA_MAP, {NLA_UNSPEC, sizeof(rtnl_link_ifmap)}},
	{IFLA_WEIGHT, {NLA_U32, 0}},
	{IFLA_OPERSTATE, {NLA_U8, 0}},
	{IFLA_LINKMODE, {NLA_U8, 0}},
	{IFLA_LINKINFO, {NLA_NESTED, 0}},
	{IFLA_NET_NS_PID, {NLA_U32, 0}},
	{IFLA_IFALIAS, {NLA_STRING, IFALIASZ - 1}},
	{IFLA_VFINFO_LIST, {NLA_NESTED, 0}},
	{IFLA_VF_PORTS, {NLA_NESTED, 0}},
	{IFLA_PORT_SELF, {NLA_NESTED, 0}},
	{IFLA_AF_SPEC, {NLA_NESTED, 0}},
	// The group has no rule of its own: rtnl_nla_parse_ifla wants exactly 32 bits.
	{IFLA_GROUP, {NLA_UNSPEC, 0}},
	{IFLA_NET_NS_FD, {NLA_U32, 0}},
	{IFLA_EXT_MASK, {NLA_U32, 0}},
	{IFLA_PROMISCUITY, {NLA_U32, 0}},
	{IFLA_NUM_TX_QUEUES, {NLA_U32, 0}},
	{IFLA_NUM_RX_QUEUES, {NLA_U32, 0}},
	{IFLA_CARRIER, {NLA_U8, 0}},
	{IFLA_PHYS_PORT_ID, {NLA_BINARY, MAX_PHYS_PORT_ID_LEN}},
	{IFLA_CARRIER_CHANGES, {NLA_U32, 0}},
});

// id_len says how many bytes of id are in use; just those are sent.
struct phys_port_id {
	u8 id[MAX_PHYS_PORT_ID_LEN];
	u8 id_len;
};

// Treats both structs as plain arrays of counters beginning at rx_packets. That holds only while
// they have the same fields in the same order, so a counter added to one must be added to the
// other. Values are cut to their low 32 bits: 0x100000005 becomes 5.
void
copy_stats(link_stats *a, const link_stats64 *b)
{
	const u64 *from = &b->rx_packets;
	u32 *to = &a->rx_packets;
	for (unsigned i = 0; i < sizeof(link_stats64) / sizeof(u64); i++)
		to[i] = static_cast<u32>(from[i]);
}

// Describes the device's own kind and, for a port, the kind of its master, in one nest. The error
// returns leave nests open, which is harmless because rtnl_link_fill then cancels the whole
// message.
int
fill_link_info(sk_buff *skb, const net_device *dev, const net_device *master)
{
	const rtnl_link_kind *ops = dev->rtnl_link_ops;
	const rtnl_link_kind *master_ops = master ? master->rtnl_link_ops : nullptr;
	// With neither kind known the attribute is left out altogether, not sent empty.
	if (!ops && !master_ops)
		return 0;
	netlink_attr *linkinfo = nla_nest_start(skb, IFLA_LINKINFO);
	if (!linkinfo)
		return -EMSGSIZE;
	if (ops) {
		if (nla_put_string(skb, IFLA_INFO_KIND, ops->kind))
			return -EMSGSIZE;
		if (ops->fill_xstats && ops->fill_xstats(skb, dev))
			return -EMSGSIZE;
		if (ops->fill_info) {
			netlink_attr *data = nla_nest_start(skb, IFLA_INFO_DATA);
			if (!data || ops->fill_info(skb, dev))
				return -EMSGSIZE;
			nla_nest_end(skb, data);
		}
	}
	// Here the master's operations describe dev as its port, so they get both devices.
	if (master_ops) {
		if (nla_put_string(skb, IFLA_INFO_SLAVE_KIND, master_ops->kind))
			return -EMSGSIZE;
		if (master_ops->fill_slave_info) {
			netlink_attr *data = nla_nest_start(skb, IFLA_INFO_SLAVE_DATA);
			if (!data || master_ops->fill_slave_info(skb, master, dev))
				return -EMSGSIZE;
			nla_nest_end(skb, data);
		}
	}
	nla_nest_end(skb, linkinfo);
	return 0;
}

// Gives each registered family that has a fill operation a nest whose type is the family number,
// inside one outer nest.
int
fill_af_spec(sk_buff *skb, const net_device *dev)
{
	netlink_attr *af_spec = nla_nest_start(skb, IFLA_AF_SPEC);
	if (!af_spec)
		return -EMSGSIZE;
	rtnl_family_ops *af;
	list_for_each_entry(af, rtnl_family_ext_list(), list) {
		if (!af->fill_link_af)
			continue;
		netlink_attr *af_nest = nla_nest_start(skb, af->family);
		if (!af_nest)
			return -EMSGSIZE;
		const int err = af->fill_link_af(skb, dev);
		// A family with nothing to say about this device loses just its own nest, and the walk
		// goes on. Other errors end the message.
		if (err == -ENODATA)
			nla_nest_cancel(skb, af_nest);
		else if (err < 0)
			return -EMSGSIZE;
		else
			nla_nest_end(skb, af_nest);
	}
	nla_nest_end(skb, af_spec);
	return 0;
}

int
fill_vf(sk_buff *skb, net_device *dev, u32 ext_filter_mask)
{
	// Sent only on request, and only for a device with a parent.
	if (!dev->dev.parent || !(ext_filter_mask & RTEXT_FILTER_VF))
		return 0;
	if (nla_put_u32(skb, IFLA_NUM_VF, 0))
		return -EMSGSIZE;
	const netdev_operations *ops = dev->netdev_ops;
	if (ops->get_vf_config) {
		netlink_attr *vfinfo = nla_nest_start(skb, IFLA_VFINFO_LIST);
		if (!vfinfo)
			return -EMSGSIZE;
		// Closed empty, in line with the count of 0 written above.
		nla_nest_end(skb, vfinfo);
	}
	if (ops->get_vf_port) {
		netlink_attr *self = nla_nest_start(skb, IFLA_PORT_SELF);
		if (!self)
			return -EMSGSIZE;
		// The -1 asks for the device's own port rather than that of a numbered function.
		const int err = ops->get_vf_port(dev, -1, skb);
		// A full buffer ends the message; any other error just removes this nest, and the fill
		// goes on.
		if (err == -EMSGSIZE)
			return err;
		if (err)
			nla_nest_cancel(skb, self);
		else
			nla_nest_end(skb, self);
	}
	return 0;
}

// Attributes 3 ... 35 of the fixed order, up to the addresses.
int
fill_basic(sk_buff *skb, net_device *dev, const net_device *master) REQUIRES(rtnl_mutex)
{
	const u8 operstate = netif_running(dev) ? dev->operstate : IF_OPER_DOWN;
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) ||
	    nla_put_u32(skb, IFLA_TXQLEN, static_cast<u32>(dev->tx_queue_len)) ||
	    nla_put_u8(skb, IFLA_OPERSTATE, operstate) ||
	    nla_put_u8(skb, IFLA_LINKMODE, dev->link_mode) ||
	    nla_put_u32(skb, IFLA_MTU, dev->mtu) ||
	    nla_put_u32(skb, IFLA_GROUP, static_cast<u32>(dev->group)) ||
	    nla_put_u32(skb, IFLA_PROMISCUITY, dev->promiscuity) ||
	    nla_put_u32(skb, IFLA_NUM_TX_QUEUES, dev->num_tx_queues))
		return -EMSGSIZE;
	// A device whose link is itself has no lower device to report.
	if (dev->ifindex != dev->iflink && nla_put_u32(skb, IFLA_LINK, static_cast<u32>(dev->iflink)))
		return -EMSGSIZE;
	if (master && nla_put_u32(skb, IFLA_MASTER, static_cast<u32>(master->ifindex)))
		return -EMSGSIZE;
	if (nla_put_u8(skb, IFLA_CARRIER, netif_carrier_ok(dev)))
		return -EMSGSIZE;
	if (dev->qdisc && nla_put_string(skb, IFLA_QDISC, dev->qdisc->ops->id))
		return -EMSGSIZE;
	if (dev->ifalias && nla_put_string(skb, IFLA_IFALIAS, dev->ifalias))
		return -EMSGSIZE;
	if (nla_put_u32(skb, IFLA_CARRIER_CHANGES, static_cast<u32>(dev->carrier_changes)))
		return -EMSGSIZE;
	rtnl_link_ifmap map = {};
	map.mem_start = dev->mem_start;
	map.mem_end = dev->mem_end;
	map.base_addr = dev->base_addr;
	map.irq = static_cast<u16>(dev->irq);
	map.dma = dev->dma;
	map.port = dev->if_port;
	if (nla_put(skb, IFLA_MAP, sizeof(map), &map))
		return -EMSGSIZE;
	// Both addresses have the device's address length, and a length of zero leaves both out.
	if (dev->addr_len && (nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr) ||
			      nla_put(skb, IFLA_BROADCAST, dev->addr_len, dev->broadcast)))
		return -EMSGSIZE;
	return 0;
}

int
fill_port_id_and_stats(sk_buff *skb, net_device *dev)
{
	phys_port_id ppid = {};
	const int err = dev_get_phys_port_id(dev, &ppid);
	// Having no port id is normal and just omits the attribute. Other errors end the fill, and
	// rtnl_link_fill reports them as -EMSGSIZE.
	if (!err) {
		if (nla_put(skb, IFLA_PHYS_PORT_ID, ppid.id_len, ppid.id))
			return -EMSGSIZE;
	} else if (err != -EOPNOTSUPP) {
		return err;
	}
	// Room for both forms is reserved before the counters are read. They are then filled from one
	// reading, so the 32-bit and 64-bit values agree.
	netlink_attr *stats = nla_reserve(skb, IFLA_STATS, sizeof(link_stats));
	if (!stats)
		return -EMSGSIZE;
	netlink_attr *stats64 = nla_reserve(skb, IFLA_STATS64, sizeof(link_stats64));
	if (!stats64)
		return -EMSGSIZE;
	link_stats64 temp;
	// The returned pointer is the one to use, as the counters need not be in temp.
	const link_stats64 *s = dev_get_stats(dev, &temp);
	link_stats small;
	copy_stats(&small, s);
	// Attribute data is aligned to four bytes only, so the 64-bit counters are copied in as bytes
	// and not stored through a typed pointer.
	memcpy(nla_data(stats), &small, sizeof(small));
	memcpy(nla_data(stats64), s, sizeof(*s));
	return 0;
}

// Walks the device index hash. args[0] holds the bucket and args[1] the position in it where the
// next pass resumes. With 3 and 2 saved, bucket 3 skips its first two devices, and bucket 4 starts
// at its first.
int
dump_links(sk_buff *skb, netlink_callback *cb)
{
	net_namespace *net = &init_net;
	u32 ext_filter_mask = 0;
	// Dump requests may carry a header shorter than an ifinfomsg, so one byte is then enough. If
	// the parse fails, the dump still runs, with a mask of 0.
	const int hdrlen = nlmsg_len(cb->nlh) < static_cast<int>(sizeof(ifinfomsg))
				   ? 1 : static_cast<int>(sizeof(ifinfomsg));
	netlink_attr *tb[IFLA_MAX + 1];
	if (nlmsg_parse(cb->nlh, hdrlen, tb, IFLA_MAX, ifla_policy) >= 0 && tb[IFLA_EXT_MASK])
		ext_filter_mask = nla_get_u32(tb[IFLA_EXT_MASK]);

	const long s_h = cb->args[0];
	const long s_idx = cb->args[1];
	long h = s_h;
	long idx = 0;
	// The device list's generation, kept in the dump state for nl_dump_check_consistent, which
	// marks messages when the list changed between passes.
	cb->seq = static_cast<u32>(net->dev_base_seq);
	for (; h < static_cast<long>(NETDEV_HASHENTRIES); h++, idx = 0) {
		net_device *dev;
		hlist_for_each_entry(dev, &net->dev_index_head[h], index_hlist) {
			if (idx < (h == s_h ? s_idx : 0)) {
				idx++;
				continue;
			}
			const int err = rtnl_link_fill(skb, dev, RTM_NEWLINK,
						       NETLINK_CB(cb->skb)->portid,
						       cb->nlh->nlmsg_seq, 0, NLM_F_MULTI,
						       ext_filter_mask);
			if (err < 0) {
				// If not even an empty buffer holds the message, later passes of that size could
				// not get past this device, hence the warning.
				if (err == -EMSGSIZE && skb->len == 0)
					warn_slowpath_null("net/core/rtnetlink", __LINE__);
				goto out;
			}
			nl_dump_check_consistent(cb, reinterpret_cast<nlmsghdr *>(skb->data));
			idx++;
		}
	}
out:
	// On a full buffer these point at the device that was not written. After the last bucket h
	// equals NETDEV_HASHENTRIES, so the next pass writes nothing and its length of 0 ends the
	// dump.
	cb->args[1] = idx;
	cb->args[0] = h;
	return static_cast<int>(skb->len);
}

// Reads the mask by the same header rule as dump_links, so that the buffer is sized for the
// messages the dump will write. A request that does not parse counts as one without a mask.
u32
request_ext_mask(const nlmsghdr *nlh)
{
	const int hdrlen = nlmsg_len(nlh) < static_cast<int>(sizeof(ifinfomsg))
				   ? 1 : static_cast<int>(sizeof(ifinfomsg));
	netlink_attr *tb[IFLA_MAX + 1];
	if (nlmsg_parse(nlh, hdrlen, tb, IFLA_MAX, ifla_policy) < 0 || !tb[IFLA_EXT_MASK])
		return 0;
	return nla_get_u32(tb[IFLA_EXT_MASK]);
}

// Without a mask the default size will do. With one, messages can be larger, and the buffer is
// made for the largest single message among the devices.
u16
dump_links_size(sk_buff *, nlmsghdr *nlh)
{
	const u32 ext_filter_mask = request_ext_mask(nlh);
	if (!ext_filter_mask)
		return NLMSG_GOODSIZE;
	size_t most = 0;
	net_device *dev;
	for_each_netdev(&init_net, dev) {
		const size_t size = rtnl_link_msg_size(dev, ext_filter_mask);
		if (size > most)
			most = size;
	}
	return static_cast<u16>(most);
}

int
get_link(sk_buff *skb, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	netlink_attr *tb[IFLA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(ifinfomsg), tb, IFLA_MAX, ifla_policy);
	if (err < 0)
		return err;
	const auto *ifm = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
	char ifname[IFNAMSIZ];
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	const u32 ext_filter_mask = tb[IFLA_EXT_MASK] ? nla_get_u32(tb[IFLA_EXT_MASK]) : 0;

	net_device *dev;
	// A positive index wins over a name, and the name is then not compared. ifname is read only
	// when the attribute that fills it is present.
	if (ifm->ifi_index > 0)
		dev = __dev_get_by_index(net, ifm->ifi_index);
	else if (tb[IFLA_IFNAME])
		dev = __dev_get_by_name(net, ifname);
	else
		return -EINVAL;
	if (!dev)
		return -ENODEV;

	// The reply is sized and filled with the same mask. Under RTNL the device does not change in
	// between, so -EMSGSIZE below means that the size bound is too low, and it is warned about.
	sk_buff *reply = nlmsg_new(static_cast<unsigned>(rtnl_link_msg_size(dev, ext_filter_mask)),
				   GFP_KERNEL);
	if (!reply)
		return -ENOBUFS;
	err = rtnl_link_fill(reply, dev, RTM_NEWLINK, NETLINK_CB(skb)->portid, nlh->nlmsg_seq, 0,
			     0, ext_filter_mask);
	if (err < 0) {
		if (err == -EMSGSIZE)
			warn_slowpath_null("net/core/rtnetlink", __LINE__);
		kfree_skb(reply);
		return err;
	}
	return rtnl_unicast(reply, net, NETLINK_CB(skb)->portid);
}

} // namespace

const nla_policy *
rtnl_ifla_policy()
{
	return ifla_policy;
}

// Must stay at or above what rtnl_link_fill writes: an attribute added to a fill function needs
// its bytes added here, padding included. The buffers for replies and notifications are allocated
// from this number.
size_t
rtnl_link_msg_size(const net_device *dev, u32 ext_filter_mask)
{
	size_t size = ext_filter_mask & RTEXT_FILTER_VF ? 848 : 844;
	if (ext_filter_mask & RTEXT_FILTER_VF) {
		if (dev->dev.parent && dev->dev.parent->bus &&
		    !strcmp(dev->dev.parent->bus->name, "pci"))
			size += 12;
		if (dev->dev.parent && dev->netdev_ops->get_vf_port)
			size += 128;
	}
	if (const rtnl_link_kind *ops = dev->rtnl_link_ops) {
		// A four-letter kind adds 4 + 16 = 20 bytes: 12 for the string's attribute (4 + 5, rounded
		// up) and 8 that cover the enclosing nest's header.
		size += (strlen(ops->kind) & ~size_t{3}) + 16;
		if (ops->get_size)
			size += ops->get_size(dev) + 8;
		// The data is rounded up to four bytes and given a header: 10 bytes of statistics count as
		// 12 + 4 = 16.
		if (ops->get_xstats_size)
			size += ((ops->get_xstats_size(dev) + 3) & ~size_t{3}) + 4;
	}
	net_device *master = netdev_master_upper_dev_get_rcu(const_cast<net_device *>(dev));
	if (master && master->rtnl_link_ops && master->rtnl_link_ops->get_slave_size)
		size += master->rtnl_link_ops->get_slave_size(master, dev) + 8;
	size += 8;
	rtnl_family_ops *af;
	list_for_each_entry(af, rtnl_family_ext_list(), list) {
		if (af->get_link_af_size)
			size += af->get_link_af_size(dev) + 8;
	}
	return size;
}

// Writes the headers, then the attribute groups in a fixed order. Messages already in the buffer
// are untouched by a failure, which is what lets a dump send them and retry this device in the
// next pass.
int
rtnl_link_fill(sk_buff *skb, net_device *dev, int type, u32 pid, u32 seq, unsigned change,
	       unsigned flags, u32 ext_filter_mask)
{
	ASSERT_RTNL();
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ifinfomsg), static_cast<int>(flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = static_cast<ifinfomsg *>(nlmsg_data(nlh));
	ifm->ifi_family = AF_UNSPEC;
	// Cleared by hand because the header is filled field by field and the buffer may hold old
	// bytes.
	ifm->__ifi_pad = 0;
	ifm->ifi_type = dev->type;
	ifm->ifi_index = dev->ifindex;
	ifm->ifi_flags = dev_get_flags(dev);
	ifm->ifi_change = change;

	const net_device *master = netdev_master_upper_dev_get_rcu(dev);
	// The first group that fails stops the rest. Whatever its error was, the caller sees
	// -EMSGSIZE, and the partly written message is removed.
	if (fill_basic(skb, dev, master) || fill_port_id_and_stats(skb, dev) ||
	    fill_vf(skb, dev, ext_filter_mask) || fill_link_info(skb, dev, master) ||
	    fill_af_spec(skb, dev)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

// Announces dev to the link group. The caller picks the allocation flags to suit its context.
// Nothing is returned: a failure is put on the listeners' sockets as an error, so that they can
// tell an event was lost.
void
rtmsg_ifinfo(int type, net_device *dev, unsigned change, gfp_t flags)
{
	net_namespace *net = dev_net(dev);
	sk_buff *skb = nlmsg_new(static_cast<unsigned>(rtnl_link_msg_size(dev, 0)), flags);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_LINK, -ENOBUFS);
		return;
	}
	// The mask of 0 matches the one the buffer was sized with; a larger one here could outgrow it.
	const int err = rtnl_link_fill(skb, dev, type, 0, 0, change, 0, 0);
	if (err < 0) {
		if (err == -EMSGSIZE)
			warn_slowpath_null("net/core/rtnetlink", __LINE__);
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_LINK, err);
		return;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_LINK, nullptr, flags);
}

__init void
rtnl_link_handlers_register()
{
	// The get type alone has a dump, and dump_links_size goes with it to choose that dump's
	// buffer.
	rtnl_register(AF_UNSPEC, RTM_GETLINK, get_link, dump_links, dump_links_size);
	rtnl_register(AF_UNSPEC, RTM_SETLINK, rtnl_setlink, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_NEWLINK, rtnl_newlink, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELLINK, rtnl_dellink, nullptr, nullptr);
}

} // namespace kernel
