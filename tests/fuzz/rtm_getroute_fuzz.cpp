// Single-route queries of routing netlink (RTM_GETROUTE with a request) through the
// handler with the kernel's own policy table. The lookup it makes must be the one the
// message asks for: each flow value the value of an attribute of its type that the message
// holds (zero when it holds none), the input decision made on the device RTA_IIF names. A
// query that succeeds is answered once, with a route message for the asked destination
// and, for an input decision, the asked interface; a refused one is not answered. Output
// lookups hand out a counted route, which the handler must release whatever happens.
// Input: a control byte (bit 0: the output lookup fails), then the message after its
// netlink header (the route header and the attributes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "fuzz.h"
#include "host_doubles.h"
#include "route_internal.h"

// The host's C headers define the host's error numbers as macros; the kernel's are meant.
#undef ENETUNREACH

using namespace kernel;

namespace {

using fuzz::fail;

const nlmsghdr *request;
bool output_fails;
int replies;
int lookups;
u32 zero_metrics[RTAX_MAX];
ipv4_route output_route;

u32
load_u32(const u8 *p)
{
	u32 v;
	std::memcpy(&v, p, 4);
	return v;
}

// Whether the request holds an attribute of type whose first four bytes are value.
bool
request_has(u16 type, u32 value)
{
	const auto *bytes = reinterpret_cast<const u8 *>(request);
	int at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
	while (at + NLA_HDRLEN <= int(request->nlmsg_len)) {
		netlink_attr nla;
		std::memcpy(&nla, bytes + at, sizeof(nla));
		if (nla.nla_len < NLA_HDRLEN || at + nla.nla_len > int(request->nlmsg_len))
			break;
		if ((nla.nla_type & NLA_TYPE_MASK) == type && nla.nla_len >= NLA_HDRLEN + 4 &&
		    load_u32(bytes + at + NLA_HDRLEN) == value)
			return true;
		at += NLA_ALIGN(nla.nla_len);
	}
	return false;
}

void
check_value(u16 type, u32 value)
{
	if (value && !request_has(type, value))
		fail("a looked-up value is in no attribute of its type");
}

const rtmsg *
request_header()
{
	return static_cast<const rtmsg *>(nlmsg_data(request));
}

// The reply's attribute of type (a four-byte payload), or null.
const u8 *
reply_attr(const sk_buff *skb, u16 type)
{
	const int start = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
	int at = start;
	while (at + NLA_HDRLEN <= int(skb->len)) {
		netlink_attr nla;
		std::memcpy(&nla, skb->data + at, sizeof(nla));
		if (nla.nla_len < NLA_HDRLEN || at + nla.nla_len > int(skb->len))
			fail("a reply's attributes overrun it");
		if (nla.nla_type == type)
			return nla.nla_len == NLA_HDRLEN + 4 ? skb->data + at + NLA_HDRLEN : nullptr;
		at += NLA_ALIGN(nla.nla_len);
	}
	return nullptr;
}

void
check_reply(const sk_buff *skb)
{
	nlmsghdr nlh;
	if (skb->len < NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg)))
		fail("a reply is shorter than its headers");
	std::memcpy(&nlh, skb->data, sizeof(nlh));
	if (nlh.nlmsg_type != RTM_NEWROUTE || nlh.nlmsg_len != skb->len ||
	    nlh.nlmsg_seq != request->nlmsg_seq)
		fail("a reply's header does not answer the request");
	const u8 *dst = reply_attr(skb, RTA_DST);
	if (!dst || (load_u32(dst) && !request_has(RTA_DST, load_u32(dst))))
		fail("a reply's destination is not the asked one");
	const u8 *iif = reply_attr(skb, RTA_IIF);
	if (iif && !request_has(RTA_IIF, load_u32(iif)))
		fail("a reply's input interface is not the asked one");
}

} // namespace

namespace kernel {

// Output lookups: a counted route, or an unreachable network.
ipv4_route *
ip_route_output_flow(net_namespace *, flow_key *fl, const sock *)
{
	lookups++;
	check_value(RTA_DST, fl->u.ip4.daddr);
	check_value(RTA_SRC, fl->u.ip4.saddr);
	check_value(RTA_OIF, u32(fl->common.oif));
	check_value(RTA_MARK, fl->common.mark);
	if (fl->common.tos != request_header()->rtm_tos)
		fail("the lookup's type of service is not the request's");
	if (output_fails)
		return ERR_PTR<ipv4_route>(-ENETUNREACH);
	dst_hold(&output_route.entry);
	return &output_route;
}

// The references themselves are counted in line: only a release below zero leaves it.
void
dst_release_last(dst *, u16, int count)
{
	if (count < 0)
		fail("a route nobody counted was released");
}

// Whether any route the query could see is still held.
bool
routes_held()
{
	for (unsigned type = 0; type <= RTN_MAX; type++)
		if (atomic_read(&fuzz::route_of_type(type)->entry.refs))
			return true;
	return atomic_read(&output_route.entry.refs) != 0;
}

net_device *
__dev_get_by_index(net_namespace *, int ifindex)
{
	lookups++;
	check_value(RTA_IIF, u32(ifindex));
	return ifindex == fuzz::device()->ifindex ? fuzz::device() : nullptr;
}

int
rtnl_unicast(sk_buff *skb, net_namespace *, u32)
{
	replies++;
	check_reply(skb);
	kfree_skb(skb);
	return 0;
}

// The attribute writers of the routing-netlink core: the metrics as a nest of the set
// ones, the cache information as its record.
int
rtnetlink_put_metrics(sk_buff *skb, const u32 *metrics)
{
	netlink_attr *nest = nla_nest_start(skb, RTA_METRICS);
	if (!nest)
		return -EMSGSIZE;
	for (unsigned i = 0; i < RTAX_MAX; i++)
		if (metrics[i] && nla_put_u32(skb, int(i + 1), metrics[i]))
			return -EMSGSIZE;
	return nla_nest_end(skb, nest);
}

int
rtnl_put_cacheinfo(sk_buff *skb, const dst *, u32, long, u32 error)
{
	return nla_put_u32(skb, RTA_CACHEINFO, error);
}

// The route table side of the handler file the policy table lives in: nothing of it runs.
fib_table *
fib_table_create(net_namespace *, u32)
{
	fail("no table is asked for");
}

fib_table *
fib_table_find(net_namespace *, u32)
{
	fail("no table is asked for");
}

int
fib_table_add_route(fib_table *, route_config *)
{
	fail("no route is added");
}

int
fib_table_remove_route(fib_table *, route_config *)
{
	fail("no route is removed");
}

int
fib_table_dump_routes(fib_table *, sk_buff *, netlink_dump_state *)
{
	fail("no dump is asked for");
}

int
fib_table_lookup(fib_table *, const flow_key *, fib_lookup_result *, int)
{
	fail("no table lookup is asked for");
}

sock *
__netlink_kernel_create(net_namespace *, int, module *, const netlink_kernel_config *)
{
	fail("no lookup socket is made");
}

void
netlink_kernel_release(sock *)
{
}

int
netlink_unicast(sock *, sk_buff *, u32, int)
{
	fail("no lookup answer is sent");
}

} // namespace kernel

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = [] {
		ipv4_route_netlink_init();
		for (unsigned type = 0; type <= RTN_MAX; type++)
			fuzz::route_of_type(type)->entry.metrics = reinterpret_cast<uintptr_t>(zero_metrics);
		output_route.entry.metrics = reinterpret_cast<uintptr_t>(zero_metrics);
		output_route.entry.dev = fuzz::device();
		output_route.route_type = RTN_UNICAST;
		return true;
	}();
	(void)ready;
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	if (in.size > 1400)
		return 0;
	output_fails = control & 1;
	const int allocations = host_double::live_allocations;
	uint8_t message[NLMSG_HDRLEN + 1400] = {};
	nlmsghdr header = {};
	header.nlmsg_len = static_cast<u32>(NLMSG_HDRLEN + in.size);
	header.nlmsg_type = RTM_GETROUTE;
	header.nlmsg_flags = NLM_F_REQUEST;
	header.nlmsg_seq = 41;
	std::memcpy(message, &header, sizeof(header));
	std::memcpy(message + NLMSG_HDRLEN, in.data, in.size);
	sk_buff *skb = fuzz::skb_from(message, NLMSG_HDRLEN + in.size);
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
	request = nlh;
	replies = 0;
	lookups = 0;
	const int err = fuzz::rtnl_doit(AF_INET, RTM_GETROUTE)(skb, nlh);
	if (replies != (err == 0 ? 1 : 0))
		fail("a query's answer and its result disagree");
	if (err == 0 && lookups != 1)
		fail("a query was answered without one lookup");
	kfree_skb(skb);
	if (routes_held())
		fail("a query kept a route reference");
	fuzz::check_no_leaks(allocations);
	return 0;
}
