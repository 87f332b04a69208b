// What the IP socket level adds to each datagram: parsing a send's three common control
// messages (IP_TTL, IP_TOS, IP_PKTINFO), and writing a receive's IP_PKTINFO, IP_TTL, IP_TOS
// and IP_ORIGDSTADDR for a received UDP datagram.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_sockopt.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/socket.h>
#include <lib/string.h>
#include <uapi/net/in.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <ktest/syscall_test_helpers.h>

namespace kernel {

namespace {

// Times the send-side parser and the receive-side writer of control messages, each over the same
// number of rounds. The setup and teardown marks keep building and freeing the packet and socket
// out of the measured part, and each benchmark returns its round count, or 0 when it could not set
// up.
constexpr u32 rounds = 256;

struct alignas(4) send_controls {
	cmsghdr ttl_h;
	int ttl;
	cmsghdr tos_h;
	int tos;
	cmsghdr info_h;
	in_pktinfo info;
};
// Each header is 12 bytes, so the messages take 12 + 4, 12 + 4 and 12 + 12. Padding between them
// would break the walk from one message to the next.
static_assert(sizeof(send_controls) == 16 + 16 + 24);

} // namespace

KBENCH(ip_cmsg_parse_send_ttl_tos_pktinfo, "send")
{
	send_controls c = {
		.ttl_h = {cmsg_len(4), SOL_IP, IP_TTL}, .ttl = 9,
		.tos_h = {cmsg_len(4), SOL_IP, IP_TOS}, .tos = 0x10,
		.info_h = {cmsg_len(sizeof(in_pktinfo)), SOL_IP, IP_PKTINFO}, .info = {1, 0, 0},
	};
	msghdr msg = {};
	msg.msg_control = &c;
	msg.msg_controllen = sizeof c;
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++) {
		// Made anew in each round, so no round starts from the results of the one before.
		ipv4_send_params params = {0, 0, nullptr, 0, 0, -1, 0};
		(void)ip_cmsg_parse_send(&init_net, &msg, &params, false);
	}
	kbench_teardown_begins();
	return rounds;
}

KBENCH(ip_cmsg_recv_pktinfo_ttl_tos_origdstaddr, "receive")
{
	if (!slab_allocator_ready())
		return 0;
	socket *sock;
	if (sock_create_kern(AF_INET, SOCK_RAW, IPPROTO_UDP, &sock) < 0)
		return 0;
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb) {
		sock_release(sock);
		return 0;
	}
	skb_reset_network_header(skb);
	u8 *p = skb_put(skb, 20 + 8 + 4);
	memset(p, 0, skb->len);
	// Version 4 with five header words, which makes the 20 bytes that l4_off adds below.
	p[0] = 0x45;
	p[8] = 64;
	p[9] = IPPROTO_UDP;
	skb->l4_off = static_cast<u16>(skb->l3_off + 20);
	memset(skb->control_block, 0, sizeof skb->control_block);
	skb->sock = sock->sk;
	inet_sk(sock->sk)->control_flags = IP_CMSG_PKTINFO | IP_CMSG_TTL | IP_CMSG_TOS |
					    IP_CMSG_ORIGDSTADDR;
	static u8 control[128];
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++) {
		// Writing messages uses up msg_controllen, so each round starts with a full buffer again.
		msghdr msg = {};
		msg.msg_control_user = kernel_as_user(static_cast<void *>(control));
		msg.msg_controllen = sizeof control;
		ip_cmsg_recv(&msg, skb);
	}
	kbench_teardown_begins();
	// The pointer was set by hand without taking a reference, so it is cleared before the packet
	// is freed.
	skb->sock = nullptr;
	kfree_skb(skb);
	sock_release(sock);
	return rounds;
}

} // namespace kernel
