// The sender's address of a received datagram as an IPv6 socket reports it: its own
// address with the arrival device for scoped ones, or an IPv4 sender v4-mapped.
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv6/ipv6_datagram.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>

namespace kernel {

void
ip6_recv_source_name(msghdr *msg, sk_buff *skb, u16 port, int *addr_len)
{
	auto *sin6 = static_cast<sockaddr_in6 *>(msg->msg_name);
	if (!sin6)
		return;
	memset(sin6, 0, sizeof(*sin6));
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = port;
	auto *addr = reinterpret_cast<in6_addr *>(sin6->sin6_addr);
	if (skb->protocol == cpu_to_be16(ETH_P_IP)) {
		ipv6_addr_set_v4mapped(ip_hdr(skb)->saddr, addr);
	} else {
		*addr = ipv6_hdr(skb)->saddr;
		if (ipv6_addr_needs_scope(addr))
			sin6->sin6_scope_id = u32(IP6CB(skb)->iif);
	}
	*addr_len = sizeof(*sin6);
}

} // namespace kernel
