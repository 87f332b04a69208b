// The link kind "vlan": its attributes (id, flags, the two priority maps, the tag
// protocol), validation, creation over a real device named by the link attribute, changes,
// and the attributes a link dump shows.
#include <kernel/errno.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <lib/byteorder.h>
#include <uapi/net/if_ether.h>
#include <uapi/netlink/if_link.h>

#include "vlan.h"

namespace kernel {

namespace {

// Translates between netlink attributes and VLAN devices, reached by the rtnetlink core through
// vlan_link_kind. A request is validated first; vlan_newlink then fills the private state, checks
// the real device, applies the optional settings through vlan_changelink and registers last. For
// dumps, vlan_get_size must reserve at least what vlan_fill_info writes, so a new attribute has to
// be added to both.
constexpr auto vlan_policy = nla_policy_rows<IFLA_VLAN_MAX + 1>({
	{IFLA_VLAN_ID, {NLA_U16, 0}},
	{IFLA_VLAN_FLAGS, {NLA_UNSPEC, sizeof(ifla_vlan_flags)}},
	{IFLA_VLAN_EGRESS_QOS, {NLA_NESTED, 0}},
	{IFLA_VLAN_INGRESS_QOS, {NLA_NESTED, 0}},
	{IFLA_VLAN_PROTOCOL, {NLA_U16, 0}},
});

constexpr auto vlan_map_policy = nla_policy_rows<IFLA_VLAN_QOS_MAPPING + 1>({
	{IFLA_VLAN_QOS_MAPPING, {NLA_UNSPEC, sizeof(ifla_vlan_qos_mapping)}},
});

// An absent list is valid. The loop refuses elements of a foreign type, and nla_validate then
// holds the elements to the policy.
int
validate_qos(const netlink_attr *attr)
{
	if (!attr)
		return 0;
	const netlink_attr *a;
	int rem;
	nla_for_each_attr(a, static_cast<const netlink_attr *>(nla_data(attr)), nla_len(attr), rem) {
		if (nla_type(a) != IFLA_VLAN_QOS_MAPPING)
			return -EINVAL;
	}
	return nla_validate(static_cast<const netlink_attr *>(nla_data(attr)), nla_len(attr),
			    IFLA_VLAN_QOS_MAPPING, vlan_map_policy);
}

// Calls f(mapping) for each element of a list, to the first one of a bad length.
template <typename F>
void
for_each_mapping(const netlink_attr *attr, F f)
{
	const auto *a = static_cast<const netlink_attr *>(nla_data(attr));
	int rem = nla_len(attr);
	// The three tests keep reads inside the list: a whole header must remain, and the element's
	// own length must cover that header and not pass the end.
	while (rem >= static_cast<int>(NLA_HDRLEN) && a->nla_len >= 4 && a->nla_len <= rem) {
		if (nla_len(a) >= static_cast<int>(sizeof(ifla_vlan_qos_mapping))) {
			ifla_vlan_qos_mapping m;
			memcpy(&m, nla_data(a), sizeof m);
			f(m);
		}
		a = nla_next(a, &rem);
	}
}

int
vlan_validate(netlink_attr *tb[], netlink_attr *data[])
{
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN)
			return -EINVAL;
		if (!is_valid_ether_addr(static_cast<const u8 *>(nla_data(tb[IFLA_ADDRESS]))))
			return -EADDRNOTAVAIL;
	}
	if (!data)
		return -EINVAL;
	if (data[IFLA_VLAN_PROTOCOL]) {
		const u16 proto = nla_get_u16(data[IFLA_VLAN_PROTOCOL]);
		// The attribute carries the protocol in network order, so the constants are converted and
		// not the value.
		if (proto != cpu_to_be16(ETH_P_8021Q) && proto != cpu_to_be16(ETH_P_8021AD))
			return -EPROTONOSUPPORT;
	}
	// Ids 0 to 4094 pass; 4095 is refused.
	if (data[IFLA_VLAN_ID] && nla_get_u16(data[IFLA_VLAN_ID]) >= VLAN_VID_MASK)
		return -ERANGE;
	if (data[IFLA_VLAN_FLAGS]) {
		ifla_vlan_flags flags;
		memcpy(&flags, nla_data(data[IFLA_VLAN_FLAGS]), sizeof flags);
		// Only bits the mask selects are judged: flags 0x10 with mask 0x0F passes, with mask 0x10
		// it is refused.
		if ((flags.flags & flags.mask) & ~0xFu)
			return -EINVAL;
	}
	int err = validate_qos(data[IFLA_VLAN_INGRESS_QOS]);
	if (err < 0)
		return err;
	return validate_qos(data[IFLA_VLAN_EGRESS_QOS]);
}

// Serves changes to a live device and also vlan_newlink before registration, so it must work on a
// device that is not yet registered. An absent attribute leaves its setting alone.
int
vlan_changelink(net_device *dev, netlink_attr *[], netlink_attr *data[])
{
	if (!data)
		return 0;
	if (data[IFLA_VLAN_FLAGS]) {
		ifla_vlan_flags flags;
		memcpy(&flags, nla_data(data[IFLA_VLAN_FLAGS]), sizeof flags);
		(void)vlan_change_flags(dev, flags.flags, flags.mask);
	}
	if (data[IFLA_VLAN_INGRESS_QOS])
		for_each_mapping(data[IFLA_VLAN_INGRESS_QOS], [dev](const ifla_vlan_qos_mapping &m) {
			// The setters take the skb priority first, hence the swapped fields. A mapping {from
			// 5, to 2} gives skb priority 2 to frames tagged 5 on ingress, but on egress tags skb
			// priority 5 with 2.
			vlan_set_ingress_priority(dev, m.to, static_cast<u16>(m.from));
		});
	if (data[IFLA_VLAN_EGRESS_QOS])
		for_each_mapping(data[IFLA_VLAN_EGRESS_QOS], [dev](const ifla_vlan_qos_mapping &m) {
			(void)vlan_set_egress_priority(dev, m.from, static_cast<u16>(m.to));
		});
	return 0;
}

int
vlan_newlink(net_namespace *net, net_device *dev, netlink_attr *tb[], netlink_attr *data[])
{
	if (!data || !data[IFLA_VLAN_ID])
		return -EINVAL;
	if (!tb[IFLA_LINK])
		return -EINVAL;
	// The lookup takes no reference; vlan_device_register takes one once the device is linked.
	net_device *real_dev = __dev_get_by_index(net, static_cast<int>(nla_get_u32(tb[IFLA_LINK])));
	if (!real_dev)
		return -ENODEV;
	vlan_device_state *vlan = vlan_dev_priv(dev);
	vlan->vlan_proto = data[IFLA_VLAN_PROTOCOL] ? nla_get_u16(data[IFLA_VLAN_PROTOCOL])
						    : cpu_to_be16(ETH_P_8021Q);
	vlan->vlan_id = nla_get_u16(data[IFLA_VLAN_ID]);
	vlan->real_dev = real_dev;
	// The default has to be set before vlan_changelink, which may clear it again from the flags
	// attribute.
	vlan->flags = VLAN_FLAG_REORDER_HDR;
	int err = vlan_real_dev_check(real_dev, vlan->vlan_proto, vlan->vlan_id);
	if (err < 0)
		return err;
	// Without an MTU attribute the real device's value is inherited; with one, the new device may
	// not exceed the real device.
	if (!tb[IFLA_MTU])
		dev->mtu = real_dev->mtu;
	else if (dev->mtu > real_dev->mtu)
		return -EINVAL;
	err = vlan_changelink(dev, tb, data);
	if (err < 0)
		return err;
	// Last, so that the device becomes visible with its id, flags and maps in place.
	return vlan_device_register(dev);
}

void
vlan_dellink(net_device *dev, list_link *head)
{
	vlan_device_unregister(dev, head);
}

// The fixed 28 bytes are protocol and id at 8 each, padded, and flags at 12. A mapping takes 12, a
// 4-byte header and two 32-bit values. Three ingress mappings and no egress ones give 28 + 8 + 36
// = 72.
size_t
vlan_get_size(const net_device *dev)
{
	const vlan_device_state *vlan = vlan_dev_priv(dev);
	size_t size = 28;
	if (vlan->nr_ingress_mappings)
		size += 8 + 12 * vlan->nr_ingress_mappings;
	if (vlan->nr_egress_mappings)
		size += 8 + 12 * vlan->nr_egress_mappings;
	return size;
}

int
put_mapping(sk_buff *skb, u32 from, u32 to)
{
	const ifla_vlan_qos_mapping m = {from, to};
	return nla_put(skb, IFLA_VLAN_QOS_MAPPING, sizeof m, &m);
}

int
vlan_fill_info(sk_buff *skb, const net_device *dev)
{
	const vlan_device_state *vlan = vlan_dev_priv(dev);
	if (nla_put_u16(skb, IFLA_VLAN_PROTOCOL, vlan->vlan_proto) ||
	    nla_put_u16(skb, IFLA_VLAN_ID, vlan->vlan_id))
		return -EMSGSIZE;
	if (vlan->flags) {
		// The full mask tells the reader that every flag bit is reported, clear ones included.
		const ifla_vlan_flags f = {vlan->flags, ~0u};
		if (nla_put(skb, IFLA_VLAN_FLAGS, sizeof f, &f))
			return -EMSGSIZE;
	}
	if (vlan->nr_ingress_mappings) {
		netlink_attr *nest = nla_nest_start(skb, IFLA_VLAN_INGRESS_QOS);
		if (!nest)
			return -EMSGSIZE;
		// The index is the tag priority; a slot holding 0 is not sent.
		for (u32 i = 0; i < 8; i++)
			if (vlan->ingress_priority_map[i] &&
			    put_mapping(skb, i, vlan->ingress_priority_map[i]))
				return -EMSGSIZE;
		nla_nest_end(skb, nest);
	}
	if (vlan->nr_egress_mappings) {
		netlink_attr *nest = nla_nest_start(skb, IFLA_VLAN_EGRESS_QOS);
		if (!nest)
			return -EMSGSIZE;
		// vlan_qos is stored already shifted to its place in the tag, so it is shifted down for
		// the reader: 0xA000 becomes 5. Entries with value 0 are left out.
		for (const vlan_egress_mapping *head : vlan->egress_priority_map)
			for (const vlan_egress_mapping *pm = head; pm; pm = pm->next)
				if (pm->vlan_qos &&
				    put_mapping(skb, pm->priority, (pm->vlan_qos >> VLAN_PRIO_SHIFT) & 7))
					return -EMSGSIZE;
		nla_nest_end(skb, nest);
	}
	return 0;
}

} // namespace

// vlan_device_create also points its devices at this object, so those made by ioctl belong to the
// same link kind.
rtnl_link_kind vlan_link_kind = {
	.kind = "vlan",
	.priv_size = sizeof(vlan_device_state),
	.setup = vlan_device_setup,
	.maxtype = IFLA_VLAN_MAX,
	.policy = vlan_policy,
	.validate = vlan_validate,
	.newlink = vlan_newlink,
	.changelink = vlan_changelink,
	.dellink = vlan_dellink,
	.get_size = vlan_get_size,
	.fill_info = vlan_fill_info,
};

} // namespace kernel
