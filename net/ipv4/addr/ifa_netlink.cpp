// Address messages of routing netlink: building one (ifa_fill_message), its multicast
// (ifa_notify), and the requests RTM_NEWADDR, RTM_DELADDR and the RTM_GETADDR dump. Requests
// and dump steps run under RTNL; every change goes through the list operations, which send
// the messages and raise the notifier events.
#include <kernel/errno.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "addr_internal.h"

namespace kernel {

namespace {

// Translates between routing-netlink messages and in_address records. A new-address request is
// parsed into an unlinked record, compared with the device's list, then either handed to
// ifa_insert or dropped in favour of the listed address, whose lifetime it may replace. A delete
// request picks the first listed address that agrees with the attributes given and passes its link
// to ifa_delete. Notifications and dumps share ifa_fill_message, so both carry the same
// attributes; a dump additionally keeps its position in the callback state between calls.
constexpr auto ifa_policy = nla_policy_rows<IFA_MAX + 1>({
	{IFA_UNSPEC, {}},
	{IFA_ADDRESS, {NLA_U32, 0}},
	{IFA_LOCAL, {NLA_U32, 0}},
	{IFA_LABEL, {NLA_STRING, IFNAMSIZ - 1}},
	{IFA_BROADCAST, {NLA_U32, 0}},
	{IFA_ANYCAST, {}},
	{IFA_CACHEINFO, {NLA_BINARY, sizeof(ifa_cacheinfo)}},
	{IFA_MULTICAST, {}},
	{IFA_FLAGS, {NLA_U32, 0}},
});

// The header, three addresses, the label, the flags and the lifetimes.
constexpr int ifa_message_payload = NLMSG_ALIGN(sizeof(ifaddrmsg)) + nla_total_size(IFNAMSIZ) +
				    3 * nla_total_size(4) + nla_total_size(4) +
				    nla_total_size(sizeof(ifa_cacheinfo));
// The sum is 8 for the header, 20 for the label, 24 for the addresses, 8 for the flags and 20 for
// the lifetimes: exactly 80. A new attribute in ifa_fill_message must be counted here too, or
// ifa_notify may run out of room.
static_assert(ifa_message_payload <= 80);

// Jiffies as hundredths of a second since start-up.
u32
cstamp_delta(unsigned long stamp)
{
	return u32(stamp - u32(INITIAL_JIFFIES));
}

int
put_cacheinfo(sk_buff *skb, const in_address *ifa)
{
	u32 preferred = INFINITY_LIFE_TIME;
	u32 valid = INFINITY_LIFE_TIME;
	if (!(ifa->ifa_flags & IFA_F_PERMANENT)) {
		preferred = ifa->ifa_preferred_lft;
		valid = ifa->ifa_valid_lft;
		if (preferred != INFINITY_LIFE_TIME) {
			// Stored lifetimes count from ifa_tstamp, so the message carries what remains. With
			// preferred 100, valid 200 and 150 seconds passed, it reports 0 and 50; the
			// comparisons keep the unsigned subtraction from wrapping.
			u32 passed = u32((jiffies - ifa->ifa_tstamp) / HZ);
			preferred = preferred > passed ? preferred - passed : 0;
			if (valid != INFINITY_LIFE_TIME)
				valid = valid > passed ? valid - passed : 0;
		}
	}
	ifa_cacheinfo ci = {preferred, valid, cstamp_delta(ifa->ifa_cstamp),
			    cstamp_delta(ifa->ifa_tstamp)};
	return nla_put(skb, IFA_CACHEINFO, sizeof(ci), &ci);
}

u32
requester(sk_buff *skb)
{
	return NETLINK_CB(skb)->portid;
}

// The request's attributes and header: 0 or the parse error.
int
parse_request(const nlmsghdr *nlh, netlink_attr **tb, ifaddrmsg **ifm)
{
	int err = nlmsg_parse(nlh, sizeof(ifaddrmsg), tb, IFA_MAX, ifa_policy);
	if (err < 0)
		return err;
	*ifm = static_cast<ifaddrmsg *>(nlmsg_data(nlh));
	return 0;
}

// A new address from the request, or an error pointer; nothing is linked yet.
in_address *
address_from_request(net_namespace *net, const nlmsghdr *nlh, u32 *valid, u32 *preferred)
{
	netlink_attr *tb[IFA_MAX + 1];
	ifaddrmsg *ifm;
	int err = parse_request(nlh, tb, &ifm);
	if (err)
		return static_cast<in_address *>(ERR_PTR(err));
	// The upper bound also protects inet_make_mask, whose shift by 32 - prefixlen would be
	// negative for 33.
	if (ifm->ifa_prefixlen > 32 || !tb[IFA_LOCAL])
		return static_cast<in_address *>(ERR_PTR(-EINVAL));
	net_device *dev = __dev_get_by_index(net, int(ifm->ifa_index));
	if (!dev)
		return static_cast<in_address *>(ERR_PTR(-ENODEV));
	in_device *in_dev = __in_dev_get_rtnl(dev);
	if (!in_dev)
		return static_cast<in_address *>(ERR_PTR(-ENOBUFS));
	*valid = *preferred = INFINITY_LIFE_TIME;
	if (tb[IFA_CACHEINFO]) {
		if (nla_len(tb[IFA_CACHEINFO]) < int(sizeof(ifa_cacheinfo)))
			return static_cast<in_address *>(ERR_PTR(-EINVAL));
		ifa_cacheinfo ci;
		memcpy(&ci, nla_data(tb[IFA_CACHEINFO]), sizeof(ci));
		// Infinity is the largest u32, so this comparison covers it as well: an infinite preferred
		// lifetime passes only with an infinite valid one.
		if (!ci.ifa_valid || ci.ifa_prefered > ci.ifa_valid)
			return static_cast<in_address *>(ERR_PTR(-EINVAL));
		*valid = ci.ifa_valid;
		*preferred = ci.ifa_prefered;
	}
	// Allocation follows the last check that can fail, so no error return above has a record or a
	// device reference to release.
	in_address *ifa = inet_alloc_ifa();
	if (!ifa)
		return static_cast<in_address *>(ERR_PTR(-ENOBUFS));
	in_dev_conf_setall(in_dev);
	// This reference belongs to the address; ifa_rcu_free drops it because ifa_dev is set.
	in_dev_hold(in_dev);
	ifa->ifa_dev = in_dev;
	ifa->ifa_prefixlen = ifm->ifa_prefixlen;
	ifa->ifa_mask = inet_make_mask(ifm->ifa_prefixlen);
	// The header field has only 8 bits, so the 32-bit attribute wins when present. The permanent,
	// deprecated and secondary bits are not the requester's to choose: ifa_set_lifetime and
	// ifa_insert recompute them.
	ifa->ifa_flags = tb[IFA_FLAGS] ? nla_get_u32(tb[IFA_FLAGS]) : ifm->ifa_flags;
	ifa->ifa_scope = ifm->ifa_scope;
	ifa->ifa_local = nla_get_u32(tb[IFA_LOCAL]);
	ifa->ifa_address = tb[IFA_ADDRESS] ? nla_get_u32(tb[IFA_ADDRESS]) : ifa->ifa_local;
	if (tb[IFA_BROADCAST])
		ifa->ifa_broadcast = nla_get_u32(tb[IFA_BROADCAST]);
	if (tb[IFA_LABEL])
		nla_strlcpy(ifa->ifa_label, tb[IFA_LABEL], IFNAMSIZ);
	else
		strlcpy(ifa->ifa_label, dev->name, IFNAMSIZ);
	return ifa;
}

// The device's address with the same mask, subnet and local address as ifa, or null.
in_address *
find_same_address(const in_address *ifa)
{
	for (in_address *cur = ifa->ifa_dev->ifa_list; cur; cur = cur->ifa_next)
		if (ifa_same_subnet(ifa, cur) && cur->ifa_local == ifa->ifa_local)
			return cur;
	return nullptr;
}

int
inet_addr_new_request(sk_buff *skb, nlmsghdr *nlh)
{
	ASSERT_RTNL();
	u32 valid, preferred;
	in_address *ifa = address_from_request(&init_net, nlh, &valid, &preferred);
	if (IS_ERR(ifa))
		return int(PTR_ERR(ifa));
	in_address *old = find_same_address(ifa);
	if (!old) {
		// The lifetime must be in place before insertion, which starts the lifetime check and
		// sends the message. ifa_insert takes ownership and frees the record itself on failure.
		ifa_set_lifetime(ifa, valid, preferred);
		return ifa_insert(ifa, nlh, requester(skb));
	}
	// The new record was only needed for the comparison. On replacement just its lifetimes reach
	// the old address; a different label, broadcast address or flags in the request are discarded.
	inet_free_ifa(ifa);
	if (!(nlh->nlmsg_flags & NLM_F_REPLACE) || (nlh->nlmsg_flags & NLM_F_EXCL))
		return -EEXIST;
	ifa_set_lifetime(old, valid, preferred);
	// The new lifetime may end before the check's next scheduled run, so the check is queued again
	// at once.
	ifa_lifetime_kick();
	ifa_notify(RTM_NEWADDR, old, nlh, requester(skb));
	inetaddr_chain_call(NETDEV_UP, old);
	return 0;
}

// An absent attribute matches anything, so a request with none of the three selects the first
// address in the list.
bool
delete_matches(const in_address *ifa, netlink_attr **tb, const ifaddrmsg *ifm)
{
	if (tb[IFA_LOCAL] && nla_get_u32(tb[IFA_LOCAL]) != ifa->ifa_local)
		return false;
	if (tb[IFA_LABEL] && nla_strcmp(tb[IFA_LABEL], ifa->ifa_label))
		return false;
	if (tb[IFA_ADDRESS] && (ifm->ifa_prefixlen != ifa->ifa_prefixlen ||
				!inet_ifa_match(nla_get_u32(tb[IFA_ADDRESS]), ifa)))
		return false;
	return true;
}

int
inet_addr_delete_request(sk_buff *skb, nlmsghdr *nlh)
{
	ASSERT_RTNL();
	netlink_attr *tb[IFA_MAX + 1];
	ifaddrmsg *ifm;
	int err = parse_request(nlh, tb, &ifm);
	if (err)
		return err;
	in_device *in_dev = inetdev_by_index(&init_net, int(ifm->ifa_index));
	if (!in_dev)
		return -ENODEV;
	for (in_address **ifap = &in_dev->ifa_list; *ifap; ifap = &(*ifap)->ifa_next)
		if (delete_matches(*ifap, tb, ifm)) {
			// The walk must end here: ifa_delete unlinks *ifap and may also drop or reorder the
			// secondaries behind it.
			ifa_delete(in_dev, ifap, true, nlh, requester(skb));
			return 0;
		}
	return -EADDRNOTAVAIL;
}

// The dump's position: args[0] bucket, args[1] device in it, args[2] address on it.
int
ifa_dump(sk_buff *skb, netlink_dump_state *cb)
{
	net_namespace *net = &init_net;
	const long s_h = cb->args[0];
	const long s_idx = cb->args[1];
	const long s_ip_idx = cb->args[2];
	long h, idx = 0, ip_idx = 0;
	// Insertions and unlinks advance dev_addr_genid, so a change between two dump steps alters
	// this value and nl_dump_check_consistent can mark the messages.
	cb->seq = unsigned(net->ipv4.dev_addr_genid ^ net->dev_base_seq);
	for (h = s_h; h < long(NETDEV_HASHENTRIES); h++) {
		idx = 0;
		net_device *dev;
		hlist_for_each_entry(dev, &net->dev_index_head[h], index_hlist) {
			// The saved position applies only in the bucket where the dump stopped. From 3, 1, 2
			// it skips device 0 of bucket 3 and addresses 0 and 1 of device 1, then takes
			// everything after that.
			if (h == s_h && idx < s_idx) {
				idx++;
				continue;
			}
			in_device *in_dev = __in_dev_get_rtnl(dev);
			ip_idx = 0;
			if (in_dev) {
				for (in_address *ifa = in_dev->ifa_list; ifa;
				     ifa = ifa->ifa_next, ip_idx++) {
					if (h == s_h && idx == s_idx && ip_idx < s_ip_idx)
						continue;
					// Taken before the fill, since the tail is where the next message header will
					// be placed.
					auto *msg = reinterpret_cast<nlmsghdr *>(skb->tail);
					if (ifa_fill_message(skb, ifa, requester(cb->skb),
							     cb->nlh->nlmsg_seq, RTM_NEWADDR,
							     NLM_F_MULTI) < 0)
						goto done;
					nl_dump_check_consistent(cb, msg);
				}
			}
			idx++;
		}
	}
done:
	// After a full buffer these name the address that did not fit, so the next call retries it.
	// After the last bucket h equals NETDEV_HASHENTRIES, and a further call adds nothing.
	cb->args[0] = h;
	cb->args[1] = idx;
	cb->args[2] = ip_idx;
	return int(skb->len);
}

} // namespace

int
ifa_fill_message(sk_buff *skb, const in_address *ifa, u32 portid, u32 seq, int event,
		 unsigned flags)
{
	nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(ifaddrmsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = static_cast<ifaddrmsg *>(nlmsg_data(nlh));
	ifm->ifa_family = AF_INET;
	ifm->ifa_prefixlen = ifa->ifa_prefixlen;
	// Truncated to the low 8 bits; IFA_FLAGS below carries the full value.
	ifm->ifa_flags = u8(ifa->ifa_flags);
	ifm->ifa_scope = ifa->ifa_scope;
	ifm->ifa_index = u32(ifa->ifa_dev->dev->ifindex);
	if ((ifa->ifa_address && nla_put_u32(skb, IFA_ADDRESS, ifa->ifa_address)) ||
	    (ifa->ifa_local && nla_put_u32(skb, IFA_LOCAL, ifa->ifa_local)) ||
	    (ifa->ifa_broadcast && nla_put_u32(skb, IFA_BROADCAST, ifa->ifa_broadcast)) ||
	    (ifa->ifa_label[0] && nla_put_string(skb, IFA_LABEL, ifa->ifa_label)) ||
	    nla_put_u32(skb, IFA_FLAGS, ifa->ifa_flags) || put_cacheinfo(skb, ifa)) {
		// Removes the partial message, leaving earlier messages of a dump in the buffer intact.
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

// The caller must still hold the address: its device is read here, which is why deletion notifies
// before inet_free_ifa. A null nlh, as for lifetime expiry, gives sequence number 0.
void
ifa_notify(int event, in_address *ifa, const nlmsghdr *nlh, u32 portid)
{
	net_namespace *net = dev_net(ifa->ifa_dev->dev);
	u32 seq = nlh ? nlh->nlmsg_seq : 0;
	sk_buff *skb = nlmsg_new(ifa_message_payload, GFP_KERNEL);
	int err = -ENOBUFS;
	if (skb) {
		err = ifa_fill_message(skb, ifa, portid, seq, event, 0);
		if (!err) {
			// rtnl_notify takes over the buffer, hence the return before kfree_skb.
			rtnl_notify(skb, net, portid, RTNLGRP_IPV4_IFADDR, nlh, GFP_KERNEL);
			return;
		}
		// A message that does not fit means ifa_message_payload is too small for what
		// ifa_fill_message writes.
		if (err == -EMSGSIZE)
			warn_slowpath_null(__FILE__, __LINE__);
		kfree_skb(skb);
	}
	// Listeners get the error on their sockets, so they can tell that a change went unreported.
	rtnl_set_sk_err(net, RTNLGRP_IPV4_IFADDR, err);
}

__init void
devinet_netlink_start()
{
	rtnl_register(AF_INET, RTM_NEWADDR, inet_addr_new_request, nullptr, nullptr);
	rtnl_register(AF_INET, RTM_DELADDR, inet_addr_delete_request, nullptr, nullptr);
	rtnl_register(AF_INET, RTM_GETADDR, nullptr, ifa_dump, nullptr);
	netconf_netlink_start();
}

} // namespace kernel
