// The bridge over routing netlink: the link kind "bridge" with its three timer attributes,
// the port attributes of enslaved devices, the bridge family's link messages for ports
// (notifications, dumps, set-link and delete-link), and the family's empty link part.
#include <kernel/errno.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <uapi/net/if_bridge.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>
#include <lib/compiler.h>
#include <uapi/net/if.h>

#include "br_private.h"

namespace kernel {

namespace {

// Translates between netlink attributes and the bridge's and ports' fields. Requests are parsed
// against the policy tables and then go to the spanning-tree setters, with port changes meeting in
// port_apply under the bridge lock whether they come through the link kind or the bridge family's
// set-link. In the other direction port_fill_attrs writes a port's settings for link-kind queries,
// dumps and notifications alike. The size callbacks must stay in step with the fill functions they
// announce, or messages will not fit.
constexpr unsigned PORT_NOTIFY_SIZE = 180;

constexpr auto br_policy = nla_policy_rows<IFLA_BR_MAX + 1>({
	{IFLA_BR_FORWARD_DELAY, {NLA_U32, 0}},
	{IFLA_BR_HELLO_TIME, {NLA_U32, 0}},
	{IFLA_BR_MAX_AGE, {NLA_U32, 0}},
});

constexpr auto br_port_policy = nla_policy_rows<IFLA_BRPORT_MAX + 1>({
	{IFLA_BRPORT_STATE, {NLA_U8, 0}},
	{IFLA_BRPORT_PRIORITY, {NLA_U16, 0}},
	{IFLA_BRPORT_COST, {NLA_U32, 0}},
	{IFLA_BRPORT_MODE, {NLA_U8, 0}},
	{IFLA_BRPORT_GUARD, {NLA_U8, 0}},
	{IFLA_BRPORT_PROTECT, {NLA_U8, 0}},
	{IFLA_BRPORT_FAST_LEAVE, {NLA_U8, 0}},
	{IFLA_BRPORT_LEARNING, {NLA_U8, 0}},
	{IFLA_BRPORT_UNICAST_FLOOD, {NLA_U8, 0}},
});

// For NLA_BINARY the length is an upper limit only, so af_vlan_check tests for a short attribute
// itself.
constexpr auto br_af_policy = nla_policy_rows<IFLA_BRIDGE_MAX + 1>({
	{IFLA_BRIDGE_FLAGS, {NLA_U16, 0}},
	{IFLA_BRIDGE_MODE, {NLA_U16, 0}},
	{IFLA_BRIDGE_VLAN_INFO, {NLA_BINARY, sizeof(bridge_vlan_info)}},
});

// An attribute added here also needs room in br_port_get_slave_size and PORT_NOTIFY_SIZE. On
// failure the attributes already written stay in the buffer, and the caller has to cancel the
// message or nest.
int
port_fill_attrs(sk_buff *skb, const bridge_port *p)
{
	const auto flag = [p](u32 mask) { return static_cast<u8>((p->flags & mask) != 0); };
	if (nla_put_u8(skb, IFLA_BRPORT_STATE, p->state) ||
	    nla_put_u16(skb, IFLA_BRPORT_PRIORITY, read_unlocked(&p->priority)) ||
	    nla_put_u32(skb, IFLA_BRPORT_COST, read_unlocked(&p->path_cost)) ||
	    nla_put_u8(skb, IFLA_BRPORT_MODE, flag(BR_HAIRPIN_MODE)) ||
	    nla_put_u8(skb, IFLA_BRPORT_GUARD, flag(BR_BPDU_GUARD)) ||
	    nla_put_u8(skb, IFLA_BRPORT_PROTECT, flag(BR_ROOT_BLOCK)) ||
	    nla_put_u8(skb, IFLA_BRPORT_FAST_LEAVE, flag(BR_MULTICAST_FAST_LEAVE)) ||
	    nla_put_u8(skb, IFLA_BRPORT_LEARNING, flag(BR_LEARNING)) ||
	    nla_put_u8(skb, IFLA_BRPORT_UNICAST_FLOOD, flag(BR_FLOOD)))
		return -EMSGSIZE;
	return 0;
}

// A port's link message, or the same for a device without port (p null).
int
port_fill(sk_buff *skb, const net_device *brdev, const bridge_port *p, net_device *dev,
	  u32 pid, u32 seq, int type, unsigned flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(ifinfomsg), static_cast<int>(flags));
	if (!nlh)
		return -EMSGSIZE;
	// The space in the buffer is not cleared, so the whole header is zeroed before the known
	// fields are set.
	auto *hdr = static_cast<ifinfomsg *>(nlmsg_data(nlh));
	*hdr = ifinfomsg{};
	hdr->ifi_family = AF_BRIDGE;
	hdr->ifi_type = dev->type;
	hdr->ifi_index = dev->ifindex;
	hdr->ifi_flags = dev_get_flags(dev);
	// A device that is not running is reported as down, whatever operstate it last stored.
	const u8 operstate = netif_running(dev) ? dev->operstate : IF_OPER_DOWN;
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) ||
	    (brdev && nla_put_u32(skb, IFLA_MASTER, static_cast<u32>(brdev->ifindex))) ||
	    nla_put_u32(skb, IFLA_MTU, dev->mtu) || nla_put_u8(skb, IFLA_OPERSTATE, operstate) ||
	    (dev->addr_len && nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr)) ||
	    (dev->ifindex != dev->iflink &&
	     nla_put_u32(skb, IFLA_LINK, static_cast<u32>(dev->iflink))))
		goto failure;
	// Other message types, such as a delete notice, carry the link attributes without the port's
	// settings.
	if (p && type == RTM_NEWLINK) {
		netlink_attr *nest = nla_nest_start(skb, IFLA_PROTINFO | NLA_F_NESTED);
		if (!nest || port_fill_attrs(skb, p) < 0)
			goto failure;
		nla_nest_end(skb, nest);
	}
	nlmsg_end(skb, nlh);
	return 0;
failure:
	// Cuts the message back to where it began, including an open nest, so a dump buffer keeps only
	// whole messages and the caller can retry this one in the next buffer.
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

void
port_apply_flag(bridge_port *p, netlink_attr *tb[], int attr, u32 mask)
{
	// An absent attribute leaves the flag alone, so a request can change one setting without
	// knowing the others.
	if (!tb[attr])
		return;
	if (nla_get_u8(tb[attr]))
		p->flags |= mask;
	else
		p->flags &= ~mask;
}

int
port_apply(bridge_port *p, netlink_attr *tb[]) REQUIRES(rtnl_mutex, p->br->lock)
{
	// Taken before the first flag changes, because the XOR at the end must yield just the bits
	// that differ: 0b0101 before and 0b0110 after give 0b0011.
	const u32 old_flags = p->flags;
	port_apply_flag(p, tb, IFLA_BRPORT_MODE, BR_HAIRPIN_MODE);
	port_apply_flag(p, tb, IFLA_BRPORT_GUARD, BR_BPDU_GUARD);
	port_apply_flag(p, tb, IFLA_BRPORT_FAST_LEAVE, BR_MULTICAST_FAST_LEAVE);
	port_apply_flag(p, tb, IFLA_BRPORT_PROTECT, BR_ROOT_BLOCK);
	port_apply_flag(p, tb, IFLA_BRPORT_LEARNING, BR_LEARNING);
	port_apply_flag(p, tb, IFLA_BRPORT_UNICAST_FLOOD, BR_FLOOD);
	int err;
	if (tb[IFLA_BRPORT_COST]) {
		err = bridge_stp_set_path_cost(p, nla_get_u32(tb[IFLA_BRPORT_COST]));
		if (err)
			return err;
	}
	if (tb[IFLA_BRPORT_PRIORITY]) {
		err = bridge_stp_set_port_priority(p, nla_get_u16(tb[IFLA_BRPORT_PRIORITY]));
		if (err)
			return err;
	}
	if (tb[IFLA_BRPORT_STATE]) {
		err = bridge_port_set_state(p, nla_get_u8(tb[IFLA_BRPORT_STATE]));
		if (err)
			return err;
	}
	bridge_port_flags_changed(p, old_flags ^ p->flags);
	return 0;
}

// The VLAN part of a bridge-family request: the bridge filters no VLANs.
int
af_vlan_check(const netlink_attr *af, bool deleting)
{
	netlink_attr *tb[IFLA_BRIDGE_MAX + 1];
	const int err = nla_parse(tb, IFLA_BRIDGE_MAX, static_cast<const netlink_attr *>(nla_data(af)),
				  nla_len(af), br_af_policy);
	if (err)
		return err;
	if (!tb[IFLA_BRIDGE_VLAN_INFO])
		return 0;
	if (nla_len(tb[IFLA_BRIDGE_VLAN_INFO]) < static_cast<int>(sizeof(bridge_vlan_info)))
		return -EINVAL;
	// Copied out because attribute data is aligned to 4 bytes only and the struct should not
	// depend on its place in the message.
	bridge_vlan_info info;
	memcpy(&info, nla_data(tb[IFLA_BRIDGE_VLAN_INFO]), sizeof info);
	// With no VLANs kept, deleting a valid one has nothing to do and succeeds, while adding it is
	// refused. IDs 0 and 4095 are invalid either way.
	if (info.vid >= 1 && info.vid <= 4094)
		return deleting ? 0 : -EOPNOTSUPP;
	return -EINVAL;
}

int
br_validate(netlink_attr *tb[], netlink_attr *[])
{
	if (tb[IFLA_ADDRESS]) {
		// The length comes first because the address test reads six bytes; br_newlink later relies
		// on both checks. An all-zero or multicast address gives -EADDRNOTAVAIL.
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr(static_cast<const u8 *>(nla_data(tb[IFLA_ADDRESS]))))
			return -EADDRNOTAVAIL;
	}
	return 0;
}

int
br_newlink(net_namespace *, net_device *dev, netlink_attr *tb[], netlink_attr *[])
{
	bridge_device *br = netdev_bridge(dev);
	// The address is set before registration, so the device is already carrying it when it becomes
	// visible.
	if (tb[IFLA_ADDRESS]) {
		spin_bh_guard guard(&br->lock);
		bridge_stp_set_address(br, static_cast<const u8 *>(nla_data(tb[IFLA_ADDRESS])));
	}
	return register_netdevice(dev);
}

// Attributes are applied in a fixed order, and the first refusal ends the call; times set before
// it stay set.
int
br_changelink(net_device *dev, netlink_attr *[], netlink_attr *data[])
{
	if (!data)
		return 0;
	bridge_device *br = netdev_bridge(dev);
	int err;
	if (data[IFLA_BR_FORWARD_DELAY]) {
		err = bridge_stp_set_forward_delay(br, nla_get_u32(data[IFLA_BR_FORWARD_DELAY]));
		if (err)
			return err;
	}
	if (data[IFLA_BR_HELLO_TIME]) {
		err = bridge_stp_set_hello_time(br, nla_get_u32(data[IFLA_BR_HELLO_TIME]));
		if (err)
			return err;
	}
	if (data[IFLA_BR_MAX_AGE]) {
		err = bridge_stp_set_max_age(br, nla_get_u32(data[IFLA_BR_MAX_AGE]));
		if (err)
			return err;
	}
	return 0;
}

size_t
br_get_size(const net_device *)
{
	// Each u32 takes 8 bytes, 4 of header and 4 of value, so the three that br_fill_info writes
	// need 24.
	return 3 * nla_total_size(sizeof(u32));
}

int
br_fill_info(sk_buff *skb, const net_device *dev)
{
	// Under RTNL, not the bridge lock: the times as they are.
	const bridge_device *br = netdev_bridge(dev);
	if (nla_put_u32(skb, IFLA_BR_FORWARD_DELAY, u32(read_unlocked(&br->forward_delay))) ||
	    nla_put_u32(skb, IFLA_BR_HELLO_TIME, u32(read_unlocked(&br->hello_time))) ||
	    nla_put_u32(skb, IFLA_BR_MAX_AGE, u32(read_unlocked(&br->max_age))))
		return -EMSGSIZE;
	return 0;
}

void
br_dellink(net_device *dev, list_link *head) REQUIRES(rtnl_mutex)
{
	bridge_device_destroy(dev, head);
}

int
br_port_slave_changelink(net_device *, net_device *dev, netlink_attr *[], netlink_attr *data[])
	REQUIRES(rtnl_mutex)
{
	if (!data)
		return 0;
	bridge_port *p = br_port_get(dev);
	// Must come before the guard, which reaches the lock through p.
	if (!p)
		return -EINVAL;
	// As for the setlink of the port: the settings change the spanning tree, whose timers
	// and received BPDUs change it too, under the bridge lock.
	spin_bh_guard guard(&p->br->lock);
	return port_apply(p, data);
}

size_t
br_port_get_slave_size(const net_device *, const net_device *)
{
	// Matches the nine attributes of port_fill_attrs: seven u8, one u16 and one u32. Each is
	// padded to 8 bytes, 72 in all.
	return 3 * nla_total_size(sizeof(u8)) + nla_total_size(sizeof(u16)) +
	       nla_total_size(sizeof(u32)) + 4 * nla_total_size(sizeof(u8));
}

int
br_port_fill_slave_info(sk_buff *skb, const net_device *, const net_device *dev)
{
	const bridge_port *p = br_port_get(dev);
	// A device that is not a bridge port adds nothing, and that is no error.
	return p ? port_fill_attrs(skb, p) : 0;
}

size_t
br_get_link_af_size(const net_device *)
{
	return 0;
}

rtnl_family_ops br_af_ops = {
	.family = AF_BRIDGE,
	.get_link_af_size = br_get_link_af_size,
};

} // namespace

// Each policy table is indexed by attribute type and has one row more than the matching maxtype,
// so the two must change together. priv_size reserves room for the bridge_device inside the
// net_device.
rtnl_link_kind bridge_link_kind = {
	.kind = "bridge",
	.priv_size = sizeof(bridge_device),
	.setup = bridge_device_setup,
	.maxtype = IFLA_BR_MAX,
	.policy = br_policy,
	.validate = br_validate,
	.newlink = br_newlink,
	.changelink = br_changelink,
	.dellink = br_dellink,
	.get_size = br_get_size,
	.fill_info = br_fill_info,
	.slave_maxtype = IFLA_BRPORT_MAX,
	.slave_policy = br_port_policy,
	.slave_changelink = br_port_slave_changelink,
	.get_slave_size = br_port_get_slave_size,
	.fill_slave_info = br_port_fill_slave_info,
};

// A null port is accepted because bridge_ndo_setlink may get here with only a VLAN part and no
// port. Allocation is atomic, so callers need not be able to sleep.
void
bridge_port_notify(int type, bridge_port *p)
{
	if (!p)
		return;
	net_device *brdev = p->br->dev;
	// The payload at its largest: 16 bytes of ifinfomsg, 20 for the name, 8 each for master, MTU,
	// operstate and link, 36 for a 32-byte address, 4 for the nest and 72 for the port attributes,
	// together 180.
	sk_buff *skb = nlmsg_new(PORT_NOTIFY_SIZE, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = port_fill(skb, brdev, p, p->dev, 0, 0, type, 0);
		if (err >= 0) {
			// Takes over the buffer, so it must not be freed after this; the failure path below
			// still owns it.
			rtnl_notify(skb, dev_net(brdev), 0, RTNLGRP_LINK, nullptr, GFP_ATOMIC);
			return;
		}
		// In a fresh buffer the fill can fail only for lack of room, which means PORT_NOTIFY_SIZE
		// no longer covers the attributes.
		warn_slowpath_null("net/bridge/br_netlink", 191);
		kfree_skb(skb);
	}
	// Reports the error to the group's listeners, so they can tell that a message was missed and
	// read the state again.
	rtnl_set_sk_err(dev_net(brdev), RTNLGRP_LINK, err);
}

int
bridge_ndo_getlink(sk_buff *skb, u32 pid, u32 seq, net_device *dev, u32 filter_mask)
{
	bridge_port *p = br_port_get(dev);
	if (p)
		return port_fill(skb, p->br->dev, p, dev, pid, seq, RTM_NEWLINK, NLM_F_MULTI);
	// A device without a port is listed only if the mask asks for it, with neither master nor port
	// settings; otherwise 0 leaves the buffer untouched.
	if (filter_mask & 2)
		return port_fill(skb, nullptr, nullptr, dev, pid, seq, RTM_NEWLINK, NLM_F_MULTI);
	return 0;
}

int
bridge_ndo_setlink(net_device *dev, void *nlhp) REQUIRES(rtnl_mutex)
{
	const auto *nlh = static_cast<const nlmsghdr *>(nlhp);
	const netlink_attr *head = nlmsg_attrdata(nlh, sizeof(ifinfomsg));
	const int len = nlmsg_attrlen(nlh, sizeof(ifinfomsg));
	const netlink_attr *protinfo = nla_find(head, len, IFLA_PROTINFO);
	const netlink_attr *afspec = nla_find(head, len, IFLA_AF_SPEC);
	if (!protinfo && !afspec)
		return 0;
	bridge_port *p = br_port_get(dev);
	// Without a port only the VLAN part can be handled; a port part sent along with it is then
	// passed over.
	if (!p && !afspec)
		return -EINVAL;
	int err;
	if (p && protinfo) {
		// The lock covers parsing and applying and is released at the end of this block, before
		// the notification.
		spin_bh_guard guard(&p->br->lock);
		// Two forms are accepted: a nest of port attributes, or a bare attribute whose first byte
		// is the new port state. The bare form has no policy check, hence the length test before
		// the byte is read.
		if (protinfo->nla_type & NLA_F_NESTED) {
			netlink_attr *tb[IFLA_BRPORT_MAX + 1];
			err = nla_parse(tb, IFLA_BRPORT_MAX,
					static_cast<const netlink_attr *>(nla_data(protinfo)),
					nla_len(protinfo), br_port_policy);
			if (!err)
				err = port_apply(p, tb);
		} else if (nla_len(protinfo) < 1) {
			err = -EINVAL;
		} else {
			err = bridge_port_set_state(p, nla_get_u8(protinfo));
		}
		if (err)
			return err;
	}
	if (afspec) {
		err = af_vlan_check(afspec, false);
		if (err)
			return err;
	}
	bridge_port_notify(RTM_NEWLINK, p);
	return 0;
}

int
bridge_ndo_dellink(net_device *dev, void *nlhp)
{
	const auto *nlh = static_cast<const nlmsghdr *>(nlhp);
	const netlink_attr *afspec = nla_find(nlmsg_attrdata(nlh, sizeof(ifinfomsg)),
					      nlmsg_attrlen(nlh, sizeof(ifinfomsg)), IFLA_AF_SPEC);
	if (!afspec)
		return 0;
	// Both a port and the bridge device itself may be addressed; for other devices the request is
	// invalid.
	if (!br_port_get(dev) && !netif_is_bridge_master(dev))
		return -EINVAL;
	return af_vlan_check(afspec, true);
}

__init int
bridge_netlink_init()
{
	rtnl_af_register(&br_af_ops);
	// The caller gets the result of registering the link kind.
	return rtnl_link_register(&bridge_link_kind);
}

} // namespace kernel
