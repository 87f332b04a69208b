// The cost of a TCP stream on the board: a scripted peer at 192.0.2.1 feeds 1448-byte
// segments (timestamps on, 1500-byte frames) into the receive core as a driver would, and
// the measured part covers everything from the frame to the bytes in the reader's buffer,
// with the ACKs the connection sends on the way (the device's driver frees them after
// noting the last one). The handshake is made before, the teardown after. Further cases:
// the writer's side per byte, and one connect, accept and close over lo.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/ipv4/arp.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <ktest/inet_test_address.h>
#include <ktest/net_test_device.h>
#include <lib/err.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/tcp.h>

#include "../../ipv4/icmp/icmp_test_frames.h"

namespace kernel {

namespace {

u32
get_be32(const u8 *p)
{
	return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

void
put_be32(u32 v, u8 *p)
{
	put_be16(u16(v >> 16), p);
	put_be16(u16(v), p + 2);
}

constexpr unsigned mss = 1448;
constexpr u32 segments = 192;
constexpr u32 peer_isn = 1000;
constexpr u16 peer_port = 40000, board_port = 5001;

// What the last frame the board sent said.
struct last_sent {
	u32 seq, ack, end;
	u32 tsval;
	u8 flags;
} sent;

int
noting_xmit(sk_buff *skb, net_device *)
{
	const u8 *ip = skb->data + ETH_HLEN;
	const u8 *t = ip + (ip[0] & 15) * 4;
	if (ip[9] == IPPROTO_TCP) {
		sent.seq = get_be32(t + 4);
		sent.ack = get_be32(t + 8);
		sent.flags = t[13];
		const unsigned hlen = (t[12] >> 4) * 4u;
		const unsigned total = unsigned(ip[2]) << 8 | ip[3];
		const u32 end = sent.seq + total - (ip[0] & 15) * 4u - hlen;
		if (s32(end - sent.end) > 0)
			sent.end = end;
		for (unsigned at = 20; at + 10 <= hlen;) {
			if (t[at] == TCPOPT_NOP) {
				at++;
				continue;
			}
			if (t[at] == TCPOPT_TIMESTAMP)
				sent.tsval = get_be32(t + at + 2);
			if (t[at] < 2 || t[at + 1] < 2)
				break;
			at += t[at + 1];
		}
	}
	consume_skb(skb);
	return NETDEV_TX_OK;
}

const netdev_operations noting_ops = {.start_xmit = noting_xmit};

void
noting_setup(net_device *dev)
{
	ether_setup(dev);
	dev->netdev_ops = &noting_ops;
}

// A segment from the peer with the checksum filled in: a SYN with the usual options, or
// an ACK with timestamps and len payload bytes.
sk_buff *
peer_segment(net_device *dev, u32 seq, u32 ack, u8 flags, unsigned len, u32 tsval)
{
	static u8 tcp[60 + mss];
	const bool syn = flags & TCPHDR_SYN;
	const unsigned hlen = syn ? 40 : 32;
	memset(tcp, 0, hlen);
	put_be16(peer_port, tcp);
	put_be16(board_port, tcp + 2);
	put_be32(seq, tcp + 4);
	put_be32(ack, tcp + 8);
	tcp[12] = u8(hlen / 4 << 4);
	tcp[13] = flags;
	put_be16(65535, tcp + 14);
	u8 *o = tcp + 20;
	if (syn) {
		const u8 opts[] = {2, 4, 0x05, 0xb4, 4, 2, 8, 10};
		memcpy(o, opts, sizeof opts);
		o += sizeof opts;
	} else {
		const u8 opts[] = {1, 1, 8, 10};
		memcpy(o, opts, sizeof opts);
		o += sizeof opts;
	}
	put_be32(tsval, o);
	put_be32(sent.tsval, o + 4);
	o += 8;
	if (syn) {
		const u8 ws[] = {1, 3, 3, 7};
		memcpy(o, ws, sizeof ws);
	}
	for (unsigned i = 0; i < len; i++)
		tcp[hlen + i] = u8(seq + i);
	const u8 pseudo[12] = {192, 0, 2, 1, 192, 0, 2, 2, 0, IPPROTO_TCP,
			       u8((hlen + len) >> 8), u8(hlen + len)};
	// The sum is of the bytes as they lie in memory, so its folded value is stored as is.
	const u16 check = csum_fold(csum_partial(tcp, hlen + len,
						 csum_partial(pseudo, sizeof pseudo, 0)));
	memcpy(tcp + 16, &check, sizeof check);
	return ip_frame_build(dev, {.protocol = IPPROTO_TCP, .payload = hlen + len, .head = tcp,
				    .head_len = hlen + len});
}

void
deliver(sk_buff *skb)
{
	local_bh_disable();
	(void)netif_receive_skb(skb);
	local_bh_enable();
}

sockaddr_in
board_address(u32 addr)
{
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = cpu_to_be16(board_port);
	memcpy(a.sin_addr, &addr, 4);
	return a;
}

int
read_some(socket *s, u8 *buf, size_t len)
{
	msghdr msg = {};
	kvec v = {buf, len};
	return kernel_recvmsg(s, &msg, &v, 1, len, MSG_DONTWAIT);
}

// A connection accepted from the peer on a device of its own; finish() takes it all down.
struct stream_rig {
	net_device *dev = nullptr;
	socket *ls = nullptr, *conn = nullptr;
	u32 board_isn = 0, ts = 100;

	bool start()
	{
		sent = {};
		dev = alloc_netdev(0, "kbtcp%d", NET_NAME_UNKNOWN, noting_setup);
		if (!dev)
			return false;
		if (register_netdev(dev)) {
			free_netdev(dev);
			dev = nullptr;
			return false;
		}
		const u8 mac[ETH_ALEN] = {0x02, 0x00, 0x5e, 0x30, 0x00, 0x21};
		memcpy(dev->dev_addr, mac, ETH_ALEN);
		rtnl_lock();
		const bool up = dev_open(dev) == 0 &&
				inet_test_address_add(dev, test_v4(192, 0, 2, 2), 24) == 0;
		rtnl_unlock();
		const u32 peer = test_v4(192, 0, 2, 1);
		neighbour *n = up ? __neigh_create(&arp_tbl, &peer, dev, true) : nullptr;
		if (!n || IS_ERR(n))
			return false;
		(void)neigh_update(n, icmp_test_peer_mac, NUD_PERMANENT,
				   NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
		neigh_put(n);
		if (sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &ls))
			return false;
		sockaddr_in a = board_address(0);
		if (kernel_bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) || kernel_listen(ls, 4))
			return false;
		deliver(peer_segment(dev, peer_isn, 0, TCPHDR_SYN, 0, ts++));
		// Only a SYN-ACK of this SYN lets the measured part run on an established
		// connection rather than on resets.
		if (sent.flags != (TCPHDR_SYN | TCPHDR_ACK) || sent.ack != peer_isn + 1)
			return false;
		board_isn = sent.seq;
		sent.end = board_isn + 1;
		deliver(peer_segment(dev, peer_isn + 1, board_isn + 1, TCPHDR_ACK, 0, ts++));
		return kernel_accept(ls, &conn, O_NONBLOCK) == 0 &&
		       conn->sk->common.state == TCP_ESTABLISHED;
	}

	void finish()
	{
		if (conn) {
			// A reset, so that no orphan keeps the port from the next case.
			const linger abort = {1, 0};
			(void)kernel_setsockopt(conn, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
			sock_release(conn);
		}
		if (ls)
			sock_release(ls);
		if (dev) {
			arp_device_down(dev);
			unregister_netdev(dev);
			free_netdev(dev);
		}
		synchronize_rcu();
	}
};

} // namespace

KBENCH(tcp_stream_receive_1448_byte_segments_to_reader, "byte")
{
	if (!slab_allocator_ready())
		return 0;
	stream_rig r;
	u32 bytes = 0;
	if (r.start()) {
		static sk_buff *skbs[segments];
		u32 made = 0;
		for (; made < segments; made++) {
			skbs[made] = peer_segment(r.dev, peer_isn + 1 + made * mss, r.board_isn + 1,
						  TCPHDR_ACK | TCPHDR_PSH, mss, r.ts + made / 4);
			if (!skbs[made])
				break;
		}
		static u8 reader[4 * mss];
		kbench_setup_done();
		for (u32 i = 0; i < made; i++) {
			deliver(skbs[i]);
			if (i % 4 == 3 || i == made - 1) {
				const int got = read_some(r.conn, reader, sizeof reader);
				if (got > 0)
					bytes += u32(got);
			}
		}
		kbench_teardown_begins();
		// A stream that lost bytes on the way measured something else.
		if (bytes != made * mss)
			bytes = 0;
	}
	r.finish();
	return bytes;
}

// The writer's side: four segments' worth per send, each send answered by the peer's ACK
// of everything that left, so the window never closes.
KBENCH(tcp_stream_send_1448_byte_segments_from_writer, "byte")
{
	if (!slab_allocator_ready())
		return 0;
	stream_rig r;
	u32 bytes = 0;
	if (r.start()) {
		static u8 writer[4 * mss];
		kbench_setup_done();
		for (u32 i = 0; i < segments / 4; i++) {
			msghdr msg = {};
			kvec v = {writer, sizeof writer};
			const int put = kernel_sendmsg(r.conn, &msg, &v, 1, sizeof writer);
			if (put <= 0)
				break;
			bytes += u32(put);
			deliver(peer_segment(r.dev, peer_isn + 1, sent.end, TCPHDR_ACK, 0, r.ts + i));
		}
		kbench_teardown_begins();
	}
	r.finish();
	return bytes;
}

KBENCH(tcp_connect_accept_close_over_lo, "connection")
{
	if (!slab_allocator_ready())
		return 0;
	// The connection needs lo up; it is left as it was found.
	net_device *lo = init_net.loopback_dev;
	const bool lo_was_up = lo->flags & IFF_UP;
	rtnl_lock();
	(void)dev_open(lo);
	rtnl_unlock();
	socket *ls = nullptr, *c = nullptr, *s = nullptr;
	u32 done = 0;
	if (!sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &ls)) {
		sockaddr_in a = board_address(cpu_to_be32(0x7f000001));
		a.sin_port = cpu_to_be16(board_port + 1);
		if (!kernel_bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) &&
		    !kernel_listen(ls, 4) && !sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &c)) {
			kbench_setup_done();
			if (!kernel_connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a, 0) &&
			    !kernel_accept(ls, &s, O_NONBLOCK)) {
				sock_release(c);
				sock_release(s);
				c = s = nullptr;
				done = 1;
			}
			kbench_teardown_begins();
		}
	}
	if (c)
		sock_release(c);
	if (s)
		sock_release(s);
	if (ls)
		sock_release(ls);
	if (!lo_was_up) {
		rtnl_lock();
		(void)dev_close(lo);
		rtnl_unlock();
	}
	synchronize_rcu();
	return done;
}

} // namespace kernel
