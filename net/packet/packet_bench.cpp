// Packet-socket benchmarks: a 64-byte frame sent by a raw socket on lo and read back by it
// (send, the transmit taps, the loopback's receive, the delivery and the read), and the
// creation and release of a socket with its hook; the same frames through a version 3 ring.
#include <kernel/kbench.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/printk.h>
#include <lib/byteorder.h>
#include <uapi/net/if.h>
#include <uapi/net/if_ether.h>
#include <uapi/net/if_packet.h>

#include "packet_internal.h"

namespace kernel {

namespace {

constexpr u32 FRAMES = 1000;
constexpr u32 SOCKETS = 200;
constexpr u16 bench_type = 0x88B5;	// the local experimental Ethernet type

// lo up for the run, and back as it was after it.
struct lo_up_scope {
	net_device *lo = init_net.loopback_dev;
	bool was_up = lo->flags & IFF_UP;

	lo_up_scope()
	{
		rtnl_lock();
		(void)dev_open(lo);
		rtnl_unlock();
	}
	~lo_up_scope()
	{
		if (was_up)
			return;
		rtnl_lock();
		(void)dev_close(lo);
		rtnl_unlock();
	}
};

} // namespace

KBENCH(packet_raw_lo_frame_64, "frame")
{
	lo_up_scope lo;
	socket *sock = nullptr;
	if (sock_create_kern(AF_PACKET, SOCK_RAW, cpu_to_be16(bench_type), &sock)) {
		printk(KERN_ERR "packet_raw_lo_frame_64: no socket\n");
		return 1;
	}
	sockaddr_ll a = {};
	a.sll_family = AF_PACKET;
	a.sll_protocol = cpu_to_be16(bench_type);
	a.sll_ifindex = lo.lo->ifindex;
	(void)kernel_bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a);
	u8 frame[64] = {};
	frame[12] = u8(bench_type >> 8);
	frame[13] = u8(bench_type);
	u8 back[64];
	u32 done = 0;
	kbench_setup_done();
	for (u32 i = 0; i < FRAMES; i++) {
		kvec out = {frame, sizeof frame};
		msghdr m = {};
		if (kernel_sendmsg(sock, &m, &out, 1, sizeof frame) != int(sizeof frame))
			break;
		kvec in = {back, sizeof back};
		msghdr r = {};
		if (kernel_recvmsg(sock, &r, &in, 1, sizeof back, MSG_DONTWAIT) != int(sizeof back))
			break;
		done++;
	}
	kbench_teardown_begins();
	if (done != FRAMES)
		printk(KERN_ERR "packet_raw_lo_frame_64: %u of %u frames came back\n", done, FRAMES);
	sock_release(sock);
	return FRAMES;
}

// The same frames taken through a version 3 ring: each retired block handed back.
KBENCH(packet_v3_ring_lo_frame_64, "frame")
{
	lo_up_scope lo;
	socket *sock = nullptr;
	if (sock_create_kern(AF_PACKET, SOCK_RAW, cpu_to_be16(bench_type), &sock)) {
		printk(KERN_ERR "packet_v3_ring_lo_frame_64: no socket\n");
		return 1;
	}
	sockaddr_ll a = {};
	a.sll_family = AF_PACKET;
	a.sll_protocol = cpu_to_be16(bench_type);
	a.sll_ifindex = lo.lo->ifindex;
	(void)kernel_bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a);
	const int v3 = TPACKET_V3;
	const tpacket_req3 req = {4096, 4, 2048, 8, 1000, 0, 0};
	if (kernel_setsockopt(sock, SOL_PACKET, PACKET_VERSION, &v3, sizeof v3) ||
	    kernel_setsockopt(sock, SOL_PACKET, PACKET_RX_RING, &req, sizeof req)) {
		printk(KERN_ERR "packet_v3_ring_lo_frame_64: no ring\n");
		sock_release(sock);
		return 1;
	}
	packet_sock *po = pkt_sk(sock->sk);
	u8 frame[64] = {};
	frame[12] = u8(bench_type >> 8);
	frame[13] = u8(bench_type);
	u32 seen = 0;
	kbench_setup_done();
	for (u32 i = 0; i < FRAMES; i++) {
		kvec out = {frame, sizeof frame};
		msghdr m = {};
		if (kernel_sendmsg(sock, &m, &out, 1, sizeof frame) != int(sizeof frame))
			break;
		for (u32 b = 0; b < req.tp_block_nr; b++) {
			auto *d = reinterpret_cast<tpacket_block_desc *>(po->rx_ring.blocks[b]);
			if (d->block_status & TP_STATUS_USER) {
				seen += d->num_pkts;
				d->block_status = TP_STATUS_KERNEL;
			}
		}
	}
	kbench_teardown_begins();
	if (seen + 64 < FRAMES || po->stats.drops)
		printk(KERN_ERR "packet_v3_ring_lo_frame_64: %u frames seen, %u dropped\n", seen,
		       po->stats.drops);
	sock_release(sock);
	return FRAMES;
}

KBENCH(packet_socket_create_close, "socket")
{
	kbench_setup_done();
	for (u32 i = 0; i < SOCKETS; i++) {
		socket *sock = nullptr;
		if (sock_create_kern(AF_PACKET, SOCK_RAW, cpu_to_be16(ETH_P_ALL), &sock))
			break;
		sock_release(sock);
	}
	kbench_teardown_begins();
	return SOCKETS;
}

} // namespace kernel
