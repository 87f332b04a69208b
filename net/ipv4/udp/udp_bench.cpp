// The cost of one small datagram: a 64-byte UDP datagram (56 payload bytes, its checksum
// verified on arrival) handed to the receive core by a driver, through IPv4 receive, the
// input route, the UDP lookup and the receive queue of a bound socket, to the payload in the
// reader's buffer. The datagrams are made before and the device taken down after the
// measured part.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <ktest/inet_test_address.h>
#include <ktest/net_test_device.h>
#include <uapi/net/sockaddr.h>

#include "../icmp/icmp_test_frames.h"
#include "../../udp/udp_internal.h"

namespace kernel {

namespace {

constexpr u32 burst = 128;
constexpr unsigned udp_bytes = 64;
constexpr u16 bench_port = 9;

sk_buff *
udp_bench_frame(net_device *dev, u8 mark)
{
	udphdr uh = {cpu_to_be16(4000), cpu_to_be16(bench_port), cpu_to_be16(udp_bytes), 0};
	u8 head[sizeof(uh) + 1];
	memcpy(head, &uh, sizeof(uh));
	head[sizeof(uh)] = mark;
	sk_buff *skb = ip_frame_build(dev, {.protocol = IPPROTO_UDP, .payload = udp_bytes,
					    .head = head, .head_len = sizeof(head)});
	if (!skb)
		return nullptr;
	auto *iph = reinterpret_cast<iphdr *>(skb->data);
	auto *udp = reinterpret_cast<udphdr *>(skb->data + sizeof(iphdr));
	udp->check = csum_fold(udp_pseudo_sum(iph->saddr, iph->daddr, udp_bytes, IPPROTO_UDP,
					      csum_partial(udp, udp_bytes, 0)));
	return skb;
}

} // namespace

KBENCH(udp_64_byte_datagram_to_a_reader, "datagram")
{
	if (!slab_allocator_ready())
		return 0;
	net_device *dev = alloc_netdev(0, "kbudp%d", NET_NAME_UNKNOWN, ether_sink_test_setup);
	if (!dev)
		return 0;
	if (register_netdev(dev)) {
		free_netdev(dev);
		return 0;
	}
	const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x21};
	memcpy(dev->dev_addr, mac, ETH_ALEN);
	rtnl_lock();
	const bool up = dev_open(dev) == 0 && inet_test_address_add(dev, test_v4(192, 0, 2, 2),
								      24) == 0;
	rtnl_unlock();
	socket *reader = nullptr;
	sock_assume_unshared(reader->sk);
	u32 made = 0, read = 0;
	sockaddr_in local = {};
	local.sin_family = AF_INET;
	local.sin_port = cpu_to_be16(bench_port);
	if (up && !sock_create_kern(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &reader) &&
	    !kernel_bind(reader, reinterpret_cast<sockaddr *>(&local), sizeof(local))) {
		reader->sk->rcvbuf = 1 << 20;
		static sk_buff *skbs[burst];
		while (made < burst && (skbs[made] = udp_bench_frame(dev, u8(made))))
			made++;
		static u8 buffer[udp_bytes];
		kbench_setup_done();
		for (u32 i = 0; i < made; i++) {
			local_bh_disable();
			(void)netif_receive_skb(skbs[i]);
			local_bh_enable();
			msghdr msg = {};
			kvec vec = {buffer, sizeof(buffer)};
			read += kernel_recvmsg(reader, &msg, &vec, 1, sizeof(buffer), MSG_DONTWAIT) ==
				int(udp_bytes - sizeof(udphdr));
		}
		kbench_teardown_begins();
	}
	if (reader)
		sock_release(reader);
	unregister_netdev(dev);
	free_netdev(dev);
	synchronize_rcu();
	// Only datagrams that reached the reader count, so a broken path cannot look cheap.
	return read == made ? made : 0;
}

} // namespace kernel
