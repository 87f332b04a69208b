// Input routes: a borrowed entry of the type inet_addr_type gives the destination, from a
// static table of one route a type; an unreachable address (last byte 0) fails.
#include <kernel/errno.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/route.h>
#include <lib/byteorder.h>

#include "fuzz.h"

namespace fuzz {

kernel::ipv4_route *
route_of_type(unsigned type)
{
	static kernel::ipv4_route routes[kernel::RTN_MAX + 1];
	routes[type].route_type = static_cast<kernel::u16>(type);
	return &routes[type];
}

void
set_route(kernel::sk_buff *skb, unsigned type)
{
	skb->dst_ref = reinterpret_cast<uintptr_t>(route_of_type(type)) | 1;
}

} // namespace fuzz

namespace kernel {

int
ip_route_input(sk_buff *skb, u32 daddr, u32, u8, net_device *)
{
	if ((be32_to_cpu(daddr) & 0xff) == 0)
		return -EHOSTUNREACH;
	fuzz::set_route(skb, inet_addr_type(&init_net, daddr));
	return 0;
}

int
ip_route_input_noref(sk_buff *skb, u32 daddr, u32 saddr, u8 tos, net_device *dev)
{
	return ip_route_input(skb, daddr, saddr, tos, dev);
}

} // namespace kernel
