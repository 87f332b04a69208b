// The cost of one 1 KB datagram over IPv6: a UDP datagram of 1024 payload bytes (its
// checksum verified while it is copied) handed to IPv6 receive on a test link that delivers
// locally, through the UDP lookup and the receive queue of a bound socket, to the payload in
// the reader's buffer. The frames are made before and the link taken down after the
// measured part.
#include <kernel/irq/bottom_half.h>
#include <kernel/checksum.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/udp/ipv6_udp.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/udp.h>

#include "../ipv6_test_frames.h"

namespace kernel {

namespace {

using namespace ipv6_test;

constexpr u32 burst = 64;
constexpr unsigned payload_bytes = 1024;
constexpr unsigned udp_bytes = payload_bytes + sizeof(udphdr);
constexpr u16 bench_port = 9;

sk_buff *
udp6_bench_frame(test_link *link, u8 mark)
{
	sk_buff *skb = received(link, {.nexthdr = IPPROTO_UDP, .payload = udp_bytes});
	if (!skb)
		return nullptr;
	auto *uh = reinterpret_cast<udphdr *>(skb->data + sizeof(ipv6hdr));
	u8 *data = reinterpret_cast<u8 *>(uh + 1);
	for (unsigned i = 0; i < payload_bytes; i++)
		data[i] = u8(mark + i);
	uh->source = cpu_to_be16(4000);
	uh->dest = cpu_to_be16(bench_port);
	uh->len = cpu_to_be16(udp_bytes);
	uh->check = 0;
	const u16 check = csum_ipv6_magic(&peer_addr, &own_addr, udp_bytes, IPPROTO_UDP,
					  csum_partial(uh, udp_bytes, 0));
	uh->check = check ? check : 0xffff;
	return skb;
}

} // namespace

KBENCH(udp6_1k_datagram_to_a_reader, "datagram")
{
	if (!slab_allocator_ready())
		return 0;
	static test_link link;
	if (!test_link_open(&link))
		return 0;
	socket *reader = nullptr;
	sock_assume_unshared(reader->sk);
	u32 made = 0, read = 0;
	sockaddr_in6 local = {};
	local.sin6_family = AF_INET6;
	local.sin6_port = cpu_to_be16(bench_port);
	if (!sock_create_kern(AF_INET6, SOCK_DGRAM, IPPROTO_UDP, &reader) &&
	    !kernel_bind(reader, reinterpret_cast<sockaddr *>(&local), sizeof(local))) {
		reader->sk->rcvbuf = 1 << 20;
		static sk_buff *skbs[burst];
		while (made < burst && (skbs[made] = udp6_bench_frame(&link, u8(made))))
			made++;
		static u8 buffer[payload_bytes];
		kbench_setup_done();
		for (u32 i = 0; i < made; i++) {
			local_bh_disable();
			(void)ipv6_receive(skbs[i], link.dev, &ipv6_ethertype_handler, link.dev);
			local_bh_enable();
			msghdr msg = {};
			kvec vec = {buffer, sizeof(buffer)};
			read += kernel_recvmsg(reader, &msg, &vec, 1, sizeof(buffer), MSG_DONTWAIT) ==
				int(payload_bytes);
		}
		kbench_teardown_begins();
	}
	if (reader)
		sock_release(reader);
	test_link_close(&link);
	// Only datagrams that reached the reader count, so a broken path cannot look cheap.
	return read == made ? made : 0;
}

} // namespace kernel
