// Netconf requests (RTM_GETNETCONF) and the IPv4 block of link messages (IFLA_AF_SPEC's
// AF_INET part) through the kernel's own parsing. A get request that succeeds sends one
// reply, and the reply describes the configuration the request named: its index one a
// NETCONFA_IFINDEX attribute of the request holds, each value the named record's. A refused request
// sends nothing. The link block is validated as a link request validates it and applied
// only when valid; applying a valid block succeeds and changes only the values it holds,
// each to the value its attribute gives. Device 2 has IPv4 settings unless the control byte
// says otherwise.
// Input: a control byte (bit 0: a link block, else a get request; bit 1: the device has no
// IPv4 settings), then the message after its netlink header or the block's payload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kernel/net/ipv4/inetdevice.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/netlink.h>
#include <uapi/netlink/if_link.h>
#include <uapi/netlink/netconf.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "addr_internal.h"
#include "fuzz.h"
#include "host_doubles.h"

using namespace kernel;

namespace {

using fuzz::fail;

inet_devconf conf_all, conf_default;
in_device in_dev;
rtnl_family_ops *inet_af_ops;
const nlmsghdr *request;
int replies;

// The attributes of len bytes at at (NLA_ALIGNed steps), each handed to visit until it
// answers true; whether one did.
template <typename Visit>
bool
attrs_any(const u8 *at, int len, Visit visit)
{
	int off = 0;
	while (off + NLA_HDRLEN <= len) {
		netlink_attr nla;
		std::memcpy(&nla, at + off, sizeof(nla));
		if (nla.nla_len < NLA_HDRLEN || off + nla.nla_len > len)
			break;
		if (visit(nla, at + off + NLA_HDRLEN))
			return true;
		off += NLA_ALIGN(nla.nla_len);
	}
	return false;
}

u32
load_u32(const u8 *p)
{
	u32 v;
	std::memcpy(&v, p, 4);
	return v;
}

const inet_devconf *
conf_named(int ifindex)
{
	if (ifindex == NETCONFA_IFINDEX_ALL)
		return &conf_all;
	if (ifindex == NETCONFA_IFINDEX_DEFAULT)
		return &conf_default;
	if (ifindex == fuzz::device()->ifindex && fuzz::device()->ip_ptr)
		return &in_dev.conf;
	return nullptr;
}

// The value id of conf that the reply's attribute attr must carry.
struct netconf_value {
	u16 attr;
	int id;
};
constexpr netconf_value reply_values[] = {
	{NETCONFA_FORWARDING, IPV4_DEVCONF_FORWARDING},
	{NETCONFA_RP_FILTER, IPV4_DEVCONF_RP_FILTER},
	{NETCONFA_MC_FORWARDING, IPV4_DEVCONF_MC_FORWARDING},
	{NETCONFA_PROXY_NEIGH, IPV4_DEVCONF_PROXY_ARP},
};

void
check_reply(const sk_buff *skb)
{
	if (skb->len < NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(netconfmsg)))
		fail("a reply is shorter than its headers");
	nlmsghdr nlh;
	std::memcpy(&nlh, skb->data, sizeof(nlh));
	if (nlh.nlmsg_type != RTM_NEWNETCONF || nlh.nlmsg_len != skb->len ||
	    nlh.nlmsg_seq != request->nlmsg_seq)
		fail("a reply's header does not answer the request");
	const u8 *attrs = skb->data + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(netconfmsg));
	const int len = int(nlh.nlmsg_len) - int(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(netconfmsg)));
	const u8 *index_attr = nullptr;
	attrs_any(attrs, len, [&](const netlink_attr &a, const u8 *p) {
		if (a.nla_type == NETCONFA_IFINDEX && a.nla_len == NLA_HDRLEN + 4)
			index_attr = p;
		return false;
	});
	if (!index_attr)
		fail("a reply names no configuration");
	const u32 ifindex = load_u32(index_attr);
	const auto *req = reinterpret_cast<const u8 *>(request);
	const int req_off = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(netconfmsg));
	if (!attrs_any(req + req_off, int(request->nlmsg_len) - req_off,
		       [&](const netlink_attr &a, const u8 *p) {
			       return (a.nla_type & NLA_TYPE_MASK) == NETCONFA_IFINDEX &&
				      a.nla_len >= NLA_HDRLEN + 4 && load_u32(p) == ifindex;
		       }))
		fail("a reply names a configuration the request did not");
	const inet_devconf *conf = conf_named(int(ifindex));
	if (!conf)
		fail("a reply describes a configuration that does not exist");
	for (const netconf_value &v : reply_values) {
		const bool right = attrs_any(attrs, len, [&](const netlink_attr &a, const u8 *p) {
			return a.nla_type == v.attr && a.nla_len == NLA_HDRLEN + 4 &&
			       load_u32(p) == u32(ipv4_devconf_get(conf, v.id));
		});
		if (!right)
			fail("a reply's value differs from the configuration's");
	}
}

void
run_get_request(fuzz::input in)
{
	if (in.size > 1400)
		return;
	uint8_t message[NLMSG_HDRLEN + 1400] = {};
	nlmsghdr header = {};
	header.nlmsg_len = static_cast<u32>(NLMSG_HDRLEN + in.size);
	header.nlmsg_type = RTM_GETNETCONF;
	header.nlmsg_flags = NLM_F_REQUEST;
	header.nlmsg_seq = 77;
	std::memcpy(message, &header, sizeof(header));
	std::memcpy(message + NLMSG_HDRLEN, in.data, in.size);
	sk_buff *skb = fuzz::skb_from(message, NLMSG_HDRLEN + in.size);
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
	request = nlh;
	replies = 0;
	const int err = fuzz::rtnl_doit(AF_INET, RTM_GETNETCONF)(skb, nlh);
	if (replies != (err == 0 ? 1 : 0))
		fail("a request's answer and its result disagree");
	kfree_skb(skb);
}

// Whether the block (the AF_INET attribute's payload) holds a value for id equal to value.
bool
block_sets(const u8 *block, int len, int id, int value)
{
	return attrs_any(block, len, [&](const netlink_attr &a, const u8 *p) {
		if ((a.nla_type & NLA_TYPE_MASK) != IFLA_INET_CONF)
			return false;
		return attrs_any(p, a.nla_len - NLA_HDRLEN, [&](const netlink_attr &v, const u8 *q) {
			return (v.nla_type & NLA_TYPE_MASK) == id && v.nla_len >= NLA_HDRLEN + 4 &&
			       load_u32(q) == u32(value);
		});
	});
}

void
run_link_block(fuzz::input in)
{
	if (in.size > 1400)
		return;
	// An exact allocation, so that a read past the block is reported.
	const size_t total = NLA_HDRLEN + in.size;
	auto *nla = static_cast<netlink_attr *>(std::malloc(total));
	nla->nla_len = static_cast<u16>(total);
	nla->nla_type = AF_INET;
	std::memcpy(reinterpret_cast<u8 *>(nla) + NLA_HDRLEN, in.data, in.size);
	const inet_devconf before = in_dev.conf;
	net_device *dev = fuzz::device();
	const int valid = inet_af_ops->validate_link_af(dev, nla);
	if (valid == 0) {
		if (inet_af_ops->set_link_af(dev, nla) != 0)
			fail("a validated block was refused");
	} else if (valid > 0) {
		fail("validation answered neither 0 nor an error");
	}
	const auto *block = reinterpret_cast<const u8 *>(nla) + NLA_HDRLEN;
	for (int id = 1; id <= IPV4_DEVCONF_MAX; id++) {
		const int now = ipv4_devconf_get(&in_dev.conf, id);
		if (now != ipv4_devconf_get(&before, id) && !block_sets(block, int(in.size), id, now))
			fail("a value changed that the block does not give");
	}
	if (valid != 0 && std::memcmp(&before, &in_dev.conf, sizeof before))
		fail("a refused block changed the configuration");
	std::free(nla);
}

} // namespace

namespace kernel {

// Nothing here remembers routing decisions.
void
ipv4_devconf_changed()
{
}

void
rtnl_af_register(rtnl_family_ops *ops)
{
	if (ops->family == AF_INET)
		inet_af_ops = ops;
}

int
rtnl_unicast(sk_buff *skb, net_namespace *, u32)
{
	replies++;
	check_reply(skb);
	kfree_skb(skb);
	return 0;
}

net_device *
__dev_get_by_index(net_namespace *, int ifindex)
{
	return ifindex == fuzz::device()->ifindex ? fuzz::device() : nullptr;
}

} // namespace kernel

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = [] {
		netconf_netlink_start();
		init_net.ipv4.devconf_all = &conf_all;
		init_net.ipv4.devconf_dflt = &conf_default;
		in_dev.dev = fuzz::device();
		for (int id = 1; id <= IPV4_DEVCONF_MAX; id++) {
			conf_all.data[id - 1] = id;
			conf_default.data[id - 1] = 100 + id;
		}
		return true;
	}();
	(void)ready;
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	fuzz::device()->ip_ptr = control & 2 ? nullptr : &in_dev;
	for (int id = 1; id <= IPV4_DEVCONF_MAX; id++)
		in_dev.conf.data[id - 1] = 200 + id;
	in_dev.conf.state = 0;
	const int allocations = host_double::live_allocations;
	if (control & 1)
		run_link_block(in);
	else
		run_get_request(in);
	fuzz::check_no_leaks(allocations);
	return 0;
}
