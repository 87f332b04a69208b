// Frames and counters for the IPv4 in-kernel cases: a test link with an address on the
// sink driver, received IPv4 buffers built from a header description, and
// snapshots of the IP counters compared field by field.
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/ktest.h>
#include <kernel/errno.h>
#include <kernel/net/dev/etherdevice.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <ktest/inet_test_address.h>
#include <ktest/net_test_device.h>
#include <lib/byteorder.h>
#include <lib/string.h>

namespace kernel::ipv4_test {

// A 20-byte header followed by options and a payload, addresses of documentation prefixes.
struct header_spec {
	u8 version_ihl = 0x45;
	u16 tot_len = 0;	// 0: the frame's length
	u8 tos = 0;
	u8 protocol = 0;
	bool bad_checksum = false;
	const u8 *options = nullptr;
	unsigned options_len = 0;
};

// A received buffer whose data is the IPv4 header of spec, frame_len bytes long (padding
// or truncation follow from it), as the Ethernet layer leaves it.
inline sk_buff *
received(net_device *dev, const header_spec &spec, unsigned frame_len, u32 packet_type)
{
	sk_buff *skb = alloc_skb(frame_len + 128, GFP_KERNEL);
	if (!skb)
		return nullptr;
	skb_reserve(skb, NET_SKB_PAD);
	u8 *p = skb_put(skb, frame_len);
	memset(p, 0, frame_len);
	const unsigned hdr_len = (spec.version_ihl & 0xf) * 4u;
	u8 header[60] = {};
	header[0] = spec.version_ihl;
	header[1] = spec.tos;
	put_be16(static_cast<u16>(spec.tot_len ? spec.tot_len : frame_len), header + 2);
	header[8] = 64;
	header[9] = spec.protocol;
	const u8 src[4] = {192, 0, 2, 1}, dst[4] = {192, 0, 2, 2};
	memcpy(header + 12, src, 4);
	memcpy(header + 16, dst, 4);
	if (spec.options)
		memcpy(header + 20, spec.options, spec.options_len);
	const unsigned ihl = spec.version_ihl & 0xf;
	if (ihl >= 5) {
		auto *iph = reinterpret_cast<iphdr *>(header);
		ip_send_check(iph);
		if (spec.bad_checksum)
			iph->check = static_cast<u16>(iph->check ^ 0x0100);
	}
	memcpy(p, header, hdr_len < frame_len ? hdr_len : frame_len);
	skb->dev = dev;
	skb->protocol = cpu_to_be16(0x0800);
	skb->packet_type = packet_type & 7;
	skb_reset_network_header(skb);
	return skb;
}

struct mib_snapshot {
	u64 ip[IPSTATS_MIB_MAX];
};

inline mib_snapshot
snapshot()
{
	mib_snapshot s;
	memcpy(s.ip, net_ipv4_mib(&init_net)->ip, sizeof(s.ip));
	return s;
}

// The counters that moved, as (field, delta) pairs, checked against want (rest zero).
struct counter_delta {
	ipv4_stat field;
	u64 delta;
};

inline int
unexpected_deltas(const mib_snapshot &before, const counter_delta *want, unsigned nwant)
{
	const mib_snapshot after = snapshot();
	int wrong = 0;
	for (unsigned f = 1; f < IPSTATS_MIB_MAX; f++) {
		u64 expected = 0;
		for (unsigned i = 0; i < nwant; i++)
			if (want[i].field == f)
				expected = want[i].delta;
		if (after.ip[f] - before.ip[f] != expected) {
			printk("ipv4 case: counter %u moved by %llu, expected %llu\n", f,
			       after.ip[f] - before.ip[f], expected);
			wrong++;
		}
	}
	return wrong;
}

// Hands skb to the receive handler as the receive softirq would, bottom halves off.
inline int
receive_now(sk_buff *skb, net_device *dev)
{
	local_bh_disable();
	const int ret = ipv4_receive(skb, dev, &ipv4_packet_handler, dev);
	local_bh_enable();
	return ret;
}

// A registered, running test device "kip4" with 192.0.2.2/24, the host side being
// 192.0.2.1; null when it could not be made.
inline net_device *
test_link_up()
{
	net_device *dev = alloc_netdev(0, "kip4", NET_NAME_UNKNOWN, ether_sink_test_setup);
	if (!dev)
		return nullptr;
	const u8 mac[6] = {0x02, 0, 0x5e, 0, 0x53, 0x02};
	memcpy(dev->dev_addr, mac, sizeof(mac));
	if (!registered_test_device_open(dev))
		return nullptr;
	rtnl_lock();
	const int err = inet_test_address_add(dev, cpu_to_be32(0xc0000202), 24);
	rtnl_unlock();
	if (err) {
		unregister_netdev(dev);
		free_netdev(dev);
		return nullptr;
	}
	return dev;
}

inline void
test_link_down(net_device *dev)
{
	unregister_netdev(dev);
	free_netdev(dev);
}

} // namespace kernel::ipv4_test
