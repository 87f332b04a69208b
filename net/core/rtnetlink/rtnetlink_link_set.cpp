// Link messages in: set-link, new-link (changing a device or creating one of a link kind)
// and delete-link, with the validation before and the ordered walk that applies a
// request's attributes.
//
// A request is checked as a whole before anything changes, so that a refused one leaves
// the device as it was; only a driver or listener refusing a step in the middle can leave
// earlier steps applied, which is announced and warned about.
//
// Locks: every handler runs under RTNL; new-link drops it only around a module request.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/printk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "rtnetlink_internal.h"

namespace kernel {

namespace {

constexpr size_t MODULE_NAME_LEN = 60;
constexpr u16 RTNL_LINK_INITIALIZED = 0;
constexpr u16 RTNL_LINK_INITIALIZING = 1;

constexpr auto ifla_info_policy = nla_policy_rows<IFLA_INFO_MAX + 1>({
	{IFLA_INFO_KIND, {NLA_STRING, 0}},
	{IFLA_INFO_DATA, {NLA_NESTED, 0}},
	{IFLA_INFO_XSTATS, {NLA_UNSPEC, 0}},
	{IFLA_INFO_SLAVE_KIND, {NLA_STRING, 0}},
	{IFLA_INFO_SLAVE_DATA, {NLA_NESTED, 0}},
});

// Parses the request's attributes after its link header.
int
parse_link_request(const nlmsghdr *nlh, netlink_attr **tb)
{
	return nlmsg_len(nlh) < static_cast<int>(sizeof(ifinfomsg))
		       ? -EINVAL
		       : rtnl_nla_parse_ifla(tb, nlmsg_attrdata(nlh, sizeof(ifinfomsg)),
					     nlmsg_attrlen(nlh, sizeof(ifinfomsg)));
}

net_device *
request_device(const ifinfomsg *ifm, netlink_attr **tb, const char *ifname, int *err)
{
	net_device *dev = nullptr;
	*err = 0;
	if (ifm->ifi_index > 0)
		dev = __dev_get_by_index(&init_net, ifm->ifi_index);
	else if (tb[IFLA_IFNAME])
		dev = __dev_get_by_name(&init_net, ifname);
	else
		*err = -EINVAL;
	if (!dev && !*err)
		*err = -ENODEV;
	return dev;
}

rtnl_family_ops *
family_ext_find(int family)
{
	rtnl_family_ops *af;
	list_for_each_entry(af, rtnl_family_ext_list(), list) {
		if (af->family == family)
			return af;
	}
	return nullptr;
}

// The function settings and ports are checked by the code that applies them, below.
int validate_vf_list(const net_device *dev, netlink_attr *list);
int walk_vf_ports(net_device *dev, netlink_attr *ports, bool apply);

// The operations the walk's steps need, and a device still present where they reach the
// driver: otherwise a step would be refused after earlier ones were applied.
int
validate_driver_steps(const net_device *dev, netlink_attr **tb)
{
	const netdev_operations *ops = dev->netdev_ops;
	if ((tb[IFLA_MAP] && !ops->set_config) || (tb[IFLA_ADDRESS] && !ops->set_mac_address) ||
	    (tb[IFLA_CARRIER] && !ops->change_carrier))
		return -EOPNOTSUPP;
	const bool mtu_changes = tb[IFLA_MTU] && nla_get_u32(tb[IFLA_MTU]) != dev->mtu;
	if ((tb[IFLA_MAP] || tb[IFLA_ADDRESS] || tb[IFLA_CARRIER] || mtu_changes) &&
	    !(dev->state & (1ul << __LINK_STATE_PRESENT)))
		return -ENODEV;
	return 0;
}

// A new master must exist and take slaves, and the old one must let go.
int
validate_master(const net_device *dev, int ifindex)
{
	net_device *upper = netdev_master_upper_dev_get(const_cast<net_device *>(dev));
	if (upper && upper->ifindex == ifindex)
		return 0;
	if (upper && !upper->netdev_ops->del_slave)
		return -EOPNOTSUPP;
	if (!ifindex)
		return 0;
	const net_device *fresh = __dev_get_by_index(&init_net, ifindex);
	if (!fresh)
		return -EINVAL;
	return fresh->netdev_ops->add_slave ? 0 : -EOPNOTSUPP;
}

// Everything a request can be refused for without trying it: done before any change.
int
validate_link(const net_device *dev, netlink_attr **tb, const ifinfomsg *ifm)
{
	if (dev) {
		if (tb[IFLA_ADDRESS] && nla_len(tb[IFLA_ADDRESS]) < dev->addr_len)
			return -EINVAL;
		if (tb[IFLA_BROADCAST] && nla_len(tb[IFLA_BROADCAST]) < dev->addr_len)
			return -EINVAL;
	}
	if (tb[IFLA_AF_SPEC]) {
		netlink_attr *af;
		int rem;
		nla_for_each_attr(af, static_cast<netlink_attr *>(nla_data(tb[IFLA_AF_SPEC])),
				  nla_len(tb[IFLA_AF_SPEC]), rem) {
			const rtnl_family_ops *ops = family_ext_find(nla_type(af));
			if (!ops)
				return -EAFNOSUPPORT;
			if (!ops->set_link_af)
				return -EOPNOTSUPP;
			if (ops->validate_link_af) {
				const int err = ops->validate_link_af(dev, af);
				if (err < 0)
					return err;
			}
		}
	}
	// These would otherwise be refused only after earlier attributes were applied.
	if (dev && tb[IFLA_MTU] && static_cast<int>(nla_get_u32(tb[IFLA_MTU])) < 0)
		return -EINVAL;
	if (dev && ifm && ifm->ifi_index > 0 && tb[IFLA_IFNAME]) {
		char ifname[IFNAMSIZ];
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
		if (strcmp(ifname, dev->name)) {
			if (dev->flags & IFF_UP)
				return -EBUSY;
			if (!dev_valid_name(ifname))
				return -EINVAL;
			if (strchr(ifname, '%')) {
				const int unit = dev_alloc_name_check(&init_net, ifname);
				if (unit < 0)
					return unit;
			} else if (__dev_get_by_name(&init_net, ifname)) {
				return -EEXIST;
			}
		}
	}
	if (dev && tb[IFLA_MASTER]) {
		const int err = validate_master(dev, static_cast<int>(nla_get_u32(tb[IFLA_MASTER])));
		if (err < 0)
			return err;
	}
	if (dev) {
		const int err = validate_driver_steps(dev, tb);
		if (err < 0)
			return err;
	}
	if ((tb[IFLA_VF_PORTS] || tb[IFLA_PORT_SELF]) && (!dev || !dev->netdev_ops->set_vf_port))
		return -EOPNOTSUPP;
	if (dev && tb[IFLA_VF_PORTS]) {
		const int err = walk_vf_ports(nullptr, tb[IFLA_VF_PORTS], false);
		if (err < 0)
			return err;
	}
	if (dev && tb[IFLA_VFINFO_LIST]) {
		const int err = validate_vf_list(dev, tb[IFLA_VFINFO_LIST]);
		if (err < 0)
			return err;
	}
	return 0;
}

void
set_operstate(net_device *dev, u8 transition)
{
	u8 operstate = dev->operstate;
	switch (transition) {
	case IF_OPER_UP:
		if ((operstate == IF_OPER_DORMANT || operstate == IF_OPER_UNKNOWN) &&
		    !(dev->state & (1ul << __LINK_STATE_DORMANT)))
			operstate = IF_OPER_UP;
		break;
	case IF_OPER_DORMANT:
		if (operstate == IF_OPER_UP || operstate == IF_OPER_UNKNOWN)
			operstate = IF_OPER_DORMANT;
		break;
	default:
		break;
	}
	if (dev->operstate != operstate) {
		local_bh_disable();
		dev->operstate = operstate;
		local_bh_enable();
		netdev_state_change(dev);
	}
}

// The flags to apply: the header's where the mask has bits (all of them for mask 0), the
// user-set promiscuous and all-multicast wishes and the current flags elsewhere.
unsigned
combined_flags(const net_device *dev, const ifinfomsg *ifm) REQUIRES(rtnl_mutex)
{
	unsigned flags = ifm->ifi_flags;
	if (ifm->ifi_change)
		flags = (flags & ifm->ifi_change) |
			(((dev->flags & ~(IFF_PROMISC | IFF_ALLMULTI)) |
			  (dev->gflags & (IFF_PROMISC | IFF_ALLMULTI))) &
			 ~ifm->ifi_change);
	return flags;
}

// Word i of a function's setting: each structure starts with the function's number and
// goes on in 32-bit words.
u32
vf_word(netlink_attr *a, int i)
{
	u32 v;
	memcpy(&v, static_cast<u8 *>(nla_data(a)) + 4 * i, sizeof(v));
	return v;
}

int
vf_set_mac(net_device *dev, netlink_attr *a)
{
	const netdev_operations *ops = dev->netdev_ops;
	if (!ops->set_vf_mac)
		return -EOPNOTSUPP;
	return ops->set_vf_mac(dev, static_cast<int>(vf_word(a, 0)),
			       static_cast<u8 *>(nla_data(a)) + 4);
}

int
vf_set_vlan(net_device *dev, netlink_attr *a)
{
	const netdev_operations *ops = dev->netdev_ops;
	if (!ops->set_vf_vlan)
		return -EOPNOTSUPP;
	return ops->set_vf_vlan(dev, static_cast<int>(vf_word(a, 0)),
				static_cast<u16>(vf_word(a, 1)), static_cast<u8>(vf_word(a, 2)));
}

// The minimum rate comes from the driver's current configuration, which no built-in
// driver reports.
int
vf_set_tx_rate(net_device *, netlink_attr *)
{
	return -EOPNOTSUPP;
}

int
vf_set_rate(net_device *dev, netlink_attr *a)
{
	const netdev_operations *ops = dev->netdev_ops;
	if (!ops->set_vf_rate)
		return -EOPNOTSUPP;
	return ops->set_vf_rate(dev, static_cast<int>(vf_word(a, 0)),
				static_cast<int>(vf_word(a, 1)), static_cast<int>(vf_word(a, 2)));
}

int
vf_set_spoofchk(net_device *dev, netlink_attr *a)
{
	const netdev_operations *ops = dev->netdev_ops;
	if (!ops->set_vf_spoofchk)
		return -EOPNOTSUPP;
	return ops->set_vf_spoofchk(dev, static_cast<int>(vf_word(a, 0)), vf_word(a, 1) != 0);
}

int
vf_set_link_state(net_device *dev, netlink_attr *a)
{
	const netdev_operations *ops = dev->netdev_ops;
	if (!ops->set_vf_link_state)
		return -EOPNOTSUPP;
	return ops->set_vf_link_state(dev, static_cast<int>(vf_word(a, 0)),
				      static_cast<int>(vf_word(a, 1)));
}

int
vf_set_rss_query_en(net_device *dev, netlink_attr *a)
{
	const netdev_operations *ops = dev->netdev_ops;
	if (!ops->set_vf_flag)
		return -EOPNOTSUPP;
	return ops->set_vf_flag(dev, static_cast<int>(vf_word(a, 0)), vf_word(a, 1) != 0);
}

// A function's settings in the order they are applied, each with the length of its
// structure; the first one refused ends the walk.
struct vf_setting {
	int type;
	int min_len;
	int (*apply)(net_device *dev, netlink_attr *a);
	// Whether the driver can take the setting at all, asked before anything changes.
	bool (*supported)(const netdev_operations *ops);
};

constexpr vf_setting vf_settings[] = {
	{IFLA_VF_MAC, 36, vf_set_mac, [](const netdev_operations *o) { return !!o->set_vf_mac; }},
	{IFLA_VF_VLAN, 12, vf_set_vlan, [](const netdev_operations *o) { return !!o->set_vf_vlan; }},
	{IFLA_VF_TX_RATE, 8, vf_set_tx_rate, [](const netdev_operations *) { return false; }},
	{IFLA_VF_RATE, 12, vf_set_rate, [](const netdev_operations *o) { return !!o->set_vf_rate; }},
	{IFLA_VF_SPOOFCHK, 8, vf_set_spoofchk,
	 [](const netdev_operations *o) { return !!o->set_vf_spoofchk; }},
	{IFLA_VF_LINK_STATE, 8, vf_set_link_state,
	 [](const netdev_operations *o) { return !!o->set_vf_link_state; }},
	{IFLA_VF_RSS_QUERY_EN, 8, vf_set_rss_query_en,
	 [](const netdev_operations *o) { return !!o->set_vf_flag; }},
};
static_assert(sizeof vf_settings / sizeof vf_settings[0] == IFLA_VF_MAX,
	      "every function setting has a row");

constexpr auto vf_policy = nla_policy_rows<IFLA_VF_MAX + 1>({
	{IFLA_VF_MAC, {NLA_BINARY, 0}},
	{IFLA_VF_VLAN, {NLA_BINARY, 0}},
	{IFLA_VF_TX_RATE, {NLA_BINARY, 0}},
	{IFLA_VF_SPOOFCHK, {NLA_BINARY, 0}},
	{IFLA_VF_LINK_STATE, {NLA_BINARY, 0}},
	{IFLA_VF_RATE, {NLA_BINARY, 0}},
	{IFLA_VF_RSS_QUERY_EN, {NLA_BINARY, 0}},
});

// One function's nest: its settings parsed, each long enough and one the driver takes.
int
parse_vf_settings(const net_device *dev, netlink_attr *attr, netlink_attr **tb)
{
	if (nla_type(attr) != IFLA_VF_INFO || nla_len(attr) < 4)
		return -EINVAL;
	const int err = nla_parse(tb, IFLA_VF_MAX, static_cast<netlink_attr *>(nla_data(attr)),
				  nla_len(attr), vf_policy);
	if (err < 0)
		return err;
	// Every length before any driver's ability: a malformed nest is -EINVAL whatever the
	// device.
	bool any = false;
	for (const vf_setting &s : vf_settings) {
		if (!tb[s.type])
			continue;
		if (nla_len(tb[s.type]) < s.min_len)
			return -EINVAL;
		any = true;
	}
	if (!any)
		return -EINVAL;
	for (const vf_setting &s : vf_settings) {
		if (tb[s.type] && !s.supported(dev->netdev_ops))
			return -EOPNOTSUPP;
	}
	return 0;
}

// Every function's settings are checked before the first is applied.
int
validate_vf_list(const net_device *dev, netlink_attr *list)
{
	netlink_attr *attr;
	int rem;
	nla_for_each_attr(attr, static_cast<netlink_attr *>(nla_data(list)), nla_len(list), rem) {
		netlink_attr *tb[IFLA_VF_MAX + 1];
		const int err = parse_vf_settings(dev, attr, tb);
		if (err < 0)
			return err;
	}
	return 0;
}

int
set_vf_settings(net_device *dev, netlink_attr *attr)
{
	netlink_attr *tb[IFLA_VF_MAX + 1];
	int err = parse_vf_settings(dev, attr, tb);
	if (err < 0)
		return err;
	for (const vf_setting &s : vf_settings) {
		if (!tb[s.type])
			continue;
		err = s.apply(dev, tb[s.type]);
		if (err)
			return err;
	}
	return 0;
}

constexpr auto port_policy = nla_policy_rows<IFLA_PORT_MAX + 1>({
	{IFLA_PORT_VF, {NLA_U32, 0}},
	{IFLA_PORT_PROFILE, {NLA_STRING, 40}},
	{IFLA_PORT_VSI_TYPE, {NLA_BINARY, 8}},
	{IFLA_PORT_INSTANCE_UUID, {NLA_BINARY, 16}},
	{IFLA_PORT_HOST_UUID, {NLA_STRING, 16}},
	{IFLA_PORT_REQUEST, {NLA_U8, 0}},
	{IFLA_PORT_RESPONSE, {NLA_U16, 0}},
});

// One port nest parsed; it must name its function.
int
parse_vf_port(netlink_attr *attr, netlink_attr **port)
{
	const int err = nla_parse(port, IFLA_PORT_MAX, static_cast<netlink_attr *>(nla_data(attr)),
				  nla_len(attr), port_policy);
	if (err < 0)
		return err;
	return port[IFLA_PORT_VF] ? 0 : -EOPNOTSUPP;
}

// Each nest of type 1 names its function; the port attributes' meaning is the driver's.
// With apply false (dev may be null), only checks them all.
int
walk_vf_ports(net_device *dev, netlink_attr *ports, bool apply)
{
	netlink_attr *attr;
	int rem;
	nla_for_each_attr(attr, static_cast<netlink_attr *>(nla_data(ports)), nla_len(ports), rem) {
		if (nla_type(attr) != IFLA_VF_PORT)
			continue;
		netlink_attr *port[IFLA_PORT_MAX + 1];
		int err = parse_vf_port(attr, port);
		if (err < 0)
			return err;
		if (!apply)
			continue;
		err = dev->netdev_ops->set_vf_port(dev, static_cast<int>(nla_get_u32(port[IFLA_PORT_VF])),
						   port);
		if (err < 0)
			return err;
	}
	return 0;
}

int
set_master(net_device *dev, int ifindex)
{
	net_device *upper = netdev_master_upper_dev_get(dev);
	if (upper) {
		if (upper->ifindex == ifindex)
			return 0;
		if (!upper->netdev_ops->del_slave)
			return -EOPNOTSUPP;
		const int err = upper->netdev_ops->del_slave(upper, dev);
		if (err)
			return err;
	}
	if (ifindex) {
		upper = __dev_get_by_index(&init_net, ifindex);
		if (!upper)
			return -EINVAL;
		if (!upper->netdev_ops->add_slave)
			return -EOPNOTSUPP;
		return upper->netdev_ops->add_slave(upper, dev);
	}
	return 0;
}

// One change request to a device: its link header, attributes and new name ("" for none).
struct link_change {
	const ifinfomsg *ifm;
	netlink_attr **tb;
	const char *ifname;
};

// A step of the walk changes what its attribute asks, setting *status when that changed
// something a notification should announce: 0 or the error that stops the walk.
using link_step = int (*)(net_device *dev, const link_change &c, bool *status);

// One namespace: the move only checks the device.
int
move_namespace(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_NET_NS_PID] && !c.tb[IFLA_NET_NS_FD])
		return 0;
	if (int err = dev_change_net_namespace(dev, &init_net, c.ifname))
		return err;
	*status = true;
	return 0;
}

int
set_map(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_MAP])
		return 0;
	if (!dev->netdev_ops->set_config)
		return -EOPNOTSUPP;
	if (!(dev->state & (1ul << __LINK_STATE_PRESENT)))
		return -ENODEV;
	rtnl_link_ifmap u;
	memcpy(&u, nla_data(c.tb[IFLA_MAP]), sizeof(u));
	ifmap k = {};
	k.mem_start = static_cast<u32>(u.mem_start);
	k.mem_end = static_cast<u32>(u.mem_end);
	k.base_addr = static_cast<u16>(u.base_addr);
	k.irq = static_cast<u8>(u.irq);
	k.dma = u.dma;
	k.port = u.port;
	const int err = dev->netdev_ops->set_config(dev, &k);
	if (err < 0)
		return err;
	*status = true;
	return 0;
}

int
set_address(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_ADDRESS])
		return 0;
	const size_t len = sizeof(u16) + dev->addr_len;
	auto *sa = static_cast<sockaddr *>(kzalloc(len > sizeof(sockaddr) ? len : sizeof(sockaddr),
						 GFP_KERNEL));
	if (!sa)
		return -ENOMEM;
	sa->sa_family = dev->type;
	memcpy(sa->sa_data, nla_data(c.tb[IFLA_ADDRESS]), dev->addr_len);
	const int err = dev_set_mac_address(dev, sa);
	kfree(sa);
	if (err)
		return err;
	*status = true;
	return 0;
}

int
set_mtu(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_MTU])
		return 0;
	const int err = dev_set_mtu(dev, static_cast<int>(nla_get_u32(c.tb[IFLA_MTU])));
	if (err < 0)
		return err;
	*status = true;
	return 0;
}

int
set_group(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_GROUP])
		return 0;
	dev_set_group(dev, static_cast<int>(nla_get_u32(c.tb[IFLA_GROUP])));
	*status = true;
	return 0;
}

// A device named by index takes the request's name.
int
set_name(net_device *dev, const link_change &c, bool *status)
{
	if (c.ifm->ifi_index <= 0 || !c.ifname[0])
		return 0;
	const int err = netdev_change_name(dev, c.ifname);
	if (err < 0)
		return err;
	*status = true;
	return 0;
}

int
set_alias(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_IFALIAS])
		return 0;
	const netlink_attr *alias = c.tb[IFLA_IFALIAS];
	const int err = dev_set_ifalias(dev, static_cast<const char *>(nla_data(alias)),
					static_cast<size_t>(nla_len(alias)));
	if (err < 0)
		return err;
	*status = true;
	return 0;
}

// The listeners hear of a new broadcast address themselves.
int
set_broadcast(net_device *dev, const link_change &c, bool *)
{
	if (!c.tb[IFLA_BROADCAST])
		return 0;
	memcpy(dev->broadcast, nla_data(c.tb[IFLA_BROADCAST]), dev->addr_len);
	call_netdevice_notifiers(NETDEV_CHANGEADDR, dev);
	return 0;
}

// The flags announce themselves.
int
set_flags(net_device *dev, const link_change &c, bool *) REQUIRES(rtnl_mutex)
{
	if (!c.ifm->ifi_flags && !c.ifm->ifi_change)
		return 0;
	const int err = dev_change_flags(dev, combined_flags(dev, c.ifm));
	return err < 0 ? err : 0;
}

int
set_master_step(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_MASTER])
		return 0;
	if (int err = set_master(dev, static_cast<int>(nla_get_u32(c.tb[IFLA_MASTER]))))
		return err;
	*status = true;
	return 0;
}

int
set_carrier(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_CARRIER])
		return 0;
	if (int err = dev_change_carrier(dev, nla_get_u8(c.tb[IFLA_CARRIER]) != 0))
		return err;
	*status = true;
	return 0;
}

int
set_txqlen(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_TXQLEN])
		return 0;
	const unsigned long len = nla_get_u32(c.tb[IFLA_TXQLEN]);
	if (dev->tx_queue_len != len) {
		dev->tx_queue_len = len;
		*status = true;
	}
	return 0;
}

int
set_operstate_step(net_device *dev, const link_change &c, bool *)
{
	if (c.tb[IFLA_OPERSTATE])
		set_operstate(dev, nla_get_u8(c.tb[IFLA_OPERSTATE]));
	return 0;
}

int
set_linkmode(net_device *dev, const link_change &c, bool *status) REQUIRES(rtnl_mutex)
{
	if (!c.tb[IFLA_LINKMODE])
		return 0;
	const u8 mode = nla_get_u8(c.tb[IFLA_LINKMODE]);
	if (dev->link_mode != mode) {
		local_bh_disable();
		dev->link_mode = mode;
		local_bh_enable();
		*status = true;
	}
	return 0;
}

int
set_vf_list(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_VFINFO_LIST])
		return 0;
	netlink_attr *attr;
	int rem;
	nla_for_each_attr(attr, static_cast<netlink_attr *>(nla_data(c.tb[IFLA_VFINFO_LIST])),
			  nla_len(c.tb[IFLA_VFINFO_LIST]), rem) {
		const int err = set_vf_settings(dev, attr);
		if (err < 0)
			return err;
		*status = true;
	}
	return 0;
}

int
set_vf_ports(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_VF_PORTS])
		return 0;
	const int err = walk_vf_ports(dev, c.tb[IFLA_VF_PORTS], true);
	if (err < 0)
		return err;
	*status = true;
	return 0;
}

int
set_port_self(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_PORT_SELF])
		return 0;
	const int err = dev->netdev_ops->set_vf_port(dev, -1, c.tb[IFLA_PORT_SELF]);
	if (err < 0)
		return err;
	*status = true;
	return 0;
}

// Each family's part of the request, by its extension.
int
set_af_spec(net_device *dev, const link_change &c, bool *status)
{
	if (!c.tb[IFLA_AF_SPEC])
		return 0;
	netlink_attr *af;
	int rem;
	nla_for_each_attr(af, static_cast<netlink_attr *>(nla_data(c.tb[IFLA_AF_SPEC])),
			  nla_len(c.tb[IFLA_AF_SPEC]), rem) {
		rtnl_family_ops *ops = family_ext_find(nla_type(af));
		const int err = ops->set_link_af(dev, af);
		if (err < 0)
			return err;
		*status = true;
	}
	return 0;
}

// The walk's order, which is the order in which a request's attributes apply.
constexpr link_step link_steps[] = {
	move_namespace, set_map, set_address, set_mtu, set_group, set_name, set_alias,
	set_broadcast, set_flags, set_master_step, set_carrier, set_txqlen, set_operstate_step,
	set_linkmode, set_vf_list, set_vf_ports, set_port_self, set_af_spec,
};

// The walk of attributes in their order; *status says whether anything was applied.
int
apply_link_steps(net_device *dev, const ifinfomsg *ifm, netlink_attr **tb, const char *ifname,
		 bool *status)
{
	const link_change c = {ifm, tb, ifname};
	for (link_step step : link_steps)
		if (int err = step(dev, c, status))
			return err;
	return 0;
}

int
apply_link(net_device *dev, const ifinfomsg *ifm, netlink_attr **tb, const char *ifname,
	   bool status)
{
	const int err = apply_link_steps(dev, ifm, tb, ifname, &status);
	if (status) {
		netdev_state_change(dev);
		if (err < 0 && printk_ratelimit())
			printk(KERN_WARNING "A link change request failed with some changes committed "
					    "already. Interface %s may have been left with an "
					    "inconsistent configuration, please check.\n",
			       dev->name);
	}
	return err;
}

struct link_request {
	netlink_attr *tb[IFLA_MAX + 1];
	char ifname[IFNAMSIZ];
	const ifinfomsg *ifm;
};

int
link_request_parse(const nlmsghdr *nlh, link_request *req)
{
	const int err = parse_link_request(nlh, req->tb);
	if (err < 0)
		return err;
	req->ifm = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
	req->ifname[0] = '\0';
	if (req->tb[IFLA_IFNAME])
		nla_strlcpy(req->ifname, req->tb[IFLA_IFNAME], IFNAMSIZ);
	return 0;
}

void
remove_created(net_device *dev) REQUIRES(rtnl_mutex)
{
	list_link batch;
	list_init(&batch);
	if (dev->rtnl_link_ops && dev->rtnl_link_ops->dellink) {
		dev->rtnl_link_ops->dellink(dev, &batch);
		unregister_netdevice_many(&batch);
	} else {
		unregister_netdevice(dev);
	}
}

// A new-link request as it is taken apart: the request proper, its link information, the
// kind it names (and its operations, when there), the master's kind and both kinds' data.
struct newlink_request {
	link_request req;
	netlink_attr *linkinfo[IFLA_INFO_MAX + 1];
	char kind[MODULE_NAME_LEN];
	const rtnl_link_kind *ops;
	const rtnl_link_kind *m_ops;
	netlink_attr *attr[32];
	netlink_attr **data;		// attr once the kind's data is parsed
	netlink_attr *slave_attr[32];
	netlink_attr **slave_data;	// slave_attr once the master's data is parsed
};

// The device the request names, if any, with its master's kind noted.
net_device *
request_target(newlink_request *r)
{
	const ifinfomsg *ifm = r->req.ifm;
	net_device *dev = nullptr;
	if (ifm->ifi_index > 0)
		dev = __dev_get_by_index(&init_net, ifm->ifi_index);
	else if (r->req.ifname[0])
		dev = __dev_get_by_name(&init_net, r->req.ifname);
	if (dev)
		if (net_device *master = netdev_master_upper_dev_get(dev))
			r->m_ops = master->rtnl_link_ops;
	return dev;
}

// Nested data of a kind with maxtype attributes, into attr: 0 or the parse error.
int
parse_kind_data(netlink_attr **attr, int maxtype, const nla_policy *policy,
		netlink_attr *nest)
{
	return nla_parse(attr, maxtype, static_cast<netlink_attr *>(nla_data(nest)), nla_len(nest),
			 policy);
}

// The link information, the kind it names, and the kind's and the master's data, each
// checked by its kind: 0 or the error.
int
parse_kinds(newlink_request *r)
{
	netlink_attr **tb = r->req.tb;
	netlink_attr **linkinfo = r->linkinfo;
	if (tb[IFLA_LINKINFO]) {
		const int err = parse_kind_data(linkinfo, IFLA_INFO_MAX, ifla_info_policy,
						tb[IFLA_LINKINFO]);
		if (err < 0)
			return err;
	}
	if (linkinfo[IFLA_INFO_KIND]) {
		nla_strlcpy(r->kind, linkinfo[IFLA_INFO_KIND], sizeof r->kind);
		r->ops = rtnl_link_kind_find(r->kind);
	}
	const rtnl_link_kind *ops = r->ops, *m_ops = r->m_ops;
	if (ops && ops->maxtype && ops->maxtype < 32 && linkinfo[IFLA_INFO_DATA]) {
		const int err = parse_kind_data(r->attr, ops->maxtype, ops->policy,
						linkinfo[IFLA_INFO_DATA]);
		if (err < 0)
			return err;
		r->data = r->attr;
	}
	if (ops && ops->validate) {
		const int err = ops->validate(tb, r->data);
		if (err < 0)
			return err;
	}
	if (m_ops && m_ops->slave_maxtype && m_ops->slave_maxtype < 32 &&
	    linkinfo[IFLA_INFO_SLAVE_DATA]) {
		const int err =
			parse_kind_data(r->slave_attr, m_ops->slave_maxtype, m_ops->slave_policy,
					linkinfo[IFLA_INFO_SLAVE_DATA]);
		if (err < 0)
			return err;
		r->slave_data = r->slave_attr;
	}
	if (m_ops && m_ops->slave_validate) {
		const int err = m_ops->slave_validate(tb, r->slave_data);
		if (err < 0)
			return err;
	}
	return 0;
}

// New-link of a device that exists: its kind's and its master's changes, then the walk of
// the attributes. Neither exclusive creation nor replacement is served.
int
change_existing(const nlmsghdr *nlh, net_device *dev, newlink_request *r)
{
	if (nlh->nlmsg_flags & NLM_F_EXCL)
		return -EEXIST;
	if (nlh->nlmsg_flags & NLM_F_REPLACE)
		return -EOPNOTSUPP;
	netlink_attr **tb = r->req.tb;
	bool status = false;
	if (r->linkinfo[IFLA_INFO_DATA]) {
		if (!r->ops || r->ops != dev->rtnl_link_ops || !r->ops->changelink)
			return -EOPNOTSUPP;
		const int err = r->ops->changelink(dev, tb, r->data);
		if (err < 0)
			return err;
		status = true;
	}
	if (r->linkinfo[IFLA_INFO_SLAVE_DATA]) {
		if (!r->m_ops || !r->m_ops->slave_changelink)
			return -EOPNOTSUPP;
		net_device *master = netdev_master_upper_dev_get(dev);
		const int err = r->m_ops->slave_changelink(master, dev, tb, r->slave_data);
		if (err < 0)
			return err;
		status = true;
	}
	return apply_link(dev, r->req.ifm, tb, r->req.ifname, status);
}

// New-link without creation and without a device: of the group IFLA_GROUP names (with
// index 0), each member checked (its address length among others) before the first one
// changes. 0, the first error, or -ENODEV without a group.
int
change_group(newlink_request *r)
{
	const ifinfomsg *ifm = r->req.ifm;
	netlink_attr **tb = r->req.tb;
	if (ifm->ifi_index != 0 || !tb[IFLA_GROUP])
		return -ENODEV;
	const int group = static_cast<int>(nla_get_u32(tb[IFLA_GROUP]));
	net_device *d, *tmp;
	for_each_netdev(&init_net, d) {
		if (d->group != group)
			continue;
		const int err = validate_link(d, tb, ifm);
		if (err < 0)
			return err;
	}
	int err = 0;
	list_for_each_entry_safe(d, tmp, &init_net.dev_base_head, dev_list) {
		if (d->group != group)
			continue;
		err = apply_link(d, ifm, tb, "", false);
		if (err < 0)
			break;
	}
	return err;
}

// New-link creating a device of the request's kind, registered and configured, or taken
// away again when its configuration fails: 0, the error, or -EAGAIN for a kind named but
// not there (yet).
int
create_link(newlink_request *r) REQUIRES(rtnl_mutex)
{
	netlink_attr **tb = r->req.tb;
	const rtnl_link_kind *ops = r->ops;
	if (tb[IFLA_MAP] || tb[IFLA_MASTER] || tb[IFLA_PROTINFO])
		return -EOPNOTSUPP;
	if (!ops)
		return r->kind[0] ? -EAGAIN : -EOPNOTSUPP;
	if (!ops->setup)
		return -EOPNOTSUPP;
	u8 name_assign_type = NET_NAME_USER;
	if (!r->req.ifname[0]) {
		snprintf(r->req.ifname, IFNAMSIZ, "%s%%d", ops->kind);
		name_assign_type = NET_NAME_ENUM;
	}
	net_namespace *dest_net = rtnl_link_get_net(&init_net, tb);
	if (IS_ERR(dest_net))
		return static_cast<int>(PTR_ERR(dest_net));
	net_device *dev = rtnl_create_link(dest_net, r->req.ifname, name_assign_type, ops, tb);
	if (IS_ERR(dev))
		return static_cast<int>(PTR_ERR(dev));
	dev->ifindex = r->req.ifm->ifi_index;
	int err = ops->newlink ? ops->newlink(&init_net, dev, tb, r->data) : register_netdevice(dev);
	if (err < 0) {
		if (dev->reg_state == NETREG_UNINITIALIZED)
			free_netdev(dev);
		return err;
	}
	err = rtnl_configure_link(dev, r->req.ifm);
	if (err < 0)
		remove_created(dev);
	return err;
}

// A new-link request against the kinds there are now: a device changed, a group changed or
// a device made. 0, the error, or -EAGAIN for a kind named but not there.
int
newlink_apply(const nlmsghdr *nlh, newlink_request *r) REQUIRES(rtnl_mutex)
{
	int err = link_request_parse(nlh, &r->req);
	if (err < 0)
		return err;
	net_device *dev = request_target(r);
	err = validate_link(dev, r->req.tb, dev ? r->req.ifm : nullptr);
	if (err < 0)
		return err;
	err = parse_kinds(r);
	if (err < 0)
		return err;
	if (dev)
		return change_existing(nlh, dev, r);
	if (!(nlh->nlmsg_flags & NLM_F_CREATE))
		return change_group(r);
	return create_link(r);
}

// New-link once the kind is known to be missing or present; -EAGAIN asks for a replay.
int
newlink_once(nlmsghdr *nlh) REQUIRES(rtnl_mutex)
{
	auto *r = static_cast<newlink_request *>(kzalloc(sizeof(newlink_request), GFP_KERNEL));
	if (!r)
		return -ENOMEM;
	int err = newlink_apply(nlh, r);
	if (err == -EAGAIN) {
		// The kind may come as a module: ask with the lock released, then replay.
		__rtnl_unlock();
		(void)__request_module(true, "rtnl-link-%s", r->kind);
		rtnl_lock();
		err = rtnl_link_kind_find(r->kind) ? -EAGAIN : -EOPNOTSUPP;
	}
	kfree(r);
	return err;
}

} // namespace

int
rtnl_nla_parse_ifla(netlink_attr **tb, const netlink_attr *head, int len)
{
	const int err = nla_parse(tb, IFLA_MAX, head, len, rtnl_ifla_policy());
	if (err < 0)
		return err;
	// The group is read as a 32-bit value: any other length is refused.
	if (tb[IFLA_GROUP] && nla_len(tb[IFLA_GROUP]) != sizeof(u32))
		return -EINVAL;
	return 0;
}

net_namespace *
rtnl_link_get_net(net_namespace *src_net, netlink_attr *[])
{
	// One namespace: every process and namespace file names it.
	return src_net;
}

net_device *
rtnl_create_link(net_namespace *, const char *ifname, u8 name_assign_type,
		 const rtnl_link_kind *ops, netlink_attr *tb[]) REQUIRES(rtnl_mutex)
{
	unsigned num_tx = 1, num_rx = 1;
	if (tb[IFLA_NUM_TX_QUEUES])
		num_tx = nla_get_u32(tb[IFLA_NUM_TX_QUEUES]);
	else if (ops->get_num_tx_queues)
		num_tx = ops->get_num_tx_queues();
	if (tb[IFLA_NUM_RX_QUEUES])
		num_rx = nla_get_u32(tb[IFLA_NUM_RX_QUEUES]);
	else if (ops->get_num_rx_queues)
		num_rx = ops->get_num_rx_queues();
	net_device *dev = alloc_netdev_mqs(ops->priv_size, ifname, name_assign_type, ops->setup,
					   num_tx, num_rx);
	if (!dev)
		return static_cast<net_device *>(ERR_PTR(-ENOMEM));
	dev->rtnl_link_ops = ops;
	dev->rtnl_link_state = RTNL_LINK_INITIALIZING;
	if (tb[IFLA_MTU])
		dev->mtu = nla_get_u32(tb[IFLA_MTU]);
	if (tb[IFLA_ADDRESS]) {
		const int len = nla_len(tb[IFLA_ADDRESS]);
		memcpy(dev->dev_addr, nla_data(tb[IFLA_ADDRESS]),
		       static_cast<size_t>(len < int(MAX_ADDR_LEN) ? len : int(MAX_ADDR_LEN)));
		dev->addr_assign_type = NET_ADDR_SET;
	}
	if (tb[IFLA_BROADCAST])
		memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]),
		       static_cast<size_t>(nla_len(tb[IFLA_BROADCAST])));
	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_get_u32(tb[IFLA_TXQLEN]);
	if (tb[IFLA_OPERSTATE])
		set_operstate(dev, nla_get_u8(tb[IFLA_OPERSTATE]));
	if (tb[IFLA_LINKMODE])
		dev->link_mode = nla_get_u8(tb[IFLA_LINKMODE]);
	if (tb[IFLA_GROUP])
		dev_set_group(dev, static_cast<int>(nla_get_u32(tb[IFLA_GROUP])));
	return dev;
}

int
rtnl_configure_link(net_device *dev, const ifinfomsg *ifm) REQUIRES(rtnl_mutex)
{
	const unsigned old_flags = dev->flags;
	if (ifm && (ifm->ifi_flags || ifm->ifi_change)) {
		const int err = dev_apply_flags(dev, combined_flags(dev, ifm));
		if (err < 0)
			return err;
	}
	dev->rtnl_link_state = RTNL_LINK_INITIALIZED;
	dev_flags_notify(dev, old_flags, ~0u);
	return 0;
}

int
rtnl_setlink(sk_buff *, nlmsghdr *nlh)
{
	link_request req;
	int err = link_request_parse(nlh, &req);
	if (err < 0)
		return err;
	net_device *dev = request_device(req.ifm, req.tb, req.ifname, &err);
	if (!dev)
		return err;
	err = validate_link(dev, req.tb, req.ifm);
	if (err < 0)
		return err;
	return apply_link(dev, req.ifm, req.tb, req.ifname, false);
}

int
rtnl_dellink(sk_buff *, nlmsghdr *nlh)
{
	link_request req;
	int err = link_request_parse(nlh, &req);
	if (err < 0)
		return err;
	net_device *dev = request_device(req.ifm, req.tb, req.ifname, &err);
	if (!dev)
		return err;
	const rtnl_link_kind *ops = dev->rtnl_link_ops;
	if (!ops || !ops->dellink)
		return -EOPNOTSUPP;
	list_link batch;
	list_init(&batch);
	ops->dellink(dev, &batch);
	unregister_netdevice_many(&batch);
	return 0;
}

int
rtnl_newlink(sk_buff *, nlmsghdr *nlh)
{
	int err;
	do
		err = newlink_once(nlh);
	while (err == -EAGAIN);
	return err;
}

} // namespace kernel
