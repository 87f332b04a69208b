// The fragment cases' link: a registered Ethernet device fragt0 with 192.0.2.2/24 whose
// driver records the IPv4 frames it is given (length, identification, offset field and a
// copy of the first bytes), and a permanent ARP entry for the peer 192.0.2.1, so that
// packets leave at once. Fragments are built here as the receive path hands them on.
#pragma once

#include <lib/err.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/in.h>
#include <ktest/inet_test_link.h>

namespace kernel::frag_test {

constexpr u32
v4(u8 a, u8 b, u8 c, u8 d)
{
	return static_cast<u32>(a) | static_cast<u32>(b) << 8 | static_cast<u32>(c) << 16 |
	       static_cast<u32>(d) << 24;
}

constexpr u32 local_addr = v4(192, 0, 2, 2);
constexpr u32 peer_addr = v4(192, 0, 2, 1);

// The byte at payload position i of every test packet, so that any reassembly order can be
// checked against one pattern.
constexpr u8
pattern(unsigned i)
{
	return static_cast<u8>((i * 7) ^ (i >> 8) ^ 0x5a);
}

struct sent_frame {
	unsigned ip_len;	// IPv4 bytes in the frame
	u16 id;
	u16 frag_off;		// host order: flags and offset
	u8 first[40];		// the IPv4 header and what follows
};

struct link_record {
	int count;
	sent_frame frames[64];
};
inline link_record sent;

// IPv4 frames only: IPv6 sends its own discovery messages on any link that comes up.
inline int
recording_xmit(sk_buff *skb, net_device *)
{
	const bool ipv4 = skb->len >= ETH_HLEN && skb->data[12] == 0x08 && skb->data[13] == 0x00;
	if (ipv4 && skb->len >= ETH_HLEN + 20 && sent.count < 64) {
		sent_frame &f = sent.frames[sent.count++];
		f.ip_len = skb->len - ETH_HLEN;
		u8 hdr[40] = {};
		const unsigned n = f.ip_len < 40 ? f.ip_len : 40;
		(void)skb_copy_bits(skb, ETH_HLEN, hdr, int(n));
		memcpy(f.first, hdr, sizeof(hdr));
		f.id = static_cast<u16>(hdr[4] << 8 | hdr[5]);
		f.frag_off = static_cast<u16>(hdr[6] << 8 | hdr[7]);
	}
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

inline const netdev_operations recording_ops = {.start_xmit = recording_xmit};

inline void
link_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &recording_ops;
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x20};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
}

class link_fixture {
public:
	net_device *dev = nullptr;
	bool ok = false;

	[[gnu::noinline]] link_fixture()
	{
		sent = {};
		dev = inet_test_link_up("fragt%d", link_setup, local_addr, 24);
		const u8 peer_mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x21};
		ok = dev && inet_test_neigh_permanent(dev, peer_addr, peer_mac);
	}
	[[gnu::noinline]] ~link_fixture()
	{
		if (dev)
			inet_test_link_free(dev);
	}
	link_fixture(const link_fixture &) = delete;
	link_fixture &operator=(const link_fixture &) = delete;
};

// One received fragment from the peer: data at its IPv4 header, payload bytes from the
// pattern at their place in the whole packet.
struct fragment {
	unsigned offset;	// bytes
	unsigned len;		// payload bytes
	bool more;
	u8 tos = 0;
	bool df = false;
	u16 id = 0x4242;
	u32 saddr = peer_addr;
};

inline sk_buff *
received_fragment(net_device *dev, const fragment &f)
{
	sk_buff *skb = alloc_skb(f.len + 20 + 64, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, 16 + ETH_HLEN);
	skb_reset_network_header(skb);
	u8 *p = skb_put(skb, 20 + f.len);
	iphdr *iph = reinterpret_cast<iphdr *>(p);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = f.tos;
	iph->tot_len = cpu_to_be16(static_cast<u16>(20 + f.len));
	iph->id = cpu_to_be16(f.id);
	iph->frag_off = cpu_to_be16(static_cast<u16>((f.offset >> 3) | (f.more ? IP_MF : 0) |
						     (f.df ? IP_DF : 0)));
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = f.saddr;
	iph->daddr = local_addr;
	ip_send_check(iph);
	for (unsigned i = 0; i < f.len; i++)
		p[20 + i] = pattern(f.offset + i);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(0x0800);
	return skb;
}

} // namespace kernel::frag_test
