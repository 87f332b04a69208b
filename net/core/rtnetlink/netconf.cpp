// The netconf request, dump and notification of every family; the family's netconf_ops say
// which values it carries and where its records are.
#include <kernel/errno.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netconf.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/printk/bug.h>

namespace kernel {

namespace {

bool
kind_has(int kind, const netconf_value &v)
{
	return kind == netconf_every_value || kind == v.kind;
}

// Has to count exactly the attributes netconf_fill writes for the same kind. The first attribute
// is the interface index; each u32 attribute takes 8 bytes, a 4-byte header and the value, so
// three matching values add 24.
unsigned
netconf_payload(const netconf_ops *ops, int kind)
{
	unsigned size = NLMSG_ALIGN(sizeof(netconfmsg)) + unsigned(nla_total_size(4));
	for (size_t i = 0; i < ops->value_count; i++)
		if (kind_has(kind, ops->values[i]))
			size += unsigned(nla_total_size(4));
	return size;
}

// Writes a whole record or nothing: when an attribute does not fit, the started message is
// cancelled, so skb still ends at the last complete record and a dump can send what it has.
int
netconf_fill(const netconf_ops *ops, sk_buff *skb, int ifindex, const void *conf, u32 portid,
	     u32 seq, unsigned flags, int kind)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, RTM_NEWNETCONF, sizeof(netconfmsg),
				  int(flags));
	if (!nlh)
		return -EMSGSIZE;
	static_cast<netconfmsg *>(nlmsg_data(nlh))->ncm_family = ops->family;
	if (nla_put_u32(skb, NETCONFA_IFINDEX, u32(ifindex)))
		goto full;
	for (size_t i = 0; i < ops->value_count; i++) {
		const netconf_value &v = ops->values[i];
		if (kind_has(kind, v) && nla_put_u32(skb, v.attr, u32(ops->value(conf, v))))
			goto full;
	}
	nlmsg_end(skb, nlh);
	return 0;
full:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// The record an index names, or null.
const void *
conf_of_index(const netconf_ops *ops, net_namespace *net, int ifindex)
{
	// The two pseudo-indexes name no device, so they are answered before the device lookup.
	if (ifindex == NETCONFA_IFINDEX_ALL)
		return ops->conf_all(net);
	if (ifindex == NETCONFA_IFINDEX_DEFAULT)
		return ops->conf_dflt(net);
	net_device *dev = __dev_get_by_index(net, ifindex);
	return dev ? ops->conf_of_dev(dev) : nullptr;
}

int
fill_device(sk_buff *skb, netlink_dump_state *cb, net_device *dev, const void *arg)
{
	const auto *ops = static_cast<const netconf_ops *>(arg);
	const void *conf = ops->conf_of_dev(dev);
	// A device without a record counts as done, not as a failure, so the dump does not take it for
	// a full buffer.
	if (!conf)
		return 0;
	// Taken before the fill, because the new message header will be placed at the present tail and
	// is needed afterwards to mark an inconsistent dump.
	auto *msg = reinterpret_cast<nlmsghdr *>(skb->tail);
	int err = netconf_fill(ops, skb, dev->ifindex, conf, NETLINK_CB(cb->skb)->portid,
			       cb->nlh->nlmsg_seq, NLM_F_MULTI, netconf_every_value);
	if (!err)
		nl_dump_check_consistent(cb, msg);
	return err;
}

// The dump's last two steps, after the devices: "all", then "default".
constexpr long dump_all = long(NETDEV_HASHENTRIES), dump_default = dump_all + 1;

} // namespace

int
netconf_get(const netconf_ops *ops, sk_buff *in_skb, nlmsghdr *nlh)
{
	net_namespace *net = &init_net;
	netlink_attr *tb[NETCONFA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(netconfmsg), tb, NETCONFA_MAX, ops->policy);
	if (err < 0)
		return err;
	if (!tb[NETCONFA_IFINDEX])
		return -EINVAL;
	// The attribute is unsigned; the cast brings back the negative pseudo-indexes for "all" and
	// "default".
	const int ifindex = int(nla_get_u32(tb[NETCONFA_IFINDEX]));
	const void *conf = conf_of_index(ops, net, ifindex);
	if (!conf)
		return -EINVAL;
	sk_buff *skb = nlmsg_new(netconf_payload(ops, netconf_every_value), GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	err = netconf_fill(ops, skb, ifindex, conf, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, 0,
			   netconf_every_value);
	// The buffer was sized by netconf_payload for the same ops and kind, so a failure means the
	// two functions disagree about the attributes, hence the warning.
	if (err < 0) {
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb)->portid);
}

// The position: args[0] bucket (then dump_all, dump_default, done), args[1] device in it.
int
netconf_dump(const netconf_ops *ops, sk_buff *skb, netlink_dump_state *cb)
{
	net_namespace *net = &init_net;
	const u32 portid = NETLINK_CB(cb->skb)->portid;
	const u32 seq = cb->nlh->nlmsg_seq;
	// Set before any record is written, since fill_device has each message checked against it.
	cb->seq = ops->dump_seq(net);
	// When the devices did not all fit, the bytes written so far are returned and the remaining
	// steps wait for a later call.
	if (!rtnl_dump_devices(skb, cb, net, fill_device, ops))
		return int(skb->len);
	// Each step advances args[0] only after its record is in the buffer, so one that did not fit
	// is tried again on the next call. Past dump_default neither test matches, and nothing more is
	// added.
	if (cb->args[0] == dump_all) {
		if (netconf_fill(ops, skb, NETCONFA_IFINDEX_ALL, ops->conf_all(net), portid, seq,
				 NLM_F_MULTI, netconf_every_value) < 0)
			return int(skb->len);
		cb->args[0]++;
	}
	if (cb->args[0] == dump_default) {
		if (netconf_fill(ops, skb, NETCONFA_IFINDEX_DEFAULT, ops->conf_dflt(net), portid,
				 seq, NLM_F_MULTI, netconf_every_value) < 0)
			return int(skb->len);
		cb->args[0]++;
	}
	return int(skb->len);
}

// Tells the group's listeners about a change. There is no return value: if no message can be
// built, the error is set on the listening sockets instead, so that they can learn they missed
// something. Port and sequence are 0 because no request is being answered.
void
netconf_send(const netconf_ops *ops, net_namespace *net, int kind, int ifindex,
	     const void *conf)
{
	sk_buff *skb = nlmsg_new(netconf_payload(ops, kind), GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = netconf_fill(ops, skb, ifindex, conf, 0, 0, 0, kind);
		if (!err) {
			// rtnl_notify takes over skb, so this path returns at once; only a buffer that failed
			// to fill is freed here.
			rtnl_notify(skb, net, 0, ops->group, nullptr, GFP_ATOMIC);
			return;
		}
		warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(net, ops->group, err);
}

} // namespace kernel
