// Route requests of routing netlink (RTM_NEWROUTE, RTM_DELROUTE) through the handlers'
// parsing step with the kernel's own policy table. A request that parses must hand the
// table a configuration read from the message: each value the value of an attribute of
// its type that the message holds (zero, or the header's table, when it holds none), and
// the metrics and multipath blocks inside the message, the multipath block at least one
// nexthop long. An added route's information is then built from the configuration by the
// real code (nexthop count, metrics, the multipath walk, the nexthop checks) and
// released, leaving no memory and no device reference behind. Device 2 is up; gateways
// are reachable only on-link.
// Input: a control byte (bit 0: delete, else add), then the message after its netlink
// header (the route header and the attributes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <uapi/net/if.h>
#include <uapi/netlink/netlink.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include "fib_internal.h"
#include "fuzz.h"
#include "host_doubles.h"

// The host's C headers define the host's error numbers as macros; the kernel's are meant.
#undef ENETUNREACH

using namespace kernel;

namespace {

using fuzz::fail;

const nlmsghdr *request;
int table_calls;

fib_table *
the_table()
{
	alignas(8) static u8 room[256];
	return reinterpret_cast<fib_table *>(room);
}

// Whether the message holds an attribute of type whose first four bytes are value.
bool
message_has(u16 type, u32 value)
{
	const auto *bytes = reinterpret_cast<const u8 *>(request);
	int at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
	while (at + NLA_HDRLEN <= int(request->nlmsg_len)) {
		netlink_attr nla;
		std::memcpy(&nla, bytes + at, sizeof(nla));
		if (nla.nla_len < NLA_HDRLEN || at + nla.nla_len > int(request->nlmsg_len))
			break;
		u32 payload;
		if ((nla.nla_type & NLA_TYPE_MASK) == type && nla.nla_len >= NLA_HDRLEN + 4) {
			std::memcpy(&payload, bytes + at + NLA_HDRLEN, 4);
			if (payload == value)
				return true;
		}
		at += NLA_ALIGN(nla.nla_len);
	}
	return false;
}

void
check_value(u16 type, u32 value, u32 absent)
{
	if (value != absent && !message_has(type, value))
		fail("a configured value is in no attribute of its type");
}

void
check_block(const void *block, int len, int least)
{
	if (!block)
		return;
	const auto *start = reinterpret_cast<const u8 *>(request);
	const auto *at = static_cast<const u8 *>(block);
	if (at < start || len < least || at + len > start + request->nlmsg_len)
		fail("an attribute block reaches outside the message");
}

void
check_config(const route_config *cfg)
{
	table_calls++;
	const auto *rtm = static_cast<const rtmsg *>(nlmsg_data(request));
	if (cfg->nlh != request || cfg->dst_len != rtm->rtm_dst_len || cfg->type != rtm->rtm_type)
		fail("the configuration does not describe the request");
	check_value(RTA_DST, cfg->dst, 0);
	check_value(RTA_OIF, u32(cfg->oif), 0);
	check_value(RTA_GATEWAY, cfg->gateway, 0);
	check_value(RTA_PRIORITY, cfg->priority, 0);
	check_value(RTA_PREFSRC, cfg->prefsrc, 0);
	check_value(RTA_FLOW, cfg->flow, 0);
	check_value(RTA_TABLE, cfg->table, rtm->rtm_table);
	check_block(cfg->metrics, cfg->metrics_len, 0);
	check_block(cfg->multipath, cfg->multipath_len, int(sizeof(rtnexthop)));
}

} // namespace

// The table side and the netlink services the handler file also holds.
namespace kernel {

fib_table *
fib_table_create(net_namespace *, u32)
{
	return the_table();
}

fib_table *
fib_table_find(net_namespace *, u32)
{
	return the_table();
}

int
fib_table_add_route(fib_table *, route_config *cfg)
{
	check_config(cfg);
	fib_info *fi = fib_info_create(cfg);
	if (IS_ERR(fi))
		return int(PTR_ERR(fi));
	fib_info_release(fi);
	return 0;
}

int
fib_table_remove_route(fib_table *, route_config *cfg)
{
	check_config(cfg);
	return 0;
}

int
fib_table_dump_routes(fib_table *, sk_buff *, netlink_dump_state *)
{
	fail("no dump is asked for");
}

int
fib_table_lookup(fib_table *, const flow_key *, fib_lookup_result *, int)
{
	fail("no lookup is asked for");
}

net_device *
__dev_get_by_index(net_namespace *, int ifindex)
{
	return ifindex == fuzz::device()->ifindex ? fuzz::device() : nullptr;
}

int
fib_route_lookup(net_namespace *, flow_key *, fib_lookup_result *)
{
	return -ENETUNREACH;
}

void
nexthop_route_cache_free(fib_nexthop *)
{
}

u32
fib_nexthop_update_source(net_namespace *, fib_nexthop *)
{
	return 0;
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
		fib_netlink_register();
		static fib_netns fib_state;
		init_net.fib = &fib_state;
		static int in_device_stand_in;
		fuzz::device()->ip_ptr = &in_device_stand_in;
		fuzz::device()->flags = IFF_UP;
		return true;
	}();
	(void)ready;
	// The information hash is made by the first route and kept; that is not a leak.
	static const bool hash_made = [] {
		route_config cfg = {};
		cfg.type = RTN_UNICAST;
		cfg.oif = fuzz::device()->ifindex;
		cfg.net = &init_net;
		fib_info *fi = fib_info_create(&cfg);
		if (IS_ERR(fi))
			fail("the first route could not be built");
		fib_info_release(fi);
		host_double::rcu_barrier();
		return true;
	}();
	(void)hash_made;
	const int device_refs = fuzz::device()->refcnt;
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	if (in.size > 1400)
		return 0;
	const int allocations = host_double::live_allocations;
	uint8_t message[NLMSG_HDRLEN + 1400] = {};
	nlmsghdr header = {};
	header.nlmsg_len = static_cast<u32>(NLMSG_HDRLEN + in.size);
	header.nlmsg_type = control & 1 ? RTM_DELROUTE : RTM_NEWROUTE;
	header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE;
	std::memcpy(message, &header, sizeof(header));
	std::memcpy(message + NLMSG_HDRLEN, in.data, in.size);
	sk_buff *skb = fuzz::skb_from(message, NLMSG_HDRLEN + in.size);
	auto *nlh = reinterpret_cast<nlmsghdr *>(skb->data);
	request = nlh;
	table_calls = 0;
	const int err = fuzz::rtnl_doit(AF_INET, header.nlmsg_type)(skb, nlh);
	if (table_calls > 1 || (err == 0 && table_calls != 1))
		fail("a request was answered without reaching the table once");
	kfree_skb(skb);
	// Route information is freed after a grace period.
	host_double::rcu_barrier();
	if (fuzz::device()->refcnt != device_refs)
		fail("a device reference outlived the route information");
	fuzz::check_no_leaks(allocations);
	return 0;
}
