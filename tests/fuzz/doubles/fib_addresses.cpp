// The addresses this host owns, as the forwarding table would answer: an address whose
// last byte is 1 is local, 255 broadcast, anything else some other host's. The answer to a
// packet's options is always 192.0.2.1.
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/ipv4/route.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>

namespace kernel {

unsigned
inet_addr_type(net_namespace *, u32 address)
{
	switch (be32_to_cpu(address) & 0xff) {
	case 1:
		return RTN_LOCAL;
	case 255:
		return RTN_BROADCAST;
	default:
		return RTN_UNICAST;
	}
}

u32
fib_reply_spec_dst(sk_buff *)
{
	return cpu_to_be32(0xc0000201);
}

void
ipv4_route_source_for_options(u8 *addr, sk_buff *skb, ipv4_route *)
{
	const u32 source = fib_reply_spec_dst(skb);
	memcpy(addr, &source, 4);
}

} // namespace kernel
