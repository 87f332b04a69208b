// What the files of ARP share: the packet handler, the processing the proxy queue replays,
// the /proc/net/arp set-up and the packet length of a device.
#pragma once

#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <uapi/net/if_arp.h>

namespace kernel {

struct packet_handler;
struct pernet_ops;
struct sk_buff;

extern packet_handler arp_packet_handler;
extern pernet_ops arp_proc_pernet_ops;

// Answers, proxies and learns from a checked packet; consumes it (or queues it for
// proxying). 0.
int arp_receive_process(sk_buff *skb) REQUIRES(bh_off);

// The ARP packet length on dev: IEEE 1394 devices carry no target hardware address.
inline unsigned
arp_packet_len(const net_device *dev)
{
	if (dev->type == ARPHRD_IEEE1394)
		return dev->addr_len + sizeof(arphdr) + 8u;
	return sizeof(arphdr) + 2u * (dev->addr_len + 4u);
}

// The flags SIOCGARP and /proc/net/arp show for an entry's state.
inline int
arp_state_to_flags(u8 state)
{
	if (state & NUD_PERMANENT)
		return ATF_PERM | ATF_COM;
	return (state & NUD_VALID) ? ATF_COM : 0;
}

} // namespace kernel
